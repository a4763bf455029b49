#pragma once
// What the widget tests of the User Command page share: the main window opened with the page wired to
// the worker, connecting in LoopBack mode, and waiting for a run to start or end. Header-only: only
// the Qt test executables include it.

#include "app/MainWindow.h"
#include "pages/usercmd/UserCommandPage.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

class UserCmdPageTestBase : public QObject
{
protected:
    std::unique_ptr<MainWindow> m_dlg;
    UserCommandPage* m_page = nullptr;

    void OpenMainWindow()
    {
        m_dlg = std::make_unique<MainWindow>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        m_page = m_dlg->UserCommands();
        m_page->SetMachine(m_dlg->Machine());
    }

    void Connect()
    {
        m_dlg->ModeList()->setCurrentText(QStringLiteral("LoopBack"));
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return m_dlg->Machine()->Connected(); }, 10000));
        QVERIFY(QTest::qWaitFor([this] { return m_page->StartButton()->isEnabled(); }, 5000));
    }

    bool WaitIdle()
    {
        return QTest::qWaitFor(
            [this] { return !m_dlg->Machine()->Busy() && m_page->StartButton()->text() == QStringLiteral("Start"); },
            20000);
    }

    bool WaitRunning()
    {
        return QTest::qWaitFor(
            [this] { return m_dlg->Machine()->Busy() && m_page->StartButton()->text() == QStringLiteral("Stop"); },
            10000);
    }
};

#pragma once
// What the widget tests of the Trace page share: the main window opened on the simulated bridge with
// message boxes recorded instead of shown, typing into a masked field the way a user does, and
// connecting in a given mode. Header-only: only the Qt test executables include it.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "pages/trace/TracePage.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <memory>

class TracePageTestBase : public QObject
{
protected:
    QStringList m_messages;
    std::unique_ptr<MainWindow> m_dlg;
    TracePage* m_page = nullptr;

    void InstallHooks()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
    }

    void OpenWindow()
    {
        SetBridgeBackend(nullptr);
        m_messages.clear();
        m_dlg = std::make_unique<MainWindow>();
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        m_page = m_dlg->Trace();
    }

    void CloseWindow()
    {
        m_dlg->StopThreads();
        m_dlg.reset();
        ShutdownBridge();
    }

    // Types into a field the way a user does, then leaves it so it validates.
    void Type(MaskedField& field, const QString& text)
    {
        field.Edit()->setFocus();
        field.Edit()->selectAll();
        QTest::keyClicks(field.Edit(), text);
        m_page->SendButton()->setFocus();
        m_page->CommandList()->setFocus();
    }

    void Connect(const QString& mode)
    {
        m_dlg->ModeList()->setCurrentText(mode);
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return m_dlg->Machine()->Connected(); }, 10000));
        QVERIFY(QTest::qWaitFor([this] { return m_page->SendButton()->isEnabled(); }, 5000));
    }
};

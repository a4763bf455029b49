// The tool's own application object gives every kind of top-level window it opens the application
// icon (the main window, a message box, the batch review dialog, About), rendered at each size the
// build made; About shows the project's version and stays at the end of the caption menu.

#include "app/Application.h"
#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "pages/trace/BatchReviewDialog.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

class AppWindowsTest : public QObject
{
    Q_OBJECT

    enum Kind
    {
        kMainWindow,
        kMessageBox,
        kReviewDialog,
        kAboutBox,
    };

    struct Seen
    {
        bool found = false;
        QIcon icon;
        QString text; // a message box's text
    };

    // Runs `open` (which may sit in a modal loop until the window closes) and records the first
    // top-level window that becomes visible meanwhile, then closes it.
    static Seen Capture(const std::function<void()>& open)
    {
        QWidgetList before;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                before << w;
        }
        Seen seen;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || before.contains(w))
                    continue;
                seen.found = true;
                seen.icon = w->windowIcon();
                if (auto* box = qobject_cast<QMessageBox*>(w))
                    seen.text = box->text();
                poll.stop();
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->done(0);
                else
                    w->close();
                return;
            }
        });
        poll.start();
        open();
        // A window that never showed leaves seen.found false for the caller to report.
        if (!QTest::qWaitFor([&] { return seen.found; }, 10000))
            poll.stop();
        return seen;
    }

private slots:
    void initTestCase() { SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources")); }

    void applicationIconHasEveryRenderedSize_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
    }

    void applicationIconHasEveryRenderedSize()
    {
        QFETCH(int, size);
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));
        // The icon's background fills its middle: a blank render would leave it transparent.
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }

    void everyWindowShowsTheApplicationIcon_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("main window") << int(kMainWindow);
        QTest::newRow("message box") << int(kMessageBox);
        QTest::newRow("review dialog") << int(kReviewDialog);
        QTest::newRow("about box") << int(kAboutBox);
    }

    void everyWindowShowsTheApplicationIcon()
    {
        QFETCH(int, kind);
        auto main = std::make_unique<MainWindow>();
        Seen seen;
        switch (kind) {
        case kMainWindow:
            seen = Capture([&] { main->show(); });
            break;
        case kMessageBox:
            seen = Capture([&] { ShowMessageBox(main.get(), QStringLiteral("Execute success")); });
            break;
        case kReviewDialog:
            seen = Capture([&] {
                BatchReviewDialog review({L"t1232AABB", L"F"}, main.get());
                review.exec();
            });
            break;
        case kAboutBox:
            seen = Capture([&] { main->ShowAbout(); });
            break;
        }
        QVERIFY2(seen.found, "no window showed");
        QVERIFY(!seen.icon.isNull());
        QCOMPARE(seen.icon.cacheKey(), QApplication::windowIcon().cacheKey());
        QVERIFY(!seen.icon.pixmap(QSize(32, 32)).isNull());
    }

    void aboutShowsTheVersion()
    {
        MainWindow main;
        const Seen seen = Capture([&] { main.ShowAbout(); });
        QVERIFY(seen.found);
        QVERIFY2(seen.text.contains(QStringLiteral("Version " KESTREL_PROJECT_VERSION)), qPrintable(seen.text));
        QVERIFY(seen.text.contains(QStringLiteral("A desktop tool for the QM5172-x USB to CAN bus bridge.")));
    }

    // The caption menu: the window commands, then About, which opens the about box.
    void captionMenuEndsWithAbout()
    {
        MainWindow main;
        QStringList texts;
        for (const QAction* action : main.CaptionMenu()->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(texts, QStringList({"&Move", "Mi&nimize", "-", "&Close", "-", "&About KestrelBusTool..."}));
        const Seen seen = Capture([&] { main.CaptionMenu()->actions().last()->trigger(); });
        QVERIFY(seen.found);
        QVERIFY(seen.text.contains(QStringLiteral("Version " KESTREL_PROJECT_VERSION)));
    }
};

// The tool's application object, not QTest's plain QApplication: it is what sets the icon.
int main(int argc, char** argv)
{
    Application app(argc, argv);
    AppWindowsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "AppWindowsTest.moc"

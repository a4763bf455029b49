// Renders the running tool to a PNG for the README: connects to the simulated bridge in LoopBack,
// sends a few frames, waits until each has come back, then grabs the window. Built with the project (target
// kestrel-screenshot), run by hand under Xvfb:
//   Xvfb :99 & DISPLAY=:99 build/tools/kestrel-screenshot docs/screenshot.png

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "pages/trace/TracePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KestrelBusTool"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshot.png");
    if (argc > 2)
        SetModuleDirectory(QString::fromLocal8Bit(argv[2]));
    MainWindow dlg;
    dlg.move(20, 20);
    dlg.show();
    dlg.ComList()->setCurrentText(QString::fromLatin1(kSimulatedPortName));
    dlg.ModeList()->setCurrentText(QStringLiteral("LoopBack"));
    dlg.OnConnect();
    if (!QTest::qWaitFor([&] { return dlg.Machine()->Connected(); }, 5000)) {
        std::fprintf(stderr, "kestrel-screenshot: the simulated bridge did not connect\n");
        return 1;
    }
    // A short run composed in the sender panel: ID++ over six frames of eight counting bytes.
    TracePage* page = dlg.Trace();
    page->IdField().SetText(QStringLiteral("120"));
    const char* bytes[] = {"11", "22", "33", "44", "55", "66", "77", "88"};
    for (int i = 0; i < 8; ++i)
        page->DataField(i).SetText(QString::fromLatin1(bytes[i]));
    page->ComposeSampleData();
    page->IdIncBox()->setChecked(true);
    page->FramesField().SetText(QStringLiteral("6"));
    page->OnSend();
    // The status row, then each frame sent and its loop-back echo.
    constexpr size_t kRows = 1 + 2 * 6;
    if (!QTest::qWaitFor([page] { return page->Log().RowCount() >= kRows; }, 10000)) {
        std::fprintf(stderr, "kestrel-screenshot: the frames did not come back\n");
        return 1;
    }
    // Let the last rows and the scroll position reach the screen.
    QTest::qWait(500);
    dlg.grab().save(out);
    dlg.close();
    return 0;
}

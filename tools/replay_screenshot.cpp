// Renders the Replay dialog after a run to a PNG for the docs: connects to the simulated bridge in
// LoopBack, replays a 50-frame capture as fast as possible, then grabs the dialog. Built with the
// project (target kestrel-replay-screenshot), run by hand under Xvfb, once per scale:
//   Xvfb :99 & DISPLAY=:99 build/tools/kestrel-replay-screenshot docs/screenshots/replay-100.png
//   DISPLAY=:99 QT_SCALE_FACTOR=1.5 build/tools/kestrel-replay-screenshot docs/screenshots/replay-150.png

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "device/BridgeLibrary.h"
#include "device/CaptureReplay.h"
#include "pages/trace/ReplayDialog.h"
#include "pages/trace/TracePage.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KestrelBusTool"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("replay.png");
    if (argc > 2)
        SetModuleDirectory(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("engine-bus.log"));
    {
        std::ofstream file(capture.toStdString(), std::ios::binary);
        for (int i = 0; i < 50; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#%02X%02X\n", i / 100, (i % 100) * 10000, 0x100 + i, i,
                          0xA5);
            file << line;
        }
    }
    MainWindow dlg;
    dlg.move(20, 20);
    dlg.show();
    dlg.ComList()->setCurrentText(QString::fromLatin1(kSimulatedPortName));
    dlg.ModeList()->setCurrentText(QStringLiteral("LoopBack"));
    dlg.OnConnect();
    if (!QTest::qWaitFor([&] { return dlg.Machine()->Connected(); }, 5000)) {
        std::fprintf(stderr, "kestrel-replay-screenshot: the simulated bridge did not connect\n");
        return 1;
    }
    int status = 1;
    dlg.Trace()->m_replayDialogHook = [&](ReplayDialog& replay) {
        replay.move(dlg.pos() + QPoint(60, 80));
        replay.show();
        replay.SetFilePath(capture);
        replay.SpeedBox()->setCurrentText(QStringLiteral("As fast as possible"));
        if (!replay.StartReplay() || !QTest::qWaitFor([&] { return replay.StartButton()->isEnabled(); }, 10000)) {
            std::fprintf(stderr, "kestrel-replay-screenshot: the replay did not finish\n");
            return;
        }
        // Let the last progress and the status reach the screen.
        QTest::qWait(300);
        status = replay.grab().save(out) ? 0 : 1;
    };
    dlg.Trace()->OnReplay();
    dlg.close();
    return status;
}

// Renders the running tool to a PNG for the README: connects to the simulated bridge, sends a few
// frames, lets traffic arrive, then grabs the window. Built with the project (target
// kestrel-screenshot), run by hand under Xvfb:
//   Xvfb :99 & DISPLAY=:99 build/tools/kestrel-screenshot docs/screenshot.png

#include "app/CKestrelBusToolDlg.h"
#include "controls/QtAppPaths.h"
#include "device/CMachineThd.h"
#include "device/SharedState.h"
#include "trace/SendSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QtTest/QTest>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KestrelBusTool"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshot.png");
    if (argc > 2)
        SetModuleDirectory(QString::fromLocal8Bit(argv[2]));
    CKestrelBusToolDlg dlg;
    dlg.move(20, 20);
    dlg.show();
    dlg.ModeList()->setCurrentText(QStringLiteral("Normal"));
    dlg.OnConnect();
    if (!QTest::qWaitFor([] { return g_bConnected != 0; }, 5000))
        return 1;
    SendSettings settings;
    settings.sendTimes = 4;
    settings.intervalMs = 150;
    settings.idInc = true;
    PublishSendSettings(settings, true);
    dlg.Machine()->Post(WM_MACHINE_SEND, L"t12381122334455667788");
    QTest::qWait(2500);
    dlg.grab().save(out);
    dlg.close();
    return 0;
}

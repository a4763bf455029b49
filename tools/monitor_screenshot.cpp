// Renders the main window on its Monitor page to a PNG for the docs: two seconds of traffic fed into
// the trace log (an engine message whose speed climbs, a level, an extended status counter, a 64-byte
// CAN FD frame and two identifiers no database knows), the example DBC loaded so the signals table
// below shows their values, the table sorted by identifier with one row selected. Built with the
// project (target kestrel-monitor-screenshot), run by hand from the source folder under Xvfb, once
// per scale:
//   Xvfb :99 & DISPLAY=:99 build/tools/kestrel-monitor-screenshot docs/screenshots/monitor-100.png
//   DISPLAY=:99 QT_SCALE_FACTOR=1.5 build/tools/kestrel-monitor-screenshot docs/screenshots/monitor-150.png
// A third argument names another DBC file than tests/data/signals/vehicle.dbc.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/ReceiveBatch.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/signals/SignalsController.h"
#include "pages/trace/TracePage.h"
#include "trace/TraceLog.h"

#include <QApplication>
#include <QComboBox>
#include <QTableView>
#include <QtTest/QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KestrelBusTool"));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("monitor.png");
    const QString dbc = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("tests/data/signals/vehicle.dbc");
    SetModuleDirectory(QStringLiteral("resources"));
    QString problem;
    SetMessageBoxHook([&](const QString& text) { problem = text; });

    MainWindow dlg;
    dlg.move(20, 20);
    dlg.show();
    MonitorPage* page = dlg.Monitor();
    page->SetSignals(dlg.Signals());
    dlg.BitRateList()->setCurrentText(QStringLiteral("500K"));
    if (!dlg.Signals()->Load(dbc)) {
        std::fprintf(stderr, "kestrel-monitor-screenshot: %s: %s\n", qPrintable(dbc), qPrintable(problem));
        return 1;
    }
    dlg.SelectPage(3);

    TraceLog& log = dlg.Trace()->Log();
    uint8_t fd[64] = {};
    for (int i = 0; i < 64; ++i)
        fd[i] = static_cast<uint8_t>(i * 5);
    for (int ms = 0; ms <= 2000; ms += 10) {
        ReceiveBatch batch;
        const uint16_t rpm = static_cast<uint16_t>((800 + ms) * 4);
        const uint8_t engine[8] = {
            static_cast<uint8_t>(rpm), static_cast<uint8_t>(rpm >> 8), 0x2C, 0x31, 0x01, 0x5A, 0x03, 0x00};
        batch.AddFrame(ms, CanFrame::Classic(0x100, false, false, 8, engine));
        if (ms % 100 == 0) {
            const uint8_t level[1] = {static_cast<uint8_t>(20 + ms / 100)};
            batch.AddFrame(ms + 1, CanFrame::Classic(0x200, false, false, 1, level));
            const uint8_t status[4] = {static_cast<uint8_t>(ms / 100), 0, 0, 0};
            batch.AddFrame(ms + 2, CanFrame::Classic(0x200, true, false, 4, status));
            const uint8_t diag[8] = {0x02, 0x10, 0x03, 0, 0, 0, 0, 0};
            batch.AddFrame(ms + 3, CanFrame::Classic(0x7DF, false, false, 8, diag));
        }
        if (ms % 50 == 0) {
            fd[10] = static_cast<uint8_t>(ms / 50);
            fd[40] = static_cast<uint8_t>(0xFF - ms / 50);
            batch.AddFrame(ms + 4, CanFrame::MakeFd(0x600, false, true, 64, fd));
        }
        if (ms % 500 == 0)
            batch.AddFrame(ms + 5, CanFrame::Classic(0x18DAF110, true, true, 8));
        log.AppendReceived(batch);
    }
    page->SortBox()->setCurrentText(QStringLiteral("Id"));
    page->Refresh(2005);
    page->Table()->selectRow(0);
    QTest::qWait(300);
    page->Refresh(2005);
    QCoreApplication::processEvents();
    const bool saved = dlg.grab().save(out);
    if (!saved)
        std::fprintf(stderr, "kestrel-monitor-screenshot: cannot write %s\n", qPrintable(out));
    dlg.close();
    return saved ? 0 : 1;
}

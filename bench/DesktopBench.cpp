// Benchmarks of the desktop tool's paths under load, on the offscreen platform, through the real
// main window, worker, call channel, trace log and list view.
//
//   bench_desktop receive [SECONDS] [RATE]   simulated bridge streaming RATE frames/s
//   bench_desktop serial  [SECONDS] [RATE]   kestrelbus-sim on a pseudo-terminal, serial transport
//   bench_desktop virtualcan [SECONDS] [RATE] kestrelbus-sim --virtualcan on a virtual CAN bus
//   bench_desktop virtualcan-fd [SECONDS] [RATE] the same with --fd: 64-byte CAN FD frames, the window at 2M
//   bench_desktop send    [normal|loopback]  Send with Frame count once 1000, Interval 0
//   bench_desktop stop    [SECONDS] [RATE]   send loop and Stop under RATE frames/s of receive overload (pty)
//   bench_desktop idle    [SECONDS]          connected, no traffic: CPU use
//
// --monitor anywhere runs it with the Monitor page shown instead of the Trace page (its table then
// refreshes at 10 Hz throughout); the line then ends with the monitor's own count of IN frames.
//
// Each prints one line "name: figures".

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "device/sim/SimBackend.h"
#include "device/sim/SimDevice.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/trace/TracePage.h"
#ifdef KESTREL_HAVE_SERIAL_TRANSPORT
#include "device/qtcan/LinkTransports.h"
#endif

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the event loop for `ms`, recording the longest gap between two ticks of a 5 ms timer.
qint64 RunFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last - 5);
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return longest;
}

// Runs the event loop, as the tool's own exec() does, until `done` holds or `ms` pass.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

size_t CountType(const TraceLog& log, const char* type)
{
    size_t n = 0;
    std::string cell;
    for (size_t r = 0; r < log.RowCount(); ++r) {
        log.CellInto(r, TraceLog::kColType, cell);
        n += cell == type;
    }
    return n;
}

// Disconnects and waits for the "Disconnected" row: the worker clears its link flag before the window
// has taken the traffic received before the close, which is counted only once that row is there.
void DisconnectAndSettle(MainWindow& dlg)
{
    dlg.OnConnect();
    const TraceLog& log = dlg.Trace()->Log();
    WaitFor(
        [&] {
            return !dlg.Machine()->Connected() && log.RowCount() > 0 &&
                   log.Cell(log.RowCount() - 1, TraceLog::kColData) == "Disconnected";
        },
        10000);
}

// What the tool itself said it lost: the "N frames lost" rows.
uint64_t SaidLost(const TraceLog& log)
{
    uint64_t lost = 0;
    std::string cell;
    for (size_t r = 0; r < log.RowCount(); ++r) {
        log.CellInto(r, TraceLog::kColData, cell);
        lost += ParseFramesLostText(cell).value_or(0);
    }
    return lost;
}

int Connect(MainWindow& dlg, const QString& mode)
{
    dlg.ModeList()->setCurrentText(mode);
    dlg.OnConnect();
    if (!WaitFor([&] { return dlg.Machine()->Connected(); }, 10000)) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    return 0;
}

int Receive(MainWindow& dlg, int seconds, uint32_t rate)
{
    // KESTREL_BENCH_RECORD=FILE: record the trace to FILE meanwhile, as "Record to file..." does.
    const char* record = std::getenv("KESTREL_BENCH_RECORD");
    if (record && !dlg.Trace()->StartRecording(QString::fromLocal8Bit(record)))
        return 1;
    if (Connect(dlg, QStringLiteral("Normal")))
        return 1;
    auto sim = std::dynamic_pointer_cast<SimBackend>(CurrentBridgeBackend());
    const TraceLog& log = dlg.Trace()->Log();
    RunFor(500); // let the pipeline settle
    const size_t rowsBefore = log.RowCount();
    const uint64_t deliveredBefore = sim->DeliveredFrames();
    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const qint64 stall = RunFor(seconds * 1000);
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    const double cpu = CpuSeconds() - cpuBefore;
    const uint64_t delivered = sim->DeliveredFrames() - deliveredBefore;
    const uint64_t dropped = sim->DroppedFrames();
    DisconnectAndSettle(dlg); // so the last frames land
    const size_t rows = log.RowCount() - rowsBefore;
    // Each frame is a stamped row; the only other rows are the link rows.
    size_t stampedIn = 0;
    std::string type, time;
    for (size_t r = 0; r < log.RowCount(); ++r) {
        log.CellInto(r, TraceLog::kColType, type);
        log.CellInto(r, TraceLog::kColTime, time);
        stampedIn += type == "IN" && !time.empty();
    }
    const uint64_t allDelivered = sim->DeliveredFrames();
    if (record) {
        dlg.Trace()->StopRecording();
        std::ifstream in(record, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::printf("recorded to %s: %zu lines, %zu bytes\n", record,
                    static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')), bytes.size());
    }
    std::printf("receive: rate %u/s offered, %.0f frames/s sustained over %.1f s, %zu rows, lost %llu "
                "(dropped by the bridge %llu, delivered %llu, stamped IN rows %zu, said lost %llu), longest "
                "event-loop stall %lld ms, cpu %.0f%%, peak RSS %ld MiB\n",
                rate, static_cast<double>(delivered) / elapsed, elapsed, rows,
                static_cast<unsigned long long>(dropped + (allDelivered - stampedIn)),
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(allDelivered), stampedIn,
                static_cast<unsigned long long>(SaidLost(log)), static_cast<long long>(stall), 100.0 * cpu / elapsed,
                PeakRssKiB() / 1024);
    return 0;
}

#ifdef KESTREL_HAVE_SERIAL_TRANSPORT
// Starts kestrelbus-sim at `rate` frames/s, its stderr (the closing counts) in statsPath, and
// connects the window to its terminal in Normal mode; the simulator's pid, or -1.
// kestrelbus-sim's arguments: on a pseudo-terminal, or on a virtual CAN bus of this run's own.
std::vector<std::string> SimArgs(uint32_t rate, bool virtualCan, bool fd = false)
{
    std::vector<std::string> args{"--rate", std::to_string(rate)};
    if (fd)
        args.emplace_back("--fd");
    if (virtualCan)
        args.insert(args.begin(),
                    {"--virtualcan", "tcp://127.0.0.1:" + std::to_string(40000 + getpid() % 20000) + "/can0"});
    return args;
}

pid_t StartSimAndConnect(MainWindow& dlg, std::vector<std::string> args, const std::string& statsPath)
{
    char path[256];
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        if (FILE* stats = std::fopen(statsPath.c_str(), "w"))
            dup2(fileno(stats), 2);
        std::vector<char*> argv{const_cast<char*>(KESTREL_SIM_PATH)};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KESTREL_SIM_PATH, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::fill(std::begin(path), std::end(path), '\0');
    const ssize_t n = read(out[0], path, sizeof path - 1);
    close(out[0]);
    if (n <= 0)
        return -1;
    path[strcspn(path, "\r\n")] = 0;
    // The terminal is no port the list offers: it joins the list, as a port that arrived would.
    dlg.ComList()->addItem(QString::fromLocal8Bit(path));
    dlg.ComList()->setCurrentText(QString::fromLocal8Bit(path));
    // --fd feeds CAN FD frames: the window connects with a data bit rate, as a user picks one.
    if (std::find(args.begin(), args.end(), "--fd") != args.end()) {
        for (QComboBox* list : dlg.findChildren<QComboBox*>())
            if (list->accessibleName() == QLatin1String("Data BitRate"))
                list->setCurrentText(QStringLiteral("2M"));
    }
    if (Connect(dlg, QStringLiteral("Normal"))) {
        std::fprintf(stderr, "cannot connect to %s\n", path);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// Under receive overload on the pty: how fast the send loop still goes, and how long a Stop takes
// until the loop has ended, over `stops` runs of `seconds` each.
int Stop(MainWindow& dlg, int seconds, uint32_t rate, int stops)
{
    const std::string statsPath = "/tmp/kestrel_bench_sim_" + std::to_string(getpid());
    const pid_t child = StartSimAndConnect(dlg, SimArgs(rate, false), statsPath);
    if (child < 0)
        return 1;
    TracePage* page = dlg.Trace();
    page->IdField().SetText(QStringLiteral("123"));
    page->ComposeSampleData();
    page->FramesField().SetText(QStringLiteral("1"));
    page->SendTimesField().SetText(QStringLiteral("65535"));
    page->IntervalField().SetText(QStringLiteral("0"));
    const TraceLog& log = page->Log();
    std::vector<double> stopMs;
    double sendRate = 0;
    size_t extraRows = 0;
    for (int run = 0; run < stops; ++run) {
        const size_t outBefore = CountType(log, "OUT");
        page->OnSend();
        RunFor(seconds * 1000);
        const size_t outAtStop = CountType(log, "OUT");
        sendRate += static_cast<double>(outAtStop - outBefore) / seconds;
        QElapsedTimer clock;
        clock.start();
        page->OnSend(); // Stop
        // The loop has ended once the worker says so: the button reads Start again.
        WaitFor([&] { return page->SendButton()->text() == QLatin1String("Start"); }, 60000);
        stopMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        RunFor(200);
        extraRows += CountType(log, "OUT") - outAtStop;
    }
    dlg.OnConnect();
    WaitFor([&] { return !dlg.Machine()->Connected(); }, 10000);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::remove(statsPath.c_str());
    std::sort(stopMs.begin(), stopMs.end());
    std::printf("stop: rate %u/s offered on the pty, send loop %.0f frames/s under it, Stop until the loop ended "
                "min %.0f / median %.0f / max %.0f ms over %d stops, %zu OUT rows after a Stop\n",
                rate, sendRate / stops, stopMs.front(), stopMs[stopMs.size() / 2], stopMs.back(), stops, extraRows);
    return 0;
}

// Frames missing from the received sequence. The simulator's bursts are a fixed sequence (the same
// seed and rate give the same frames in the same order), so every frame between the first and the
// last one received must be there: a gap is a lost frame. Frames put on the bus before the tool
// joined or after it left are not counted.
// With fd the feed's frames are SimFdFrame's, compared by identifier and data (an FD row's length cell
// is no record's length digit).
size_t GapsInBurstSequence(const TraceLog& log, uint32_t rate, unsigned long long sent, bool fd = false)
{
    std::vector<std::string> received;
    std::string cell;
    for (size_t r = 0; r < log.RowCount(); ++r) {
        TraceLog::RowFrameInfo info;
        if (!log.RowFrame(r, info) || info.outgoing)
            continue;
        std::string text(1, fd ? ((info.frameKind & 1) ? 'X' : 'S') : "tTrR"[info.frameKind & 3]);
        for (const int column : {TraceLog::kColId, TraceLog::kColDlc, TraceLog::kColData}) {
            if (fd && column == TraceLog::kColDlc)
                continue;
            log.CellInto(r, column, cell);
            text += cell;
        }
        received.push_back(text + "\r");
    }
    SimDevice bus(1, rate);
    bus.OpenPort();
    bus.OpenChannel(0);
    std::vector<std::string> expected;
    std::vector<SimDueFrame> batch(1024);
    for (int32_t ms = 0; expected.size() < sent; ms += 5) {
        const size_t n = bus.TakeDueFrames(ms, batch.data(), batch.size());
        for (size_t i = 0; i < n; ++i) {
            if (!fd) {
                expected.emplace_back(batch[i].text, batch[i].textLength);
                continue;
            }
            const CanFrame frame = SimFdFrame(batch[i].frame);
            char id[12];
            std::snprintf(id, sizeof id, frame.Extended() ? "X%08X" : "S%03X", static_cast<unsigned>(frame.id));
            std::string text = id;
            for (uint8_t b = 0; b < frame.size; ++b) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", frame.data[b]);
                text += hex;
            }
            expected.push_back(text + "\r");
        }
    }
    size_t gaps = 0;
    size_t next = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        const size_t at = std::find(expected.begin() + static_cast<std::ptrdiff_t>(next), expected.end(), received[i]) -
                          expected.begin();
        if (at == expected.size())
            return SIZE_MAX; // not from the sequence at all
        if (i > 0)
            gaps += at - next;
        next = at + 1;
    }
    return gaps;
}

int Serial(MainWindow& dlg, int seconds, uint32_t rate, bool virtualCan, bool fd = false)
{
    const std::string statsPath = "/tmp/kestrel_bench_sim_" + std::to_string(getpid());
    const pid_t child = StartSimAndConnect(dlg, SimArgs(rate, virtualCan, fd), statsPath);
    if (child < 0)
        return 1;
    const TraceLog& log = dlg.Trace()->Log();
    RunFor(500);
    const size_t before = log.RowCount();
    QElapsedTimer clock;
    clock.start();
    const qint64 stall = RunFor(seconds * 1000);
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    const size_t rows = log.RowCount() - before;
    DisconnectAndSettle(dlg);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    unsigned long long sent = 0, dropped = 0;
    if (FILE* stats = std::fopen(statsPath.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, stats))
            std::sscanf(line, "kestrelbus-sim: %llu frames sent, %llu dropped", &sent, &dropped);
        std::fclose(stats);
    }
    std::remove(statsPath.c_str());
    const size_t received = CountType(log, fd ? "IN FD BRS" : "IN");
    if (virtualCan) {
        // The simulator joins the bus before the tool does; what it sent meanwhile was never ours.
        const size_t gaps = GapsInBurstSequence(log, rate, sent, fd);
        std::printf("%s: rate %u/s offered, %.0f frames/s sustained over %.1f s, %zu IN rows, lost %zu (gaps "
                    "in the simulator's sequence), longest event-loop stall %lld ms, peak RSS %ld MiB\n",
                    fd ? "virtualcan-fd" : "virtualcan", rate, static_cast<double>(rows) / elapsed, elapsed, received,
                    gaps, static_cast<long long>(stall), PeakRssKiB() / 1024);
        return gaps == 0 && received > 0 ? 0 : 1;
    }
    std::printf("%s: rate %u/s offered, %.0f frames/s sustained over %.1f s, lost %lld (sent %llu, dropped by the "
                "bridge %llu, IN rows %zu, said lost %llu), longest event-loop stall %lld ms, peak RSS %ld MiB\n",
                virtualCan ? "virtualcan" : "serial", rate, static_cast<double>(rows) / elapsed, elapsed,
                static_cast<long long>(sent - received) + static_cast<long long>(dropped), sent, dropped, received,
                static_cast<unsigned long long>(SaidLost(log)), static_cast<long long>(stall), PeakRssKiB() / 1024);
    return 0;
}
#endif

int Send(MainWindow& dlg, const QString& mode)
{
    if (Connect(dlg, mode))
        return 1;
    TracePage* page = dlg.Trace();
    page->IdField().SetText(QStringLiteral("123"));
    page->ComposeSampleData();
    page->FramesField().SetText(QStringLiteral("1000"));
    const TraceLog& log = page->Log();
    double best = 0;
    size_t outRows = 0;
    for (int run = 0; run < 5; ++run) {
        const size_t outBefore = CountType(log, "OUT");
        QElapsedTimer clock;
        clock.start();
        page->OnSend();
        // The loop may be over before the first look at the busy flag: wait for its rows instead.
        WaitFor([&] { return CountType(log, "OUT") >= outBefore + 1000; }, 60000);
        WaitFor([&] { return !dlg.Machine()->Busy(); }, 60000);
        const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        outRows = CountType(log, "OUT") - outBefore;
        best = std::max(best, static_cast<double>(outRows) / elapsed);
    }
    std::printf("send (%s): %.0f frames/s (best of 5 runs of 1000), %zu OUT rows per run\n", qPrintable(mode), best,
                outRows);
    return 0;
}

int Idle(MainWindow& dlg, int seconds)
{
    if (Connect(dlg, QStringLiteral("LoopBack")))
        return 1;
    RunFor(500);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    RunFor(seconds * 1000);
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    std::printf("idle: %.2f%% of a core while connected with no traffic, over %.0f s\n",
                100.0 * (CpuSeconds() - cpuBefore) / elapsed, elapsed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KestrelBusTool"));
    QStringList args = app.arguments();
    const bool showMonitor = args.removeAll(QStringLiteral("--monitor")) > 0;
    const QString what = args.value(1, QStringLiteral("receive"));
    SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
    SetMessageBoxHook([](const QString& text) { std::fprintf(stderr, "message: %s\n", qPrintable(text)); });
#ifdef KESTREL_HAVE_SERIAL_TRANSPORT
    RegisterLinkTransports();
#endif
    const int seconds = args.value(2, QStringLiteral("10")).toInt();
    const uint32_t rate = args.value(3, QStringLiteral("150000")).toUInt();
    if (what == QLatin1String("receive")) {
        SetSimulatedBackendFactory([rate](const std::string&) {
            SimConfig config;
            config.burstRate = rate;
            return std::make_shared<SimBackend>(config);
        });
    }
    MainWindow dlg;
    dlg.show();
    if (showMonitor)
        dlg.OnPageButton(3);
    int status = 2;
    if (what == QLatin1String("receive"))
        status = Receive(dlg, seconds, rate);
#ifdef KESTREL_HAVE_SERIAL_TRANSPORT
    else if (what == QLatin1String("serial"))
        status = Serial(dlg, seconds, args.value(3, QStringLiteral("60000")).toUInt(), false);
    else if (what == QLatin1String("virtualcan"))
        status = Serial(dlg, seconds, args.value(3, QStringLiteral("20000")).toUInt(), true);
    else if (what == QLatin1String("virtualcan-fd"))
        status = Serial(dlg, seconds, args.value(3, QStringLiteral("20000")).toUInt(), true, true);
    else if (what == QLatin1String("stop"))
        status = Stop(dlg, seconds, args.value(3, QStringLiteral("150000")).toUInt(), 10);
#endif
    else if (what == QLatin1String("send"))
        status =
            Send(dlg, args.value(2, QStringLiteral("normal")) == QLatin1String("loopback") ? QStringLiteral("LoopBack")
                                                                                           : QStringLiteral("Normal"));
    else if (what == QLatin1String("idle"))
        status = Idle(dlg, seconds);
    if (showMonitor) {
        // What the page showed last: every received frame must have been counted.
        dlg.Monitor()->Refresh(dlg.Monitor()->TraceNowMs());
        const MonitorTableModel* model = dlg.Monitor()->Model();
        uint64_t counted = 0;
        for (int r = 0; r < model->rowCount(); ++r)
            counted += model->RowAt(r).outgoing ? 0 : model->RowAt(r).count;
        std::printf("monitor page shown: %d rows, %llu IN frames counted\n", model->rowCount(),
                    static_cast<unsigned long long>(counted));
    }
    dlg.StopThreads();
    return status;
}

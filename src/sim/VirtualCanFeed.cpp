#include "VirtualCanFeed.h"

#include "command/NumberText.h"
#include "device/ConnectError.h"
#include "device/qtcan/CanInterfaceName.h"
#include "device/sim/SimDevice.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariant>

#include <array>
#include <cstdio>

namespace {

// The clock is looked at this often; every frame due by then goes out in one go.
constexpr int kTickMs = 1;
constexpr size_t kBatchFrames = 1024;

QCanBusFrame ToQt(const CanFrame& frame)
{
    QCanBusFrame out(frame.Remote() ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    out.setFrameId(frame.id);
    out.setExtendedFrameFormat(frame.Extended());
    out.setFlexibleDataRateFormat(frame.Fd());
    out.setBitrateSwitch(frame.BitRateSwitch());
    if (frame.Remote())
        out.setPayload(QByteArray(frame.dlc, '\0'));
    else
        out.setPayload(QByteArray(reinterpret_cast<const char*>(frame.data.data()), frame.size));
    return out;
}

} // namespace

VirtualCanFeedResult RunVirtualCanFeed(int argc, char** argv, const std::string& interfaceName, uint32_t seed,
                                       uint32_t rate, int stopFd, bool fd)
{
    VirtualCanFeedResult result;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*=false"));
    // The CLI's own check, so the simulator never feeds a bus other than the one it names.
    const std::string portName = "virtualcan:" + interfaceName;
    if (const CanNameCheck check = CheckCanInterfaceName(portName); check.error != kErrNone) {
        const BridgeErrorInfo why{check.error, check.detail, 0};
        std::fprintf(stderr, "kestrelbus-sim: cannot use %s: %s\n", portName.c_str(),
                     NarrowToBytes(CanInterfaceProblemText(WidenBytes(portName), why)).c_str());
        result.status = 2;
        return result;
    }
    QString error;
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), QString::fromStdString(interfaceName), &error));
    if (!device) {
        std::fprintf(stderr, "kestrelbus-sim: cannot use virtualcan:%s: %s\n", interfaceName.c_str(),
                     qPrintable(error));
        result.status = 1;
        return result;
    }
    // virtualcan writes no FD frame without the key.
    if (fd)
        device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
    QEventLoop connecting;
    QObject::connect(device.get(), &QCanBusDevice::stateChanged, &connecting,
                     [&](QCanBusDevice::CanBusDeviceState state) {
                         if (state == QCanBusDevice::ConnectedState || state == QCanBusDevice::UnconnectedState)
                             connecting.quit();
                     });
    QTimer::singleShot(5000, &connecting, &QEventLoop::quit);
    if (device->connectDevice() && device->state() != QCanBusDevice::ConnectedState)
        connecting.exec();
    if (device->state() != QCanBusDevice::ConnectedState) {
        std::fprintf(stderr, "kestrelbus-sim: cannot join virtualcan:%s: %s\n", interfaceName.c_str(),
                     qPrintable(device->errorString()));
        result.status = 1;
        return result;
    }
    std::printf("virtualcan:%s\n", interfaceName.c_str());
    std::fflush(stdout);

    // The same nodes as on the terminal, with the channel open in Normal mode and no filter.
    SimDevice sim(seed, rate);
    sim.OpenPort();
    sim.OpenChannel(0);
    QElapsedTimer clock;
    clock.start();
    std::array<SimDueFrame, kBatchFrames> batch{};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const int64_t now = clock.elapsed();
        size_t n = 0;
        while ((n = sim.TakeDueFrames(now, batch.data(), batch.size())) > 0) {
            for (size_t i = 0; i < n; ++i) {
                if (device->writeFrame(ToQt(fd ? SimFdFrame(batch[i].frame) : batch[i].frame)))
                    ++result.framesSent;
                else
                    ++result.framesDropped;
            }
        }
    });
    tick.start(kTickMs);

    QSocketNotifier stop(stopFd, QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    // The bus's server gone (another process hosted it): nothing left to feed.
    QObject::connect(device.get(), &QCanBusDevice::stateChanged, &app, [&](QCanBusDevice::CanBusDeviceState state) {
        if (state == QCanBusDevice::UnconnectedState) {
            std::fprintf(stderr, "kestrelbus-sim: virtualcan:%s went away\n", interfaceName.c_str());
            result.status = 1;
            app.quit();
        }
    });
    app.exec();
    tick.stop();
    device->disconnect(&app);
    device->disconnectDevice();
    result.framesDropped += sim.DroppedFrames();
    return result;
}

#include "app/Application.h"

#include "KestrelConfig.h"
#include "app/MainWindow.h"

#include <QDirIterator>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Every size the build rendered, so no window shows a scaled-down large icon.
QIcon ApplicationIcon()
{
    QIcon icon;
    for (QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        icon.addFile(it.next());
    return icon;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("KestrelBusTool"));
    setApplicationVersion(QString::fromLatin1(kKestrelVersion));
    // Wayland matches the window to its desktop entry (and so to the entry's icon) by this name.
    setDesktopFileName(QString::fromLatin1(kKestrelAppId));
    // Every top-level window (the main window, message boxes, the review dialog, About) takes it.
    setWindowIcon(ApplicationIcon());
    m_moduleDir = applicationDirPath();
}

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

} // namespace

int Application::Run()
{
    MainWindow dlg;
    // SIGINT, SIGTERM and SIGHUP close the window the ordinary way, so the worker stops and the
    // bridge's channel is closed, instead of the process dying mid-loop.
    std::unique_ptr<QSocketNotifier> quitNotifier;
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        quitNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &dlg, [&dlg] {
            char bytes[16];
            while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            dlg.close();
        });
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, OnQuitSignal);
    }
    dlg.show();
    const int status = exec();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, SIG_DFL);
    return status;
}

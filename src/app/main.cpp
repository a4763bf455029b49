// kestrelbustool: the desktop tool.

#include "KestrelConfig.h"
#include "app/Application.h"
#include "device/qtcan/LinkTransports.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage = R"(Usage: kestrelbustool [Qt options]
       kestrelbustool --help | --version

The desktop tool for the QM5172-x USB to CAN bus bridge. It starts with the built-in
simulated bridge selected; pick the bridge's port in the COM list to use a real one.

  --help             this text
  --version          print the version and exit

Qt's own options are accepted as in every Qt program, for example -platform offscreen
or -style Fusion.
)";

} // namespace

int main(int argc, char** argv)
{
    // Answered before Qt starts, so they work without a display (in a terminal over ssh, in a package
    // check).
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("kestrelbustool %s\n", kKestrelVersion);
            return 0;
        }
    }
    Application app(argc, argv);
    // Every port other than the simulated bridge is a serial port or a CAN interface.
    RegisterLinkTransports();
    return app.Run();
}

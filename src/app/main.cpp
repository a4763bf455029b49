// kestrelbustool: the desktop tool.

#include "app/CKestrelBusToolApp.h"
#include "device/qtcan/LinkTransports.h"

int main(int argc, char** argv)
{
    CKestrelBusToolApp app(argc, argv);
    // Every port other than the simulated bridge is a serial port or a CAN interface.
    RegisterLinkTransports();
    return app.Run();
}

// kestrelbustool: the desktop tool.

#include "app/CKestrelBusToolApp.h"
#include "device/serial/SerialTransport.h"

int main(int argc, char** argv)
{
    CKestrelBusToolApp app(argc, argv);
    // Every port other than the simulated bridge is a serial port.
    RegisterSerialTransport();
    return app.Run();
}

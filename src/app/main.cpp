// kestrelbustool: the desktop tool.

#include "app/CKestrelBusToolApp.h"

int main(int argc, char** argv)
{
    CKestrelBusToolApp app(argc, argv);
    return app.Run();
}

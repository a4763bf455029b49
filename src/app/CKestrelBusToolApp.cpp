#include "CKestrelBusToolApp.h"

#include "app/CKestrelBusToolDlg.h"

CKestrelBusToolApp::CKestrelBusToolApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("KestrelBusTool"));
    m_strModuleDir = applicationDirPath();
}

int CKestrelBusToolApp::Run()
{
    CKestrelBusToolDlg dlg;
    dlg.show();
    return exec();
}

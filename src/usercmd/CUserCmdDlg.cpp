/*
 * Sets the page's object name and the name screen readers announce.
 */
#include "CUserCmdDlg.h"

CUserCmdDlg::CUserCmdDlg(QWidget* parent) : CSubBaseDlg(parent)
{
    setObjectName(QStringLiteral("UserCommandPage"));
    setAccessibleName(QStringLiteral("User Command"));
}

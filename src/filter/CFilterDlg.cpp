#include "CFilterDlg.h"

CFilterDlg::CFilterDlg(QWidget* parent) : CSubBaseDlg(parent)
{
    setObjectName(QStringLiteral("FilterPage"));
    setAccessibleName(QStringLiteral("Acceptance Filter"));
}

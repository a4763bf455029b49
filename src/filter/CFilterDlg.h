#pragma once
// The Acceptance Filter page: mask and code for the bridge's acceptance filter, applied at every
// connect and on Set.

#include "controls/CSubBaseDlg.h"

class CFilterDlg : public CSubBaseDlg
{
    Q_OBJECT
public:
    explicit CFilterDlg(QWidget* parent = nullptr);
};

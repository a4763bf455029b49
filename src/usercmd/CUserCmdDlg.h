#pragma once
// The User Command page: a table of command lines run as a whole through the worker. The main
// window creates, places and refreshes it like the other pages, but its page button stays hidden.

#include "controls/CSubBaseDlg.h"

class CUserCmdDlg : public CSubBaseDlg
{
    Q_OBJECT
public:
    explicit CUserCmdDlg(QWidget* parent = nullptr);
};

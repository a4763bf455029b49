#pragma once
// A trace list whose popup chooses for the test: it records the popup's top-level captions and
// chooses the entry m_strPick (none when empty). Header-only: only the Qt test executables include it.

#include "controls/TraceListView.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

class PickingList : public TraceListView
{
public:
    QString m_strPick;
    QStringList m_arrCaptions;

protected:
    QAction* ExecMenu(QMenu& menu, const QPoint&) override
    {
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            m_arrCaptions << action->text();
            if (!m_strPick.isEmpty() && action->text() == m_strPick)
                chosen = action;
        }
        return chosen;
    }
};

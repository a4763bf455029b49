#pragma once
// A trace list whose popup chooses for the test: it records the popup's top-level captions and
// chooses the entry m_pick (none when empty). Header-only: only the Qt test executables include it.

#include "controls/TraceListView.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

class PickingList : public TraceListView
{
public:
    QString m_pick;
    QStringList m_captions;

protected:
    QAction* ExecMenu(QMenu& menu, const QPoint&) override
    {
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            m_captions << action->text();
            if (!m_pick.isEmpty() && action->text() == m_pick)
                chosen = action;
        }
        return chosen;
    }
};

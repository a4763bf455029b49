#pragma once
// The User Command page: the grid of command lines (UserCommandGrid) and the buttons that run it. Start
// hands a copy of the command rows to the worker, which runs them once or, with "Auto Repeat Send
// All", over and over; while a send loop or table run is in progress Start reads "Stop" and stops it,
// and the Delete buttons are refused. Clear All empties the table. The main window creates, places
// and refreshes it like the other pages, but its page button stays hidden.
//
// Lives on the GUI thread; it reaches the worker only by posting to it.

#include "controls/PageBase.h"
#include "device/LinkRequests.h"
#include "device/LinkState.h"

#include <string>

class UserCommandGrid;
class LinkWorker;
class QCheckBox;
class QPushButton;

class UserCommandPage : public PageBase
{
    Q_OBJECT

public:
    explicit UserCommandPage(QWidget* parent = nullptr);
    ~UserCommandPage() override;

    // The worker that Start posts to; set by the main window.
    void SetMachine(LinkWorker* machine) { m_machine = machine; }
    // The link as the worker last reported it; the main window passes each report on.
    void SetLinkState(const LinkState& link) { m_link = link; }

    void RefreshState() override;
    void LayoutControls(int cx, int cy) override;

    void OnStart();
    void OnClearAll();
    void OnAutoRepeat();
    // The grid's question before a Delete button removes its row: 1 while no loop runs, else 0.
    int OnDeleteQuery(int row, const std::wstring& text) const;

    UserCommandGrid* Grid() const { return m_grid; }
    QCheckBox* AutoRepeatBox() const { return m_autoRepeat; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* ClearAllButton() const { return m_clearAll; }
    // The run the last Start handed to the worker; Auto Repeat as the next Start will take it.
    const TableRun& LastRun() const { return m_lastRun; }
    bool RepeatRuns() const { return m_repeat; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool WantsEnterKey(QObject* target) const override;
    bool WantsEscapeKey(QObject* target) const override;

private:
    // The worker's own flags where there is one (they change before its report reaches the window),
    // else the last report.
    bool LinkConnected() const;
    bool LinkBusy() const;
    UserCommandGrid* m_grid = nullptr;
    QCheckBox* m_autoRepeat = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_clearAll = nullptr;
    LinkWorker* m_machine = nullptr;
    LinkState m_link;
    TableRun m_lastRun;
    bool m_repeat = false;
};

#pragma once
// The report-style list that shows the trace: full-row single selection, column headings, no
// sorting, no editing. Every cell takes the colours of its row's record, which the model hands out
// through the two row-colour roles; the list's defaults fill in what a record leaves unset. A right
// button press opens the "Trace" popup (Clear, Save to .txt, an Export submenu, Open... and, while the
// page allows it, Replay...), whose commands go
// to the parent page as signals.
//
// Lives on the GUI thread. It knows nothing of frames: the model owns the rows and their records.

#include <QColor>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <vector>

class QMenu;

class TraceListView : public QTableView
{
    Q_OBJECT

public:
    // Colours are 32-bit values with red in the low byte, green in the second, blue in the third.
    static constexpr uint32_t kColorNotSet = 0xFFFFFFFF;

    // Roles through which a model gives a row's record: each a uint colour (kColorNotSet when that
    // colour is not set). A row for which neither role answers has no record.
    enum RowRole
    {
        kRowBackgroundRole = Qt::UserRole + 0x100,
        kRowTextColorRole
    };

    // A row's colour record.
    struct ItemData
    {
        uint32_t bkColor = kColorNotSet;
        uint32_t textColor = kColorNotSet;
    };

    struct RowColors
    {
        QColor bkColor;   // invalid: the platform's own
        QColor textColor; // invalid: the platform's own
    };

    explicit TraceListView(QWidget* parent = nullptr);
    ~TraceListView() override;

    QColor DefaultBackground() const { return m_defBkColor; }
    QColor DefaultTextColor() const { return m_defTextColor; }

    static QColor ColorFromRef(uint32_t color);
    // The record's colour when it is set, else the default (which may itself be unset, i.e. invalid).
    static QColor ResolveColor(uint32_t recordColor, const QColor& defaultColor);
    // record null: the row has no record.
    static RowColors ResolveRowColors(const ItemData* record, const QColor& defBk, const QColor& defText);
    // The record a model gives for index's row; false when the row has none.
    static bool RowRecord(const QModelIndex& index, ItemData& record);

    // An entry of the popup's "Export" submenu; the page gives them in menu order, and
    // exportRequested carries the chosen entry's index.
    struct ExportEntry
    {
        QString caption;
        bool setApart = false; // a separator goes before it
    };
    void SetExportEntries(std::vector<ExportEntry> entries) { m_exportEntries = std::move(entries); }
    // Whether the page records the trace to a file: the popup then offers "Stop recording" in place
    // of "Record to file...".
    void SetRecording(bool recording) { m_recording = recording; }
    const std::vector<ExportEntry>& ExportEntries() const { return m_exportEntries; }

    // Whether the popup offers "Replay..." (the page says so while the link is open and idle).
    void SetReplayAvailable(bool available) { m_replayAvailable = available; }
    // Adds entries of the page's own at the end of the popup menu (the Signals submenu); they act on
    // their own, after the menu has closed.
    void SetMenuExtension(std::function<void(QMenu&)> extend) { m_extendMenu = std::move(extend); }
    bool ReplayAvailable() const { return m_replayAvailable; }

    // Builds the "Trace" popup afresh, lets the user choose and emits the chosen command.
    void ShowTraceMenu(const QPoint& globalPos);

signals:
    void clearRequested();
    void saveRequested();
    void exportRequested(int entry);
    void recordRequested(); // start or stop, as the entry said
    void openRequested();
    void replayRequested();

protected:
    // Runs the popup and returns the chosen action (null when dismissed). Tests choose here.
    virtual QAction* ExecMenu(QMenu& menu, const QPoint& globalPos);

    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyRowHeight();

    // Taken once, from the palette the list starts with.
    QColor m_defBkColor;
    QColor m_defTextColor;
    std::vector<ExportEntry> m_exportEntries;
    bool m_recording = false;
    bool m_replayAvailable = false;
    std::function<void(QMenu&)> m_extendMenu;
};

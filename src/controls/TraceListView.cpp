#include "controls/TraceListView.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>

#include <utility>
#include <vector>

namespace {

// Paints every cell in the colours of its row. Selection is left to the style, so a selected row
// looks as selections look everywhere else.
class RowColorDelegate : public QStyledItemDelegate
{
public:
    explicit RowColorDelegate(TraceListView& list) : QStyledItemDelegate(&list), m_list(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        TraceListView::ItemData record;
        const bool hasRecord = TraceListView::RowRecord(index, record);
        const TraceListView::RowColors colors = TraceListView::ResolveRowColors(
            hasRecord ? &record : nullptr, m_list.DefaultBackground(), m_list.DefaultTextColor());
        if (colors.bkColor.isValid())
            option->backgroundBrush = colors.bkColor;
        if (colors.textColor.isValid())
            option->palette.setColor(QPalette::Text, colors.textColor);
    }

private:
    const TraceListView& m_list;
};

constexpr int kRowPadding = 4; // pixels above and below the text of a row, together

} // namespace

TraceListView::TraceListView(QWidget* parent)
    : QTableView(parent), m_defBkColor(palette().color(QPalette::Base)), m_defTextColor(palette().color(QPalette::Text))
{
    setItemDelegate(new RowColorDelegate(*this));

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setAlternatingRowColors(false);
    // Tab walks the page's controls, not the cells: a list of millions of rows must not trap the focus.
    setTabKeyNavigation(false);

    // Headings are labels only: a click neither sorts nor selects a column.
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    // One fixed height for every row keeps scrolling through millions of rows cheap: the view never
    // asks a row for its size.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ApplyRowHeight();

    setAccessibleName(QStringLiteral("Trace"));
}

TraceListView::~TraceListView() = default;

QColor TraceListView::ColorFromRef(uint32_t color)
{
    if (color == kColorNotSet)
        return {};
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

QColor TraceListView::ResolveColor(uint32_t recordColor, const QColor& defaultColor)
{
    return recordColor != kColorNotSet ? ColorFromRef(recordColor) : defaultColor;
}

TraceListView::RowColors TraceListView::ResolveRowColors(const ItemData* record, const QColor& defBk,
                                                         const QColor& defText)
{
    const ItemData unset;
    const ItemData& colors = record ? *record : unset;
    return {ResolveColor(colors.bkColor, defBk), ResolveColor(colors.textColor, defText)};
}

bool TraceListView::RowRecord(const QModelIndex& index, ItemData& record)
{
    const QVariant bk = index.data(kRowBackgroundRole);
    const QVariant text = index.data(kRowTextColorRole);
    if (!bk.isValid() && !text.isValid())
        return false;
    record.bkColor = bk.isValid() ? bk.toUInt() : kColorNotSet;
    record.textColor = text.isValid() ? text.toUInt() : kColorNotSet;
    return true;
}

void TraceListView::ShowTraceMenu(const QPoint& globalPos)
{
    enum class Command
    {
        kNone,
        kClear,
        kSave,
        kExport,
        kRecord,
        kOpen,
        kReplay
    };
    Command command = Command::kNone;
    int exportEntry = -1;
    {
        QMenu menu(QStringLiteral("Trace"), this);
        // A popup's name is its window title, which a menu has none of: screen readers need one.
        menu.setAccessibleName(menu.title());
        QAction* clear = menu.addAction(QStringLiteral("Clear"));
        QAction* save = menu.addAction(QStringLiteral("Save to .txt"));
        QMenu* exportMenu = menu.addMenu(QStringLiteral("Export"));
        exportMenu->setAccessibleName(exportMenu->title());
        std::vector<QAction*> exports;
        for (const ExportEntry& entry : m_exportEntries) {
            if (entry.setApart)
                exportMenu->addSeparator();
            exports.push_back(exportMenu->addAction(entry.caption));
        }
        QAction* record =
            menu.addAction(m_recording ? QStringLiteral("Stop recording") : QStringLiteral("Record to file..."));
        auto choose = [&](Command chosen, int entry) {
            command = chosen;
            exportEntry = entry;
        };
        // An item pressed through accessibility is triggered without the menu closing or exec
        // returning it: each item records its command and closes the menu itself.
        auto onTriggered = [&menu](QAction* action, auto record) {
            connect(action, &QAction::triggered, &menu, [&menu, record] {
                record();
                menu.close();
            });
        };
        onTriggered(clear, [&] { choose(Command::kClear, -1); });
        onTriggered(save, [&] { choose(Command::kSave, -1); });
        for (size_t i = 0; i < exports.size(); ++i)
            onTriggered(exports[i], [&, i] { choose(Command::kExport, static_cast<int>(i)); });
        onTriggered(record, [&] { choose(Command::kRecord, -1); });
        menu.addSeparator();
        QAction* open = menu.addAction(QStringLiteral("Open..."));
        QAction* replay = m_replayAvailable ? menu.addAction(QStringLiteral("Replay...")) : nullptr;
        onTriggered(open, [&] { choose(Command::kOpen, -1); });
        if (replay)
            onTriggered(replay, [&] { choose(Command::kReplay, -1); });
        if (m_extendMenu) {
            menu.addSeparator();
            m_extendMenu(menu);
        }
        if (const QAction* chosen = ExecMenu(menu, globalPos)) {
            if (chosen == clear)
                choose(Command::kClear, -1);
            else if (chosen == save)
                choose(Command::kSave, -1);
            else if (chosen == record)
                choose(Command::kRecord, -1);
            else if (chosen == open)
                choose(Command::kOpen, -1);
            else if (replay && chosen == replay)
                choose(Command::kReplay, -1);
            for (size_t i = 0; i < exports.size(); ++i)
                if (chosen == exports[i])
                    choose(Command::kExport, static_cast<int>(i));
        }
    }
    // The menu is gone before the page acts on the command.
    if (command == Command::kClear)
        emit clearRequested();
    else if (command == Command::kSave)
        emit saveRequested();
    else if (command == Command::kExport)
        emit exportRequested(exportEntry);
    else if (command == Command::kRecord)
        emit recordRequested();
    else if (command == Command::kOpen)
        emit openRequested();
    else if (command == Command::kReplay)
        emit replayRequested();
}

QAction* TraceListView::ExecMenu(QMenu& menu, const QPoint& globalPos)
{
    return menu.exec(globalPos);
}

void TraceListView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        ShowTraceMenu(event->globalPosition().toPoint());
    QTableView::mousePressEvent(event);
}

void TraceListView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    // The mouse's menu has already been shown on the press; the keyboard's menu key has no press.
    if (event->reason() == QContextMenuEvent::Mouse)
        return;
    const QModelIndex current = currentIndex();
    const QPoint globalPos =
        current.isValid() ? viewport()->mapToGlobal(visualRect(current).bottomLeft()) : event->globalPos();
    ShowTraceMenu(globalPos);
}

void TraceListView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ApplyRowHeight();
}

void TraceListView::ApplyRowHeight()
{
    const int height = fontMetrics().height() + kRowPadding;
    verticalHeader()->setMinimumSectionSize(height);
    verticalHeader()->setDefaultSectionSize(height);
}

#include "pages/monitor/MonitorPage.h"

#include "controls/PageBuilder.h"
#include "pages/monitor/DataCellDelegate.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/signals/SignalsController.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The page's template, in dialog units: the strip in two rows of three figures, Sort by and Clear at
// its right, the table below. LayoutControls spreads the strip and moves Sort by and Clear to the
// right edge of a wider page; the table takes the rest of it.
constexpr int kStripLabelWidth = 50;
constexpr int kStripEditWidth = 45;
constexpr int kStripColumnStep = 106;
constexpr QRect kSortLabelDlu{320, 4, 28, 8};
constexpr QRect kSortDlu{350, 2, 80, 12};
constexpr QRect kDescendingDlu{350, 18, 80, 10};
constexpr QRect kClearDlu{446, 2, 60, 20};
constexpr QRect kTableDlu{5, 32, 501, 213};

constexpr const char* kSignalsHint = "Load a DBC file from the trace's popup menu (Signals) to see decoded signals";

} // namespace

MonitorPage::MonitorPage(BusMonitor& monitor, QWidget* parent) : PageBase(parent), m_monitor(monitor)
{
    setObjectName(QStringLiteral("MonitorPage"));
    setAccessibleName(QStringLiteral("Monitor"));
    PageBuilder build(this);
    // Created in reading order, so screen readers and the tab key meet them that way.
    for (int f = 0; f < static_cast<int>(StripField::kCount); ++f) {
        const int x = 5 + (f % 3) * kStripColumnStep;
        const int y = f < 3 ? 2 : 17;
        const char* name = StripFieldName(static_cast<StripField>(f));
        const QByteArray caption = QByteArray(name) + ':';
        m_stripLabels[static_cast<size_t>(f)] = build.Label(caption.constData(), {x, y + 2, kStripLabelWidth, 8});
        QLineEdit* edit = build.ReadOnlyEdit(name, {x + kStripLabelWidth + 1, y, kStripEditWidth, 12});
        edit->setAlignment(Qt::AlignRight);
        // As tall as the style needs at any font, the label centred beside it.
        edit->resize(edit->width(), std::max(edit->height(), edit->minimumSizeHint().height()));
        QLabel* label = m_stripLabels[static_cast<size_t>(f)];
        label->move(label->x(), edit->y() + (edit->height() - label->height()) / 2);
        m_strip[static_cast<size_t>(f)] = edit;
    }
    m_stripStep = build.Rect({0, 0, kStripColumnStep, 1}).width();

    // The table's headings sort with a click; from the keyboard, and for a screen reader, the same
    // choice is the Sort by list and the Descending box beside the strip: a header view takes no
    // focus, and a list is what both expect for choosing among eight orders. The two stay in step
    // with the header's sort indicator, which is the one place the order is kept.
    m_sortBy = build.Combo("Sort by", kSortDlu);
    m_sortLabel = build.Label("Sort by:", kSortLabelDlu, Qt::AlignLeft, m_sortBy);
    m_sortBy->addItem(QStringLiteral("First seen"));
    m_descending = build.Check("Descending", kDescendingDlu, "MonitorDescending");
    m_descending->resize(m_descending->width(),
                         std::max(m_descending->height(), m_descending->minimumSizeHint().height()));
    m_clear = build.Button("Clear", kClearDlu, this, &MonitorPage::OnClear, "MonitorClear");
    m_clear->setAutoDefault(false);
    m_templateRight = build.Rect(kClearDlu).right() + 1;

    m_model = new MonitorTableModel(m_monitor, this);
    for (int c = 0; c < MonitorTableModel::kColumnCount; ++c)
        m_sortBy->addItem(m_model->headerData(c, Qt::Horizontal).toString());
    PageBuilder::FitItems(m_sortBy);
    m_sortBy->setCurrentIndex(0);
    m_descending->setEnabled(false);

    m_splitter = build.Place(new QSplitter(Qt::Vertical, this), kTableDlu);
    m_splitter->setObjectName(QStringLiteral("MonitorSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_table = new QTableView(m_splitter);
    m_table->setObjectName(QStringLiteral("MonitorTable"));
    m_table->setAccessibleName(QStringLiteral("Monitor"));
    m_table->setModel(m_model);
    m_table->setItemDelegateForColumn(MonitorTableModel::kColData, new DataCellDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(DataCellDelegate::CellHeight(m_table->fontMetrics(), 1));
    m_table->horizontalHeader()->setStretchLastSection(true);
    FitColumns();
    // Rows stay in the order their keys came until the user picks a column.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &MonitorPage::OnSortIndicatorChanged);
    connect(m_sortBy, &QComboBox::currentIndexChanged, this, &MonitorPage::OnSortChosen);
    connect(m_descending, &QCheckBox::toggled, this, &MonitorPage::OnSortChosen);
    // A sort from the header moves rows: their heights go with them.
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &MonitorPage::FitDataCells);

    m_signalsPane = new QWidget(m_splitter);
    m_signalsPane->setObjectName(QStringLiteral("MonitorSignalsPane"));
    auto* paneLayout = new QVBoxLayout(m_signalsPane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    m_signalsHint = new QLabel(QString::fromLatin1(kSignalsHint), m_signalsPane);
    m_signalsHint->setObjectName(QStringLiteral("MonitorSignalsHint"));
    m_signalsTable = new QTableView(m_signalsPane);
    m_signalsTable->setObjectName(QStringLiteral("MonitorSignals"));
    m_signalsTable->setAccessibleName(QStringLiteral("Signals of known messages"));
    m_signalsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_signalsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_signalsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_signalsTable->verticalHeader()->hide();
    m_signalsTable->verticalHeader()->setDefaultSectionSize(m_signalsTable->fontMetrics().height() + 4);
    m_signalsTable->horizontalHeader()->setStretchLastSection(true);
    paneLayout->addWidget(m_signalsHint);
    paneLayout->addWidget(m_signalsTable, 1);
    m_signalsPane->hide();
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);

    setTabOrder(m_clear, m_table);
    setTabOrder(m_table, m_signalsTable);

    m_timerRefresh.setInterval(kRefreshIntervalMs);
    connect(&m_timerRefresh, &QTimer::timeout, this, [this] { Refresh(TraceNowMs()); });
    Refresh(0);
}

// Each column as wide as the widest text it can hold: an extended identifier, "Ext FD BRS", eight
// bytes (more once a CAN FD frame brings them; see FitDataCells).
void MonitorPage::FitColumns()
{
    const QFontMetrics plain = m_table->fontMetrics();
    const int pad = plain.horizontalAdvance(QStringLiteral("MM"));
    const QString widest[MonitorTableModel::kColumnCount] = {QStringLiteral("18DAF110"),
                                                             QStringLiteral("Ext FD BRS"),
                                                             QStringLiteral("OUT"),
                                                             QStringLiteral("DLC"),
                                                             QString(),
                                                             QStringLiteral("0000000000"),
                                                             QStringLiteral("Cycle(ms)"),
                                                             QStringLiteral("0000000000")};
    for (int c = 0; c < MonitorTableModel::kColumnCount; ++c)
        m_table->setColumnWidth(c, plain.horizontalAdvance(widest[c]) + pad);
    m_table->setColumnWidth(MonitorTableModel::kColData, DataCellDelegate::LineWidth(plain, m_dataLineBytes) + pad);
}

void MonitorPage::FitDataCells()
{
    const QFontMetrics metrics = m_table->fontMetrics();
    const int lineBytes = std::min(m_model->MaxDataLength(), DataCellDelegate::kBytesPerLine);
    if (lineBytes > m_dataLineBytes) {
        // Widened once, for the longest line yet; a width the user dragged is left alone after.
        m_dataLineBytes = lineBytes;
        const int pad = metrics.horizontalAdvance(QStringLiteral("MM"));
        m_table->setColumnWidth(MonitorTableModel::kColData,
                                std::max(m_table->columnWidth(MonitorTableModel::kColData),
                                         DataCellDelegate::LineWidth(metrics, lineBytes) + pad));
    }
    if (m_model->MaxDataLength() <= DataCellDelegate::kBytesPerLine)
        return; // every row is one line, the default height
    for (int r = 0; r < m_model->rowCount(); ++r) {
        const int height =
            DataCellDelegate::CellHeight(metrics, DataCellDelegate::LineCount(m_model->RowAt(r).dataLength));
        if (m_table->rowHeight(r) != height)
            m_table->setRowHeight(r, height);
    }
}

void MonitorPage::OnSortChosen()
{
    const int column = m_sortBy->currentIndex() - 1;
    m_descending->setEnabled(column >= 0);
    m_table->horizontalHeader()->setSortIndicator(column,
                                                  m_descending->isChecked() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void MonitorPage::OnSortIndicatorChanged(int section, Qt::SortOrder order)
{
    const QSignalBlocker blockList(m_sortBy);
    const QSignalBlocker blockBox(m_descending);
    m_sortBy->setCurrentIndex(section >= 0 && section < MonitorTableModel::kColumnCount ? section + 1 : 0);
    m_descending->setChecked(order == Qt::DescendingOrder);
    m_descending->setEnabled(m_sortBy->currentIndex() > 0);
}

void MonitorPage::SetSignals(SignalsController* signalSource)
{
    if (m_signals)
        disconnect(m_signals, nullptr, this, nullptr);
    m_signals = signalSource;
    m_signalsTable->setModel(signalSource ? signalSource->LatestModel() : nullptr);
    if (signalSource) {
        connect(signalSource, &SignalsController::databasesChanged, this, &MonitorPage::UpdateSignalsPane);
        // New messages bring new names: the columns grow to them (values change in place and keep
        // the width they have).
        QAbstractItemModel* latest = signalSource->LatestModel();
        const auto fit = [this] {
            if (m_signalsTable->isVisible())
                m_signalsTable->resizeColumnsToContents();
        };
        connect(latest, &QAbstractItemModel::rowsInserted, m_signalsTable, fit);
        connect(latest, &QAbstractItemModel::modelReset, m_signalsTable, fit);
    }
    UpdateSignalsPane();
}

void MonitorPage::UpdateSignalsPane()
{
    if (!m_signals) {
        m_signalsPane->hide();
        return;
    }
    const bool loaded = !m_signals->Signals().Empty();
    m_signalsHint->setVisible(!loaded);
    m_signalsTable->setVisible(loaded);
    m_signalsPane->show();
    // The hint takes a line; the table two fifths of the room, until the user drags the splitter.
    const int hintHeight = m_signalsHint->sizeHint().height();
    m_signalsPane->setMaximumHeight(loaded ? QWIDGETSIZE_MAX : hintHeight);
    const int total = std::max(m_splitter->height() - m_splitter->handleWidth(), 2 * hintHeight);
    const int pane = loaded ? total * 2 / 5 : hintHeight;
    m_splitter->setSizes({total - pane, pane});
    if (loaded) {
        m_signals->Refresh();
        m_signalsTable->resizeColumnsToContents();
    }
}

void MonitorPage::LayoutControls(int cx, int cy)
{
    if (!m_splitter)
        return;
    // Clear at the right edge, Sort by and Descending left of it, the strip's columns spread evenly
    // over the rest, each keeping its label and figure together.
    const int left = m_stripLabels[0]->x();
    const int right = std::max(cx - left, m_templateRight);
    m_clear->move(right - m_clear->width(), m_clear->y());
    const int sortX = m_clear->x() - 2 * left - m_sortBy->width();
    m_sortBy->move(sortX, m_sortBy->y());
    m_descending->move(sortX, std::max(m_descending->y(), m_sortBy->geometry().bottom() + 2));
    m_sortLabel->move(sortX - left / 2 - m_sortLabel->width(), m_sortLabel->y());
    int columnWidth = 0; // a column's label and figure, from the label's left edge
    for (size_t f = 0; f < m_strip.size(); ++f)
        columnWidth = std::max(columnWidth, m_strip[f]->geometry().right() + 1 - m_stripLabels[f]->x() + left);
    const int spread = (m_sortLabel->x() - left - columnWidth) / 2;
    const int step = std::max(m_stripStep, spread);
    for (size_t f = 0; f < m_strip.size(); ++f) {
        QLabel* label = m_stripLabels[f];
        QLineEdit* edit = m_strip[f];
        const int x = left + static_cast<int>(f % 3) * step;
        const int offset = edit->x() - label->x();
        label->move(x, label->y());
        edit->move(x + offset, edit->y());
    }
    int top = m_splitter->y();
    for (const QWidget* w :
         {static_cast<QWidget*>(m_clear), static_cast<QWidget*>(m_descending), static_cast<QWidget*>(m_strip[3])})
        top = std::max(top, w->geometry().bottom() + 1 + left);
    const int height = std::max(m_table->fontMetrics().height() * 8, cy - m_pageMargin - top);
    m_splitter->setGeometry(left, top, right - left, height);
}

int64_t MonitorPage::TraceNowMs()
{
    if (!m_monitor.HasFrames()) {
        m_haveLatest = false;
        return 0;
    }
    if (!m_haveLatest || m_monitor.LatestMs() != m_latestMs) {
        m_latestMs = m_monitor.LatestMs();
        m_haveLatest = true;
        m_sinceLatest.start();
    }
    return m_latestMs + m_sinceLatest.elapsed();
}

void MonitorPage::Refresh(int64_t nowMs)
{
    // A sorted table moves its rows on a refresh: the selected row goes with them (the model keeps
    // it), and a row the reader could see stays in sight.
    const QModelIndex current = m_table->currentIndex();
    const QRect viewport = m_table->viewport()->rect();
    const bool currentShown = current.isValid() && viewport.intersects(m_table->visualRect(current));
    m_model->Refresh(nowMs, BitRateOfText(m_bitRate), m_dataBitsPerSecond);
    FitDataCells();
    if (currentShown) {
        const QModelIndex moved = m_table->currentIndex();
        if (moved.isValid() && !viewport.contains(m_table->visualRect(moved))) {
            const int across = m_table->horizontalScrollBar()->value();
            m_table->scrollTo(moved, QAbstractItemView::EnsureVisible);
            m_table->horizontalScrollBar()->setValue(across);
        }
    }
    const MonitorStrip& strip = m_model->Strip();
    for (int f = 0; f < static_cast<int>(StripField::kCount); ++f) {
        const QString text = QString::fromStdString(StripFieldText(strip, static_cast<StripField>(f)));
        if (m_strip[static_cast<size_t>(f)]->text() != text)
            m_strip[static_cast<size_t>(f)]->setText(text);
    }
    if (m_signals && !m_signals->Signals().Empty())
        m_signals->Refresh();
}

void MonitorPage::OnClear()
{
    m_monitor.Clear();
    m_haveLatest = false;
    Refresh(0);
}

void MonitorPage::showEvent(QShowEvent* event)
{
    PageBase::showEvent(event);
    Refresh(TraceNowMs());
    m_timerRefresh.start();
}

void MonitorPage::hideEvent(QHideEvent* event)
{
    m_timerRefresh.stop();
    PageBase::hideEvent(event);
}

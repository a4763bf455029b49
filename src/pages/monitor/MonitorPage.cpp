#include "pages/monitor/MonitorPage.h"

#include "controls/PageBuilder.h"
#include "pages/monitor/MonitorTableModel.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace {

// The page's template, in dialog units: the strip in two rows of three figures, Clear at its right,
// the table below.
constexpr int kStripLabelWidth = 50;
constexpr int kStripEditWidth = 45;
constexpr int kStripColumnStep = 106;
constexpr QRect kClearDlu{446, 2, 60, 20};
constexpr QRect kTableDlu{5, 32, 501, 213};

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
        build.Label(caption.constData(), {x, y + 2, kStripLabelWidth, 8});
        QLineEdit* edit = build.ReadOnlyEdit(name, {x + kStripLabelWidth + 1, y, kStripEditWidth, 12});
        edit->setAlignment(Qt::AlignRight);
        m_strip[static_cast<size_t>(f)] = edit;
    }
    m_clear = build.Button("Clear", kClearDlu, this, &MonitorPage::OnClear, "MonitorClear");
    m_clear->setAutoDefault(false);

    m_model = new MonitorTableModel(m_monitor, this);
    m_table = build.Place(new QTableView(this), kTableDlu);
    m_table->setObjectName(QStringLiteral("MonitorTable"));
    m_table->setAccessibleName(QStringLiteral("Monitor"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    FitColumns();
    // The view sorts only when the user picks a column; the rows stay where they are in between.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);
    setTabOrder(m_clear, m_table);

    m_timerRefresh.setInterval(kRefreshIntervalMs);
    connect(&m_timerRefresh, &QTimer::timeout, this, [this] { Refresh(TraceNowMs()); });
    Refresh(0);
}

// Each column as wide as the widest text it can hold: an extended identifier, "Ext FD BRS", eight
// marked bytes in bold (a CAN FD frame's further bytes are cut short; its tool tip holds them all).
void MonitorPage::FitColumns()
{
    const QFontMetrics plain = m_table->fontMetrics();
    QFont boldFont = m_table->font();
    boldFont.setBold(true);
    boldFont.setUnderline(true);
    const QFontMetrics bold(boldFont);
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
    m_table->setColumnWidth(MonitorTableModel::kColData,
                            bold.horizontalAdvance(QStringLiteral("[00] [00] [00] [00] [00] [00] [00] [00]")) + pad);
}

void MonitorPage::LayoutControls(int /*cx*/, int cy)
{
    if (!m_table)
        return;
    m_table->resize(m_table->width(), std::max(m_table->fontMetrics().height() * 4, cy - m_pageMargin - m_table->y()));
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
    m_model->Refresh(nowMs, BitRateOfText(m_bitRate), m_dataBitsPerSecond);
    const MonitorStrip& strip = m_model->Strip();
    for (int f = 0; f < static_cast<int>(StripField::kCount); ++f) {
        const QString text = QString::fromStdString(StripFieldText(strip, static_cast<StripField>(f)));
        if (m_strip[static_cast<size_t>(f)]->text() != text)
            m_strip[static_cast<size_t>(f)]->setText(text);
    }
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

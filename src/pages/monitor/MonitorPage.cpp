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
        m_pStrip[static_cast<size_t>(f)] = edit;
    }
    m_pClear = build.Button("Clear", kClearDlu, this, &MonitorPage::OnClear, "MonitorClear");
    m_pClear->setAutoDefault(false);

    m_pModel = new MonitorTableModel(m_monitor, this);
    m_pTable = build.Place(new QTableView(this), kTableDlu);
    m_pTable->setObjectName(QStringLiteral("MonitorTable"));
    m_pTable->setAccessibleName(QStringLiteral("Monitor"));
    m_pTable->setModel(m_pModel);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->verticalHeader()->hide();
    m_pTable->verticalHeader()->setDefaultSectionSize(m_pTable->fontMetrics().height() + 4);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    FitColumns();
    // The view sorts only when the user picks a column; the rows stay where they are in between.
    m_pTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_pTable->setSortingEnabled(true);
    setTabOrder(m_pClear, m_pTable);

    m_timerRefresh.setInterval(kRefreshIntervalMs);
    connect(&m_timerRefresh, &QTimer::timeout, this, [this] { Refresh(TraceNowMs()); });
    Refresh(0);
}

// Each column as wide as the widest text it can hold: an extended identifier, "Std RTR", eight marked
// bytes in bold.
void MonitorPage::FitColumns()
{
    const QFontMetrics plain = m_pTable->fontMetrics();
    QFont boldFont = m_pTable->font();
    boldFont.setBold(true);
    boldFont.setUnderline(true);
    const QFontMetrics bold(boldFont);
    const int pad = plain.horizontalAdvance(QStringLiteral("MM"));
    const QString widest[MonitorTableModel::kColumnCount] = {QStringLiteral("18DAF110"),
                                                             QStringLiteral("Std RTR"),
                                                             QStringLiteral("OUT"),
                                                             QStringLiteral("DLC"),
                                                             QString(),
                                                             QStringLiteral("0000000000"),
                                                             QStringLiteral("Cycle(ms)"),
                                                             QStringLiteral("0000000000")};
    for (int c = 0; c < MonitorTableModel::kColumnCount; ++c)
        m_pTable->setColumnWidth(c, plain.horizontalAdvance(widest[c]) + pad);
    m_pTable->setColumnWidth(MonitorTableModel::kColData,
                             bold.horizontalAdvance(QStringLiteral("[00] [00] [00] [00] [00] [00] [00] [00]")) + pad);
}

void MonitorPage::LayoutControls(int /*cx*/, int cy)
{
    if (!m_pTable)
        return;
    m_pTable->resize(m_pTable->width(),
                     std::max(m_pTable->fontMetrics().height() * 4, cy - m_nPageMargin - m_pTable->y()));
}

int64_t MonitorPage::TraceNowMs()
{
    if (!m_monitor.HasFrames()) {
        m_bHaveLatest = false;
        return 0;
    }
    if (!m_bHaveLatest || m_monitor.LatestMs() != m_nLatestMs) {
        m_nLatestMs = m_monitor.LatestMs();
        m_bHaveLatest = true;
        m_sinceLatest.start();
    }
    return m_nLatestMs + m_sinceLatest.elapsed();
}

void MonitorPage::Refresh(int64_t nowMs)
{
    m_pModel->Refresh(nowMs, BitRateOfText(m_strBitRate));
    const MonitorStrip& strip = m_pModel->Strip();
    for (int f = 0; f < static_cast<int>(StripField::kCount); ++f) {
        const QString text = QString::fromStdString(StripFieldText(strip, static_cast<StripField>(f)));
        if (m_pStrip[static_cast<size_t>(f)]->text() != text)
            m_pStrip[static_cast<size_t>(f)]->setText(text);
    }
}

void MonitorPage::OnClear()
{
    m_monitor.Clear();
    m_bHaveLatest = false;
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

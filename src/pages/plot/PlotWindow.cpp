#include "PlotWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Colours that stay apart on a light background, in order of choice.
QColor TraceColor(size_t index)
{
    static const QColor kColors[] = {QColor(0x1F, 0x77, 0xB4), QColor(0xD6, 0x27, 0x28), QColor(0x2C, 0xA0, 0x2C),
                                     QColor(0x94, 0x67, 0xBD), QColor(0xFF, 0x7F, 0x0E), QColor(0x8C, 0x56, 0x4B),
                                     QColor(0xE3, 0x77, 0xC2), QColor(0x17, 0xBE, 0xCF)};
    return kColors[index % (sizeof kColors / sizeof kColors[0])];
}

} // namespace

PlotWindow::PlotWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Signal plot"));
    setAccessibleName(QStringLiteral("Signal plot"));

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search signals"));
    m_search->setAccessibleName(QStringLiteral("Search signals"));
    m_search->setClearButtonEnabled(true);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Signals"));
    m_lanes = new QCheckBox(QStringLiteral("One lane per signal"), this);
    m_lanes->setChecked(true);
    m_follow = new QCheckBox(QStringLiteral("Follow live data"), this);
    m_fit = new QPushButton(QStringLiteral("Fit all"), this);
    m_plot = new PlotWidget(this);
    m_readout = new QLabel(m_plot->CursorReadout(), this);
    m_readout->setAccessibleName(QStringLiteral("Cursor values"));
    m_readout->setWordWrap(true);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(m_search);
    sideLayout->addWidget(m_list, 1);
    sideLayout->addWidget(m_lanes);
    sideLayout->addWidget(m_follow);
    sideLayout->addWidget(m_fit);
    auto* main = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(m_plot, 1);
    mainLayout->addWidget(m_readout);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(side);
    splitter->addWidget(main);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(splitter);
    resize(900, 520);

    connect(m_search, &QLineEdit::textChanged, this, &PlotWindow::Filter);
    connect(m_list, &QListWidget::itemChanged, this, [this] {
        if (m_rebuilding)
            return;
        RebuildTraces();
        emit chosenChanged(ChosenKeys());
    });
    connect(m_lanes, &QCheckBox::toggled, m_plot, &PlotWidget::SetLanes);
    connect(m_follow, &QCheckBox::toggled, m_plot, &PlotWidget::SetFollow);
    connect(m_fit, &QPushButton::clicked, m_plot, &PlotWidget::FitAll);
    connect(m_plot, &PlotWidget::cursorMoved, m_readout, &QLabel::setText);
}

void PlotWindow::SetSignals(std::vector<PlotSignalInfo> signalInfos)
{
    const QStringList chosen = ChosenKeys();
    const QSet<QString> keep(chosen.begin(), chosen.end());
    m_signals = std::move(signalInfos);
    m_rebuilding = true;
    m_list->clear();
    for (const PlotSignalInfo& info : m_signals) {
        auto* item = new QListWidgetItem(
            info.unit.isEmpty() ? info.name : info.name + QStringLiteral(" [") + info.unit + ']', m_list);
        item->setData(Qt::UserRole, info.key);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(keep.contains(info.key) ? Qt::Checked : Qt::Unchecked);
    }
    m_rebuilding = false;
    Filter(m_search->text());
    RebuildTraces();
    if (ChosenKeys() != chosen)
        emit chosenChanged(ChosenKeys());
}

void PlotWindow::SetSeriesProvider(SeriesProvider provider)
{
    m_provider = std::move(provider);
    RebuildTraces();
}

void PlotWindow::DataChanged()
{
    m_plot->DataChanged();
}

QStringList PlotWindow::ChosenKeys() const
{
    QStringList keys;
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->checkState() == Qt::Checked)
            keys << m_list->item(row)->data(Qt::UserRole).toString();
    return keys;
}

void PlotWindow::Choose(const QString& key, bool chosen)
{
    for (int row = 0; row < m_list->count(); ++row)
        if (m_list->item(row)->data(Qt::UserRole).toString() == key)
            m_list->item(row)->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
}

void PlotWindow::Filter(const QString& text)
{
    const QString needle = text.trimmed();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        item->setHidden(!needle.isEmpty() && !item->text().contains(needle, Qt::CaseInsensitive));
    }
}

void PlotWindow::RebuildTraces()
{
    const bool first = m_plot->Traces().empty();
    std::vector<PlotTrace> traces;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->checkState() != Qt::Checked)
            continue;
        const QString key = item->data(Qt::UserRole).toString();
        const auto info = std::find_if(m_signals.begin(), m_signals.end(), [&](const auto& s) { return s.key == key; });
        PlotTrace trace;
        trace.name = info != m_signals.end() ? info->name : key;
        trace.unit = info != m_signals.end() ? info->unit : QString();
        trace.series = m_provider ? m_provider(key) : nullptr;
        trace.color = TraceColor(traces.size());
        traces.push_back(std::move(trace));
    }
    m_plot->SetTraces(std::move(traces));
    // The first signals chosen are shown whole; later ones join the view as it is.
    if (first && !m_plot->Traces().empty())
        m_plot->FitAll();
    m_readout->setText(m_plot->CursorReadout());
}

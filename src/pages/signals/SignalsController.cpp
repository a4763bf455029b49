#include "SignalsController.h"

#include "controls/QtMessageBox.h"
#include "trace/TraceLog.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSaveFile>
#include <QSettings>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int kRecentCount = 8;
constexpr int kWarningsShown = 12;
const char* const kRecentKey = "signals/recentDbc";

QString NameOf(const SignalRef& ref)
{
    return QString::fromStdString(ref.message->name + '.' + ref.message->signalList[ref.signal].name);
}

} // namespace

SignalsController::SignalsController(const TraceLog& log, QWidget* parentWindow)
    : QObject(parentWindow), m_log(log), m_parentWindow(parentWindow), m_feed(m_signals)
{
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &SignalsController::Refresh);
}

SignalsController::~SignalsController()
{
    delete m_details;
    delete m_plot;
}

void SignalsController::AddMenu(QMenu& menu)
{
    QMenu* signalsMenu = menu.addMenu(QStringLiteral("Signals"));
    signalsMenu->setAccessibleName(signalsMenu->title());
    // Each entry acts once the popup is gone: a file dialog must not open under a closing menu.
    auto later = [this](auto work) { return [this, work] { QTimer::singleShot(0, this, work); }; };
    connect(signalsMenu->addAction(QStringLiteral("Load DBC...")), &QAction::triggered, this, later([this] {
                const QString path = Choose(false);
                if (!path.isEmpty())
                    Load(path);
            }));
    QMenu* recent = signalsMenu->addMenu(QStringLiteral("Recent DBC files"));
    recent->setAccessibleName(recent->title());
    const QStringList files = RecentFiles();
    recent->setEnabled(!files.isEmpty());
    for (const QString& file : files)
        connect(recent->addAction(file), &QAction::triggered, this, later([this, file] { Load(file); }));
    QAction* unload = signalsMenu->addAction(QStringLiteral("Unload DBC files"));
    unload->setEnabled(!m_signals.Empty());
    connect(unload, &QAction::triggered, this, later([this] { UnloadAll(); }));
    signalsMenu->addSeparator();
    QAction* details = signalsMenu->addAction(QStringLiteral("Decoded signals..."));
    QAction* plot = signalsMenu->addAction(QStringLiteral("Plot signals..."));
    QAction* exportCsv = signalsMenu->addAction(QStringLiteral("Export decoded signals (.csv)..."));
    for (QAction* action : {details, plot, exportCsv})
        action->setEnabled(!m_signals.Empty());
    connect(details, &QAction::triggered, this, later([this] {
                QWidget* window = DetailsWindow();
                window->show();
                window->raise();
                window->activateWindow();
            }));
    connect(plot, &QAction::triggered, this, later([this] {
                PlotWindow* window = Plot();
                window->show();
                window->raise();
                window->activateWindow();
            }));
    connect(exportCsv, &QAction::triggered, this, later([this] {
                const QString path = Choose(true);
                if (!path.isEmpty())
                    ExportCsv(path);
            }));
}

QString SignalsController::Choose(bool save)
{
    if (m_chooser)
        return m_chooser(save);
    QFileDialog dialog(m_parentWindow);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(save ? QStringLiteral("csv") : QStringLiteral("dbc"));
    dialog.setNameFilter(save ? QStringLiteral("CSV files(*.csv)") : QStringLiteral("DBC files(*.dbc *.DBC)"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().constFirst();
    return {};
}

bool SignalsController::Load(const QString& path)
{
    std::vector<std::string> warnings;
    const Status loaded = m_signals.Load(QFile::encodeName(path).toStdString(), warnings);
    if (!loaded) {
        ShowMessageBox(m_parentWindow,
                       QStringLiteral("The DBC file was not loaded: %1").arg(QString::fromLocal8Bit(loaded.Reason())),
                       QMessageBox::Warning);
        return false;
    }
    Remember(path);
    if (!warnings.empty()) {
        QStringList lines;
        for (size_t i = 0; i < warnings.size() && i < static_cast<size_t>(kWarningsShown); ++i)
            lines << QString::fromLocal8Bit(warnings[i]);
        if (warnings.size() > static_cast<size_t>(kWarningsShown))
            lines << QStringLiteral("... and %1 more").arg(warnings.size() - kWarningsShown);
        ShowMessageBox(m_parentWindow,
                       QStringLiteral("%1 was loaded with %2 warning(s):\n%3")
                           .arg(QFileInfo(path).fileName())
                           .arg(warnings.size())
                           .arg(lines.join(QLatin1Char('\n'))),
                       QMessageBox::Warning);
    }
    m_feed.Reset();
    UpdatePlotSignals();
    Refresh();
    ShowRow(m_shownRow);
    m_timer.start();
    emit databasesChanged();
    return true;
}

void SignalsController::UnloadAll()
{
    m_signals.UnloadAll();
    m_timer.stop();
    m_plotSignals.clear();
    m_feed.Advance(m_log); // lets go of the old databases' messages
    m_latestModel.ShowLatest({}, 0);
    m_frameModel.ShowFrame(nullptr, {});
    if (m_plot) {
        m_plot->SetSignals({});
        m_plot->DataChanged();
    }
    if (m_detailsTitle)
        m_detailsTitle->setText(QStringLiteral("No DBC file is loaded"));
    emit databasesChanged();
}

QStringList SignalsController::RecentFiles() const
{
    return QSettings().value(QString::fromLatin1(kRecentKey)).toStringList();
}

void SignalsController::Remember(const QString& path)
{
    QStringList files = RecentFiles();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    files.removeAll(absolute);
    files.prepend(absolute);
    while (files.size() > kRecentCount)
        files.removeLast();
    QSettings().setValue(QString::fromLatin1(kRecentKey), files);
}

QString SignalsController::MessageName(size_t row) const
{
    if (m_signals.Empty())
        return {};
    CanFrame frame;
    int64_t ms = 0;
    if (!TraceSignals::RowFrame(m_log, row, frame, ms))
        return {};
    const MessageDefinition* message = m_signals.Find(frame);
    return message ? QString::fromStdString(message->name) : QString();
}

void SignalsController::ShowRow(int row)
{
    m_shownRow = row;
    CanFrame frame;
    int64_t ms = 0;
    const MessageDefinition* message = nullptr;
    if (row >= 0 && static_cast<size_t>(row) < m_log.RowCount() &&
        TraceSignals::RowFrame(m_log, static_cast<size_t>(row), frame, ms))
        message = m_signals.Decode(frame, m_scratch);
    m_frameModel.ShowFrame(message, m_scratch);
    if (!m_detailsTitle)
        return;
    if (m_signals.Empty())
        m_detailsTitle->setText(QStringLiteral("No DBC file is loaded"));
    else if (row < 0)
        m_detailsTitle->setText(QStringLiteral("Select a frame in the trace"));
    else if (!message)
        m_detailsTitle->setText(QStringLiteral("Row %1: no loaded DBC file knows this frame").arg(row + 1));
    else
        m_detailsTitle->setText(
            QStringLiteral("Row %1: %2 (%3, %4 of %5 bytes)")
                .arg(row + 1)
                .arg(QString::fromStdString(message->name),
                     QString::number(frame.id, 16).toUpper().rightJustified(frame.Extended() ? 8 : 3, QLatin1Char('0')))
                .arg(frame.size)
                .arg(message->size));
    m_detailsTitle->setAccessibleName(m_detailsTitle->text());
}

void SignalsController::Refresh()
{
    // The last row is whole unless a time stamp opened it for a frame still to come.
    m_feed.Advance(m_log, !m_log.m_rowPending);
    m_latestModel.ShowLatest(m_feed.Latest(), m_log.Monitor().LatestMs());
    if (m_plot && m_plot->isVisible())
        m_plot->DataChanged();
}

QWidget* SignalsController::DetailsWindow()
{
    if (m_details)
        return m_details;
    auto* window = new QWidget(m_parentWindow, Qt::Tool);
    window->setWindowTitle(QStringLiteral("Decoded signals"));
    window->setAccessibleName(window->windowTitle());
    m_detailsTitle = new QLabel(window);
    m_detailsTitle->setWordWrap(true);
    m_detailsTable = new QTableView(window);
    m_detailsTable->setModel(&m_frameModel);
    m_detailsTable->setAccessibleName(QStringLiteral("Decoded signals of the selected frame"));
    m_detailsTable->horizontalHeader()->setStretchLastSection(true);
    m_detailsTable->verticalHeader()->hide();
    m_detailsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(m_detailsTitle);
    layout->addWidget(m_detailsTable, 1);
    window->resize(520, 320);
    m_details = window;
    ShowRow(m_shownRow);
    return window;
}

PlotWindow* SignalsController::Plot()
{
    if (m_plot)
        return m_plot;
    m_plot = new PlotWindow(m_parentWindow);
    m_plot->setWindowFlag(Qt::Window);
    m_plot->SetSeriesProvider([this](const QString& key) -> const PlotSeries* {
        bool ok = false;
        const size_t i = key.toULongLong(&ok);
        return ok && i < m_plotSignals.size() ? m_feed.Series(m_plotSignals[i]) : nullptr;
    });
    connect(m_plot, &PlotWindow::chosenChanged, this, &SignalsController::PlotChosen);
    UpdatePlotSignals();
    return m_plot;
}

void SignalsController::UpdatePlotSignals()
{
    m_plotSignals = m_signals.AllSignals();
    if (!m_plot)
        return;
    std::vector<PlotSignalInfo> infos;
    for (size_t i = 0; i < m_plotSignals.size(); ++i)
        infos.push_back({QString::number(i), NameOf(m_plotSignals[i]),
                         QString::fromStdString(m_plotSignals[i].message->signalList[m_plotSignals[i].signal].unit)});
    m_plot->SetSignals(std::move(infos));
}

void SignalsController::PlotChosen(const QStringList& keys)
{
    std::vector<SignalRef> chosen;
    for (const QString& key : keys) {
        bool ok = false;
        const size_t i = key.toULongLong(&ok);
        if (ok && i < m_plotSignals.size())
            chosen.push_back(m_plotSignals[i]);
    }
    m_feed.SetPlotted(chosen);
    // An opened capture is whole: its last row is read too.
    m_feed.Advance(m_log, true);
    // The window asked for the series before the feed made them.
    m_plot->SeriesChanged();
    m_plot->Plot()->FitAll();
}

bool SignalsController::ExportCsv(const QString& path)
{
    std::string text;
    SignalCsvWriter writer(m_signals);
    SignalCsvWriter::AppendHeader(text);
    writer.AppendRows(m_log, 0, m_log.RowCount(), text);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        ShowMessageBox(
            m_parentWindow,
            QStringLiteral("The decoded signals could not be exported to %1: %2").arg(path, file.errorString()),
            QMessageBox::Warning);
        return false;
    }
    return true;
}

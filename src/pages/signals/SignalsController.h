#pragma once
// Signals in the window: the DBC files loaded (several at once, with a list of recent ones), the
// decoded signals of the row selected in the trace, each known message's latest values for the Monitor
// page, the plot window, and the decoded signals of the whole trace as CSV. Its entries sit in the
// trace's popup menu under "Signals". It reads the trace; it never changes it.
//
// On the GUI thread. Refresh runs on a timer of its own while something shows signals.

#include "pages/plot/PlotWindow.h"
#include "pages/signals/SignalTableModels.h"
#include "tracesignals/TraceSignals.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QTableView;
class QWidget;
class TraceLog;

class SignalsController : public QObject
{
    Q_OBJECT

public:
    // parentWindow: the message boxes' and the windows' parent.
    SignalsController(const TraceLog& log, QWidget* parentWindow);
    ~SignalsController() override;

    // Adds the "Signals" submenu to the trace's popup menu.
    void AddMenu(QMenu& menu);

    // Loads a DBC file after the others; says why when it cannot, and what it warns about.
    bool Load(const QString& path);
    void UnloadAll();
    QStringList RecentFiles() const;

    // The trace's selected row changed (-1: none): the decoded signals window follows it.
    void ShowRow(int row);
    // "EngineData", the message name of a trace row's frame, empty when no database knows it.
    QString MessageName(size_t row) const;

    // Reads the rows that came since the last call; updates the latest values and the plot.
    void Refresh();

    const TraceSignals& Signals() const { return m_signals; }
    DecodedSignalsModel* LatestModel() { return &m_latestModel; }
    DecodedSignalsModel* FrameModel() { return &m_frameModel; }
    QWidget* DetailsWindow();
    PlotWindow* Plot();
    // Writes the decoded signals of every row to the file; false, said in a message box, on failure.
    bool ExportCsv(const QString& path);

    // Tests answer the file dialogs here; an empty hook shows the dialog.
    void SetFileChooser(std::function<QString(bool save)> chooser) { m_chooser = std::move(chooser); }

signals:
    // Databases were loaded or unloaded: the trace's message names changed.
    void databasesChanged();

private:
    QString Choose(bool save);
    void Remember(const QString& path);
    void UpdatePlotSignals();
    void PlotChosen(const QStringList& keys);

    const TraceLog& m_log;
    QWidget* m_parentWindow;
    TraceSignals m_signals;
    TraceSignalFeed m_feed;
    DecodedSignalsModel m_latestModel{true};
    DecodedSignalsModel m_frameModel{false};
    std::vector<SignalRef> m_plotSignals; // the plot's keys are indices into it
    QPointer<QWidget> m_details;
    QLabel* m_detailsTitle = nullptr;
    QTableView* m_detailsTable = nullptr;
    QPointer<PlotWindow> m_plot;
    QTimer m_timer;
    int m_shownRow = -1;
    std::vector<DecodedSignal> m_scratch;
    std::function<QString(bool)> m_chooser;
};

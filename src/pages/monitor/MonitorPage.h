#pragma once
// The Monitor page: one row per identifier, frame kind and direction over the trace's counters, with
// the strip of the last second's figures above it and a Clear that starts the counting again; below
// the table, in a splitter, the latest decoded signals of every message the loaded DBC files know.
// While the page is shown a 10 Hz timer takes a snapshot; the trace's receive path only ever updates
// the counters, so the page costs the trace nothing per frame. GUI thread.

#include "controls/PageBase.h"
#include "monitor/BusMonitor.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <array>
#include <string>

class MonitorTableModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class SignalsController;

class MonitorPage : public PageBase
{
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 100;

    explicit MonitorPage(BusMonitor& monitor, QWidget* parent = nullptr);

    void LayoutControls(int cx, int cy) override;

    // The BitRate list's text ("125K"), which the bus load is reckoned at; set by the main window.
    void SetBitRate(const std::wstring& text) { m_bitRate = text; }
    // A CAN FD link's data phase bit rate (LinkState::dataBitsPerSecond), which the data phases of
    // frames with BRS are reckoned at; 0 for a classic link. Set by the main window.
    void SetDataBitsPerSecond(uint32_t bitsPerSecond) { m_dataBitsPerSecond = bitsPerSecond; }
    // The window's DBC files: the signals table shows their latest values, refreshed with the page,
    // or a hint while none is loaded. Without one (nullptr) the table and the hint stay hidden.
    void SetSignals(SignalsController* signalSource);
    // Publishes the counters as of the trace time nowMs, at the bit rate of the BitRate list and the
    // link's data bit rate, and the latest decoded signals.
    void Refresh(int64_t nowMs);
    void OnClear();
    // The trace's time now: the latest stamp, moved on by the time since it came.
    int64_t TraceNowMs();

    QTableView* Table() const { return m_table; }
    MonitorTableModel* Model() const { return m_model; }
    QPushButton* ClearButton() const { return m_clear; }
    QLineEdit* StripEdit(StripField field) const { return m_strip[static_cast<size_t>(field)]; }
    QComboBox* SortBox() const { return m_sortBy; }
    QCheckBox* DescendingBox() const { return m_descending; }
    QTableView* SignalsTable() const { return m_signalsTable; }
    QLabel* SignalsHint() const { return m_signalsHint; }
    QSplitter* Splitter() const { return m_splitter; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FitColumns();
    // Each row as tall as its data's lines; the Data column as wide as the longest line.
    void FitDataCells();
    void OnSortChosen();
    void OnSortIndicatorChanged(int section, Qt::SortOrder order);
    void UpdateSignalsPane();

    BusMonitor& m_monitor;
    MonitorTableModel* m_model = nullptr;
    QSplitter* m_splitter = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_sortLabel = nullptr;
    QComboBox* m_sortBy = nullptr;
    QCheckBox* m_descending = nullptr;
    std::array<QLabel*, static_cast<size_t>(StripField::kCount)> m_stripLabels{};
    std::array<QLineEdit*, static_cast<size_t>(StripField::kCount)> m_strip{};
    QWidget* m_signalsPane = nullptr;
    QLabel* m_signalsHint = nullptr;
    QTableView* m_signalsTable = nullptr;
    QPointer<SignalsController> m_signals;
    int m_templateRight = 0; // the template's right edge, in pixels: the page never lays out narrower
    int m_stripStep = 0;     // the template's step between the strip's columns, in pixels
    int m_dataLineBytes = 8; // the bytes the Data column is wide enough for
    QTimer m_timerRefresh;
    QElapsedTimer m_sinceLatest; // since the latest stamp was first seen
    int64_t m_latestMs = 0;
    bool m_haveLatest = false;
    std::wstring m_bitRate;
    uint32_t m_dataBitsPerSecond = 0;
};

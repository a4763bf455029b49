#pragma once
// The Monitor page: one row per identifier, frame kind and direction over the trace's counters, with
// the strip of the last second's figures above it and a Clear that starts the counting again. While
// the page is shown a 10 Hz timer takes a snapshot; the trace's receive path only ever updates the
// counters, so the page costs the trace nothing per frame. GUI thread.

#include "controls/PageBase.h"
#include "monitor/BusMonitor.h"

#include <QElapsedTimer>
#include <QTimer>

#include <array>
#include <string>

class MonitorTableModel;
class QLineEdit;
class QPushButton;
class QTableView;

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
    // Publishes the counters as of the trace time nowMs, at the bit rate of the BitRate list and the
    // link's data bit rate.
    void Refresh(int64_t nowMs);
    void OnClear();
    // The trace's time now: the latest stamp, moved on by the time since it came.
    int64_t TraceNowMs();

    QTableView* Table() const { return m_table; }
    MonitorTableModel* Model() const { return m_model; }
    QPushButton* ClearButton() const { return m_clear; }
    QLineEdit* StripEdit(StripField field) const { return m_strip[static_cast<size_t>(field)]; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void FitColumns();

    BusMonitor& m_monitor;
    MonitorTableModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_clear = nullptr;
    std::array<QLineEdit*, static_cast<size_t>(StripField::kCount)> m_strip{};
    QTimer m_timerRefresh;
    QElapsedTimer m_sinceLatest; // since the latest stamp was first seen
    int64_t m_latestMs = 0;
    bool m_haveLatest = false;
    std::wstring m_bitRate;
    uint32_t m_dataBitsPerSecond = 0;
};

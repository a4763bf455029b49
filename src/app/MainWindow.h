#pragma once
// The main window: connection controls, page buttons and the pages. It starts the worker,
// registers the bridge callbacks, and is the window side of both: every call from the worker or a
// bridge thread runs here, on the GUI thread, while the caller waits (SyncCallChannel). Closing it
// stops those threads before anything is destroyed.

#include "controls/SkinnedWindow.h"
#include "device/ChannelAdapters.h"
#include "device/ILinkWorkerHost.h"
#include "device/LinkRequests.h"
#include "device/ReceivePath.h"
#include "device/SyncCallChannel.h"

#include <array>
#include <memory>

class DeviceWatcher;
class LinkWorker;
class ImageButton;
class PageBase;
class TracePage;
class UserCommandPage;
class FilterPage;
class MonitorPage;
class SignalsController;
class QComboBox;
class QLabel;
class QPushButton;
class RecordingIndicator;

class MainWindow : public SkinnedWindow, public ILinkWorkerHost
{
    Q_OBJECT
public:
    static constexpr std::array<const char*, 4> kPageNames{"Trace", "User Command", "Acceptance Filter", "Monitor"};
    static constexpr int kPageCount = static_cast<int>(kPageNames.size());

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Worker notifications and bridge callbacks, on the GUI thread.
    void OnMachineState(const LinkState& state, bool busyChanged) override;
    void OnReadData(const std::wstring& text) override;
    void OnTraceText(const std::wstring& text) override;
    std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) override;
    void ShowMessage(const std::wstring& text) override;

    LinkWorker* Machine() const { return m_machine.get(); }
    // The port, bit rate, mode and data bit rate the lists have chosen: what Connect opens.
    const LinkSettings& LinkChoice() const { return m_linkChoice; }
    // What Connect opens: the choice, with no data bit rate for a port that is no CAN interface.
    LinkSettings ConnectChoice() const;
    TracePage* Trace() const { return m_tracePage; }
    UserCommandPage* UserCommands() const { return m_userCommandPage; }
    FilterPage* Filter() const { return m_filterPage; }
    MonitorPage* Monitor() const { return m_monitorPage; }
    SignalsController* Signals() const { return m_signals; }
    PageBase* Page(int index) const { return m_pages[static_cast<size_t>(index)]; }
    ImageButton* PageButton(int index) const { return m_pageButtons[static_cast<size_t>(index)]; }
    int PageIndex() const { return m_page; }
    QComboBox* ComList() const { return m_comList; }
    QComboBox* BitRateList() const { return m_bitRateList; }
    QComboBox* ModeList() const { return m_modeList; }
    // A CAN interface's data phase bit rate ("Off" first: classic CAN); shown while the COM list's
    // port is a CAN interface.
    QComboBox* DataBitRateList() const { return m_dataBitRateList; }
    QPushButton* ConnectButton() const { return m_connect; }

    void SelectPage(int index);
    void OnPageButton(int index);
    void OnConnect();
    void RefreshComList();
    void OnComSelChange();
    // A device came or went: the COM list is rebuilt when the path names the bridge's USB ids.
    void OnDeviceChanged(const QString& path, bool arrival);
    void ShowAbout();

    // Stops the worker and the bridge's threads; after it no other thread calls into the window.
    void StopThreads();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void CreateControls();
    void LayoutPages();
    void ConnectSignals();
    void RefreshPages();
    void ShowDataBitRate();

    SyncCallChannel m_channel;
    ChannelWorkerHost m_machineHost{m_channel, *this};
    ChannelReceiveSink m_receiveSink{m_channel};
    std::unique_ptr<LinkWorker> m_machine;
    LinkSettings m_linkChoice;

    TracePage* m_tracePage = nullptr;
    UserCommandPage* m_userCommandPage = nullptr;
    FilterPage* m_filterPage = nullptr;
    MonitorPage* m_monitorPage = nullptr;
    SignalsController* m_signals = nullptr;
    std::array<PageBase*, kPageNames.size()> m_pages{};
    std::array<ImageButton*, kPageNames.size()> m_pageButtons{};
    QComboBox* m_comList = nullptr;
    QComboBox* m_bitRateList = nullptr;
    QComboBox* m_modeList = nullptr;
    QLabel* m_dataBitRateLabel = nullptr;
    QComboBox* m_dataBitRateList = nullptr;
    QPushButton* m_connect = nullptr;
    QWidget* m_frameLine = nullptr;
    RecordingIndicator* m_recordingLabel = nullptr; // a red dot and "Recording to <file>" while recording
    DeviceWatcher* m_deviceMonitor = nullptr;
    int m_page = 0;
    bool m_threadsStopped = false;
};

#include "app/MainWindow.h"

#include "KestrelConfig.h"
#include "app/DeviceWatcher.h"
#include "command/CommandTable.h"
#include "controls/ImageButton.h"
#include "controls/PageBuilder.h"
#include "controls/PageTabList.h"
#include "controls/QtAppPaths.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "controls/RecordingIndicator.h"
#include "controls/TraceListView.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "device/Messages.h"
#include "device/PortList.h"
#include "device/qtcan/QtCanBackend.h"
#include "device/qtcan/QtPortSource.h"
#include "device/sim/SimBackend.h"
#include "pages/filter/FilterPage.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/signals/SignalsController.h"
#include "pages/trace/TracePage.h"
#include "pages/trace/TraceTableModel.h"
#include "pages/usercmd/UserCommandPage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr const char* kCaption = "QM5172-x USB to CAN Bus Demo AP";
// The Data BitRate list's first item: no data phase bit rate, a classic CAN link.
constexpr const char* kClassicDataBitRate = "Off";
constexpr QSize kClientDlu{601, 400};

QString Wide(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : SkinnedWindow(parent)
{
    // The port list offers the simulated bridge first.
    RegisterSimulatedBridge();
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString::fromLatin1(kCaption));
    setAccessibleName(QString::fromLatin1(kCaption));
    setFont(TemplateFont(QString::fromLatin1(kShellDialogFace), 8));
    CaptionMenu()->addSeparator();
    CaptionMenu()->addAction(QStringLiteral("&About KestrelBusTool..."), this, &MainWindow::ShowAbout);

    // Device arrival and removal keep the COM list current; without them the list is built once.
    m_deviceMonitor = new DeviceWatcher(this);
    connect(m_deviceMonitor, &DeviceWatcher::deviceChanged, this, &MainWindow::OnDeviceChanged, Qt::QueuedConnection);
    if (QString reason; !m_deviceMonitor->Start(&reason))
        ShowMessageBox(this, QString::fromWCharArray(kMsgDeviceNotification) + reason, QMessageBox::Warning);

    // The callbacks reach the trace through the channel, so they may come on any thread.
    m_channel.BindOwnerThread();
    m_channel.SetWakeup([this] {
        QMetaObject::invokeMethod(
            this, [this] { m_channel.Drain(); }, Qt::QueuedConnection);
    });
    // Received traffic comes a batch at a time, in order with the worker's calls.
    m_channel.SetReceivedHandler([this](ReceiveBatch& batch) {
        if (m_tracePage)
            m_tracePage->AppendReceived(batch);
    });
    SetReceiveBatchSink(&m_receiveSink);

    CreateControls();

    // Lists: bit rates and modes from the code tables, the first of each selected.
    for (const auto& row : kBitRateTable)
        m_bitRateList->addItem(QString::fromWCharArray(row.text));
    for (const auto& row : kModeTable)
        m_modeList->addItem(QString::fromWCharArray(row.text));
    m_bitRateList->setCurrentIndex(0);
    m_modeList->setCurrentIndex(0);
    PageBuilder::FitItems(m_bitRateList);
    PageBuilder::FitItems(m_modeList);
    // Off: classic CAN; a rate: the link opens with CAN FD and that data phase bit rate.
    m_dataBitRateList->addItem(QString::fromLatin1(kClassicDataBitRate));
    for (const wchar_t* rate : kDataBitRateTable)
        m_dataBitRateList->addItem(QString::fromWCharArray(rate));
    m_dataBitRateList->setCurrentIndex(0);
    m_dataBitRateList->setToolTip(QStringLiteral("Off: classic CAN. A rate: CAN FD, its data phase at that rate."));
    PageBuilder::FitItems(m_dataBitRateList);
    // The tool starts on the simulated bridge, so it works out of the box; the user picks a real
    // port from the list.
    m_linkChoice.port = QString::fromLatin1(kSimulatedPortName).toStdWString();
    RefreshComList();
    m_linkChoice.port = m_comList->currentText().toStdWString();
    m_linkChoice.mode = m_modeList->currentText().toStdWString();
    m_linkChoice.bitRate = m_bitRateList->currentText().toStdWString();
    m_monitorPage->SetBitRate(m_linkChoice.bitRate);
    connect(m_bitRateList, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        m_linkChoice.bitRate = text.toStdWString();
        m_monitorPage->SetBitRate(m_linkChoice.bitRate);
    });
    connect(m_modeList, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { m_linkChoice.mode = text.toStdWString(); });
    connect(m_comList, &QComboBox::currentTextChanged, this, [this] { OnComSelChange(); });
    connect(m_dataBitRateList, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_linkChoice.dataBitRate = index > 0 ? m_dataBitRateList->currentText().toStdWString() : std::wstring();
    });
    ShowDataBitRate();

    m_machine = std::make_unique<LinkWorker>(m_machineHost);
    m_machineHost.SetWorker(m_machine.get());
    m_tracePage->SetMachine(m_machine.get());
    m_filterPage->SetMachine(m_machine.get());
    m_userCommandPage->SetMachine(m_machine.get());
    SetCaption(windowTitle());
}

MainWindow::~MainWindow()
{
    StopThreads();
}

void MainWindow::CreateControls()
{
    PageBuilder build(this, contentsRect().topLeft());
    QLabel* comLabel = build.Label("COM:", {19, 13, 19, 8});
    m_comList = build.Combo("COM", {42, 11, 68, 12});
    QLabel* bitRateLabel = build.Label("BitRate:", {148, 13, 27, 8});
    m_bitRateList = build.Combo("BitRate", {179, 11, 68, 12});
    QLabel* modeLabel = build.Label("Mode:", {285, 13, 21, 8});
    m_modeList = build.Combo("Mode", {310, 11, 68, 12});
    comLabel->setBuddy(m_comList);
    bitRateLabel->setBuddy(m_bitRateList);
    modeLabel->setBuddy(m_modeList);
    m_connect = build.Button("Connect", {396, 7, 60, 20}, this, &MainWindow::OnConnect, "Connect");
    // A CAN interface's data phase bit rate, right of Connect where the row is free: shown only while
    // the port is a CAN interface, so the bridge's row is as it always was.
    m_dataBitRateLabel = build.Label("Data BitRate:", {466, 13, 45, 8});
    m_dataBitRateList = build.Combo("Data BitRate", {513, 11, 40, 12});
    m_dataBitRateLabel->setBuddy(m_dataBitRateList);

    m_frameLine = build.Place(new QWidget(this), {8, 64, 585, 1});
    m_frameLine->hide();

    m_tracePage = new TracePage(this);
    m_userCommandPage = new UserCommandPage(this);
    m_filterPage = new FilterPage(this);
    m_monitorPage = new MonitorPage(m_tracePage->Log().Monitor(), this);
    ConnectSignals();
    m_pages = {m_tracePage, m_userCommandPage, m_filterPage, m_monitorPage};

    // Page buttons in the order of their pages: Trace (1021), User Command (1022), Acceptance Filter
    // (1023), Monitor; the User Command button stays hidden, and Monitor takes the free place beside
    // Acceptance Filter.
    const int buttonX[kPageCount] = {17, 161, 89, 161};
    // The buttons sit in a tab list that covers them and nothing else, so they keep their places in
    // the window; screen readers hear tabs of one list, the shown page's tab selected.
    std::array<QRect, kPageNames.size()> buttonRects{};
    QRect tabsArea;
    for (size_t i = 0; i < kPageNames.size(); ++i) {
        buttonRects[i] = build.Rect({buttonX[i], 39, 59, 25});
        tabsArea |= buttonRects[i];
    }
    auto* pageTabs = new PageTabList(this);
    pageTabs->setGeometry(tabsArea);
    for (size_t i = 0; i < kPageNames.size(); ++i) {
        auto* b = new ImageButton(pageTabs);
        b->SetCaption(QString::fromLatin1(kPageNames[i]));
        b->setObjectName(QStringLiteral("PageButton%1").arg(i));
        b->SetDrawCaption(true);
        const QString normal = ImagePath(QStringLiteral("Normal.png"));
        b->SetImages(normal, normal, normal, QString());
        b->setGeometry(buttonRects[i].translated(-tabsArea.topLeft()));
        // The button of the page shown is the checked one (the selected tab); a click, Space, Enter
        // and a screen reader's Press all change the page through it.
        pageTabs->AddTab(b);
        connect(b, &QAbstractButton::toggled, this, [this, i](bool checked) {
            if (checked)
                OnPageButton(static_cast<int>(i));
        });
        m_pageButtons[i] = b;
    }
    m_pageButtons[1]->hide();

    // Beside the page buttons: whether the trace is being recorded, and to which file.
    m_recordingLabel = build.Place(new RecordingIndicator(this), {240, 47, 345, 10});
    m_recordingLabel->setObjectName(QStringLiteral("RecordingLabel"));
    connect(m_tracePage, &TracePage::recordingChanged, m_recordingLabel, &RecordingIndicator::SetPath);

    const QRect client = DluRect(font(), 0, 0, kClientDlu.width(), kClientDlu.height());
    const QMargins m = contentsMargins();
    resize(client.width() + m.left() + m.right(), client.height() + m.top() + m.bottom());
    LayoutPages();
    m_page = 0;
    SelectPage(0);
    RefreshPages();
}

void MainWindow::LayoutPages()
{
    if (!m_frameLine || !m_tracePage)
        return;
    QRect page = contentsRect();
    page.setTop(m_frameLine->geometry().bottom() + 1 + 2);
    for (PageBase* p : m_pages)
        p->setGeometry(page);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    SkinnedWindow::resizeEvent(event);
    LayoutPages();
}

void MainWindow::SelectPage(int index)
{
    m_page = index;
    for (int i = 0; i < kPageCount; ++i)
        m_pages[static_cast<size_t>(i)]->setVisible(i == index);
    for (int i = 0; i < kPageCount; ++i) {
        ImageButton* button = m_pageButtons[static_cast<size_t>(i)];
        const QString image = ImagePath(i == index ? QStringLiteral("Down.png") : QStringLiteral("Normal.png"));
        button->SetImages(image, image, image, QString());
        if (i == index && !button->isChecked()) {
            const QSignalBlocker blocker(button); // the page is being selected already
            button->setChecked(true);
        }
        button->repaint();
    }
}

void MainWindow::OnPageButton(int index)
{
    if (index == m_page)
        return;
    m_page = index;
    SelectPage(index);
}

void MainWindow::RefreshPages()
{
    for (PageBase* p : m_pages)
        p->RefreshState();
}

void MainWindow::RefreshComList()
{
    const std::wstring kept = m_linkChoice.port;
    const QSignalBlocker blocker(m_comList);
    m_comList->clear();
    const auto source = MakePortSource();
    const std::vector<std::wstring> names = ComListNames(EnumeratePorts(*source), source->EnumerateCanInterfaces());
    for (const auto& name : names)
        m_comList->addItem(QString::fromStdWString(name));
    m_comList->setCurrentIndex(ChoosePortSelection(names, kept));
    PageBuilder::FitItems(m_comList);
}

void MainWindow::OnDeviceChanged(const QString& path, bool /*arrival*/)
{
    // Arrival and removal alike: the list is rebuilt from what the ports are now.
    if (!MatchesBridgeIds(path.toUpper().toStdString()) && !IsNetworkDevicePath(path.toStdString()))
        return;
    RefreshComList();
    OnComSelChange();
}

void MainWindow::OnComSelChange()
{
    m_linkChoice.port = m_comList->currentText().toStdWString();
    ShowDataBitRate();
}

LinkSettings MainWindow::ConnectChoice() const
{
    LinkSettings link = m_linkChoice;
    // The bridge and the simulated bridge are classic CAN whatever the hidden list still says.
    if (!IsCanInterfaceName(QString::fromStdWString(link.port).toStdString()))
        link.dataBitRate.clear();
    return link;
}

void MainWindow::ShowDataBitRate()
{
    const bool can = IsCanInterfaceName(m_comList->currentText().toStdString());
    m_dataBitRateLabel->setVisible(can);
    m_dataBitRateList->setVisible(can);
}

void MainWindow::OnConnect()
{
    if (m_machine->Connected()) {
        m_machine->PostClose();
    } else if (m_linkChoice.port.empty()) {
        ShowMessageBox(this, QString::fromWCharArray(kMsgNoSerialPort));
    } else {
        m_machine->PostOpen({ConnectChoice(), m_filterPage->Settings()});
    }
}

void MainWindow::ShowAbout()
{
    QMessageBox::about(
        this, QStringLiteral("About KestrelBusTool"),
        QStringLiteral("KestrelBusTool\nVersion %1\nA desktop tool for the QM5172-x USB to CAN bus bridge.")
            .arg(QString::fromLatin1(kKestrelVersion)));
}

void MainWindow::OnMachineState(const LinkState& state, bool busyChanged)
{
    m_tracePage->SetLinkState(state);
    m_userCommandPage->SetLinkState(state);
    m_filterPage->SetLinkState(state);
    const bool connected = state.connected;
    m_comList->setEnabled(!connected);
    m_bitRateList->setEnabled(!connected);
    m_modeList->setEnabled(!connected);
    m_dataBitRateList->setEnabled(!connected);
    // The data phases of the frames the monitor counts run at the open link's data bit rate; after a
    // close its last frames still do.
    if (connected)
        m_monitorPage->SetDataBitsPerSecond(state.fd ? state.dataBitsPerSecond : 0);
    m_connect->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    m_connect->setAccessibleName(m_connect->text());
    RefreshPages();
    if (!busyChanged)
        m_tracePage->AddLinkStateRow(state);
    m_tracePage->RefreshState();
}

void MainWindow::OnReadData(const std::wstring& text)
{
    std::wstring copy = text;
    if (!m_tracePage->ParseIntoTrace(copy))
        ShowMessageBox(this, QString::fromWCharArray(kMsgParseReadData));
}

void MainWindow::OnTraceText(const std::wstring& text)
{
    m_tracePage->AppendTraceText(text);
}

std::optional<Command> MainWindow::OnParseCommand(const std::wstring& line, const Command& current, bool batch)
{
    return m_tracePage->ParseCommandLine(line, current, batch);
}

void MainWindow::ShowMessage(const std::wstring& text)
{
    ShowMessageBox(this, Wide(text));
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    // A press on empty space takes the focus from the field being edited, so it validates.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    SkinnedWindow::mousePressEvent(event);
}

void MainWindow::StopThreads()
{
    if (m_threadsStopped)
        return;
    m_threadsStopped = true;
    // Order matters: first nobody may wait on the GUI any more, then the threads end, then the
    // callbacks are unregistered (no bridge thread is left to call them).
    m_channel.Close();
    if (m_deviceMonitor)
        m_deviceMonitor->Stop();
    if (m_machine)
        m_machine->Quit();
    // A channel left open keeps the bridge sending frames at a line nobody reads; the next program
    // would find them waiting. Bounded by the backend's answer time-out.
    if (m_machine && m_machine->Connected())
        ZXCAN_CloseCanDevice();
    ShutdownBridge();
    SetReceiveBatchSink(nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    StopThreads();
    SkinnedWindow::closeEvent(event);
}

void MainWindow::ConnectSignals()
{
    // DBC files, loaded from the trace's popup menu, name the trace's frames and decode the selected
    // one; the Monitor page and the plot read the same databases.
    m_signals = new SignalsController(m_tracePage->Log(), this);
    m_monitorPage->SetSignals(m_signals);
    m_tracePage->List()->SetMenuExtension([this](QMenu& menu) { m_signals->AddMenu(menu); });
    connect(m_tracePage->List()->selectionModel(), &QItemSelectionModel::currentRowChanged, m_signals,
            [this](const QModelIndex& current) { m_signals->ShowRow(current.isValid() ? current.row() : -1); });
    connect(m_signals, &SignalsController::databasesChanged, this, [this] {
        if (m_signals->Signals().Empty()) {
            m_tracePage->Model()->SetMessageNamer({});
            m_tracePage->SetIdNameWidth(0);
            return;
        }
        m_tracePage->Model()->SetMessageNamer([this](size_t row) { return m_signals->MessageName(row); });
        // Room for the longest name, within reason: a longer one is elided, its tip shows the cell.
        const QFontMetrics metrics(m_tracePage->List()->font());
        int widest = 0;
        for (const auto& database : m_signals->Signals().Set().Databases())
            for (const MessageDefinition& message : database->Messages())
                widest = std::max(widest,
                                  metrics.horizontalAdvance(QLatin1Char(' ') + QString::fromStdString(message.name)));
        m_tracePage->SetIdNameWidth(std::min(widest, metrics.horizontalAdvance(QLatin1Char('M')) * 16));
    });
}

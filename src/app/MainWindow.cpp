#include "app/MainWindow.h"

#include "KestrelConfig.h"
#include "app/DeviceWatcher.h"
#include "command/CommandTable.h"
#include "controls/ImageButton.h"
#include "controls/PageBuilder.h"
#include "controls/QtAppPaths.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "device/Messages.h"
#include "device/PortList.h"
#include "device/qtcan/QtPortSource.h"
#include "device/sim/SimBackend.h"
#include "pages/filter/FilterPage.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/trace/TracePage.h"
#include "pages/usercmd/UserCommandPage.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

constexpr const char* kCaption = "QM5172-x USB to CAN Bus Demo AP";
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

    m_frameLine = build.Place(new QWidget(this), {8, 64, 585, 1});
    m_frameLine->hide();

    m_tracePage = new TracePage(this);
    m_userCommandPage = new UserCommandPage(this);
    m_filterPage = new FilterPage(this);
    m_monitorPage = new MonitorPage(m_tracePage->Log().Monitor(), this);
    m_pages = {m_tracePage, m_userCommandPage, m_filterPage, m_monitorPage};

    // Page buttons in the order of their pages: Trace (1021), User Command (1022), Acceptance Filter
    // (1023), Monitor; the User Command button stays hidden, and Monitor takes the free place beside
    // Acceptance Filter.
    const int buttonX[kPageCount] = {17, 161, 89, 161};
    auto* pageGroup = new QButtonGroup(this);
    pageGroup->setExclusive(true);
    for (size_t i = 0; i < kPageNames.size(); ++i) {
        auto* b = new ImageButton(this);
        b->SetCaption(QString::fromLatin1(kPageNames[i]));
        b->setObjectName(QStringLiteral("PageButton%1").arg(i));
        b->SetDrawCaption(true);
        const QString normal = ImagePath(QStringLiteral("Normal.png"));
        b->SetImages(normal, normal, normal, QString());
        build.Place(b, {buttonX[i], 39, 59, 25});
        // The button of the page shown is the checked one, so screen readers can tell which page is
        // up; a click, the Space key and a screen reader's Toggle all change the page through it.
        b->setCheckable(true);
        pageGroup->addButton(b, static_cast<int>(i));
        connect(b, &QAbstractButton::toggled, this, [this, i](bool checked) {
            if (checked)
                OnPageButton(static_cast<int>(i));
        });
        m_pageButtons[i] = b;
    }
    m_pageButtons[1]->hide();

    // Beside the page buttons: whether the trace is being recorded, and to which file.
    m_recordingLabel = build.Place(new QLabel(this), {240, 47, 345, 10});
    m_recordingLabel->setObjectName(QStringLiteral("RecordingLabel"));
    m_recordingLabel->setAccessibleName(QStringLiteral("Recording"));
    m_recordingLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_recordingLabel->hide();
    connect(m_tracePage, &TracePage::recordingChanged, this, [this](const QString& path) {
        const QString text = QStringLiteral("Recording to %1").arg(path);
        m_recordingLabel->setText(
            m_recordingLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, m_recordingLabel->width()));
        m_recordingLabel->setToolTip(text);
        m_recordingLabel->setAccessibleDescription(text);
        m_recordingLabel->setVisible(!path.isEmpty());
    });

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
}

void MainWindow::OnConnect()
{
    if (m_machine->Connected()) {
        m_machine->PostClose();
    } else if (m_linkChoice.port.empty()) {
        ShowMessageBox(this, QString::fromWCharArray(kMsgNoSerialPort));
    } else {
        m_machine->PostOpen({m_linkChoice, m_filterPage->Settings()});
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

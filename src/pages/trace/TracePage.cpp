#include "pages/trace/TracePage.h"

#include "capture/CaptureReaders.h"
#include "command/NumberText.h"
#include "controls/PageBuilder.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "controls/SpinButtons.h"
#include "controls/TraceListView.h"
#include "device/Messages.h"
#include "pages/trace/ReplayDialog.h"
#include "pages/trace/TraceTableModel.h"
#include "trace/CaptureLoad.h"
#include "trace/TraceFile.h"
#include "trace/TraceFormats.h"
#include "trace/TraceRecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <sys/stat.h>

namespace {

// The page's template, in dialog units: the list, then the sender panel below it.
constexpr QRect kListDlu{5, 0, 501, 213};
constexpr int kCommandItemHeight = 30;
// Bytes 8-63 of a CAN FD frame: right of RTR, to the list's right edge, with its heading above it.
constexpr QRect kFdDataDlu{426, 239, 80, 14};
constexpr QRect kFdHeadingDlu{426, 227, 80, 8};
// The Type cell's longest text, which its column must hold.
constexpr const char* kWidestType = "OUT FD BRS ESI";

constexpr int HexDigits(uint32_t value)
{
    int digits = 1;
    while (value >>= 4)
        ++digits;
    return digits;
}

// The width of the widest identifier the trace shows, in `font`: as many of the widest hex digit as
// the largest extended identifier has (eight).
int WidestIdWidth(const QFont& font)
{
    const QFontMetrics metrics(font);
    int digit = 0;
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        digit = std::max(digit, metrics.horizontalAdvance(c));
    return HexDigits(kMaxExtendedId) * digit;
}

} // namespace

TracePage::TracePage(QWidget* parent) : PageBase(parent)
{
    setObjectName(QStringLiteral("TracePage"));
    setAccessibleName(QStringLiteral("Trace"));
    setFont(TemplateFont(QString::fromLatin1(kVerdanaFace), 8));
    m_model = new TraceTableModel(m_log, this);
    m_list = new TraceListView(this);
    m_list->setModel(m_model);
    PageBuilder(this).Place(m_list, kListDlu);
    connect(m_list, &TraceListView::clearRequested, this, &TracePage::ClearTrace);
    connect(m_list, &TraceListView::saveRequested, this, &TracePage::SaveTrace);
    connect(m_list, &TraceListView::exportRequested, this, &TracePage::ExportTrace);
    connect(m_list, &TraceListView::recordRequested, this, &TracePage::ToggleRecording);
    m_recordTimer.setInterval(TraceRecorder::kFlushInterval);
    connect(&m_recordTimer, &QTimer::timeout, this, &TracePage::WriteRecording);
    // Rows beyond the memory budget go to a store on disk; if that cannot be written they stay in
    // memory, which the user is told once.
    connect(m_model, &TraceTableModel::rowsAppended, this, [this] {
        if (!m_storeErrorShown && !m_log.StoreError().empty()) {
            m_storeErrorShown = true;
            ShowMessageBox(this,
                           QStringLiteral("%1. The trace keeps its rows in memory.")
                               .arg(QString::fromLocal8Bit(m_log.StoreError().c_str())),
                           QMessageBox::Warning);
        }
    });
    connect(m_list, &TraceListView::openRequested, this, &TracePage::OpenCapture);
    connect(m_list, &TraceListView::replayRequested, this, &TracePage::OnReplay);
    std::vector<TraceListView::ExportEntry> exports;
    for (const TraceFormatRow* row : ExportFormatRows())
        exports.push_back({QString::fromLatin1(row->menuCaption), row->setApart});
    m_list->SetExportEntries(std::move(exports));
    connect(m_model, &TraceTableModel::rowsAppended, m_list, &QAbstractItemView::scrollToBottom);
    m_model->StartAutoSync();

    CreateSenderControls();
    SetUpFields();
    SetTabOrder();
    RefillCommandList();
}

TracePage::~TracePage()
{
    // Closing the window completes the file; there is nobody left to tell of a failure.
    if (m_recorder) {
        m_recorder->Append(m_log, m_log.RowCount());
        m_recorder->Finish();
    }
}

void TracePage::CreateSenderControls()
{
    PageBuilder build(this);
    build.SetFieldHandler([this](MaskedField* edit) { OnEditValidated(edit); });
    // Top row first: screen readers list the page's controls in the order they were created.
    CreateHeadings(build);
    CreateCommandRow(build);
    CreateDataIncRow(build);
    CreateLoopRow(build);
    CreateBatchRow(build);
}

// The labels above the fourth row's fields.
void TracePage::CreateHeadings(const PageBuilder& build)
{
    auto& heading = m_headings;
    heading.push_back(build.Label("CMD", {5, 227, 39, 8}, Qt::AlignHCenter));
    heading.push_back(build.Label("Id/Address", {53, 227, 43, 8}, Qt::AlignHCenter));
    heading.push_back(build.Label("Bytes", {103, 227, 34, 8}, Qt::AlignHCenter));
    for (int i = 0; i < 8; ++i) {
        const std::string text = std::to_string(i);
        heading.push_back(build.Label(text.c_str(), {150 + 25 * i, 227, 18, 8}, Qt::AlignHCenter));
    }
    m_fdDataHeading = build.Label("8-63", kFdHeadingDlu, Qt::AlignHCenter);
    heading.push_back(m_fdDataHeading);
}

// Row 4: command, identifier, byte count, data bytes, Ext, RTR.
void TracePage::CreateCommandRow(const PageBuilder& build)
{
    // Tall items make the one-letter commands easy to hit.
    m_cmd = build.Combo("CMD", {5, 239, 39, 14}, kCommandItemHeight);
    connect(m_cmd, &QComboBox::currentIndexChanged, this, [this] { LoadCommand(SelectedLetter()); });
    auto& row4 = m_rows[3];
    row4.push_back(m_cmd);
    row4.push_back(build.Field(m_idEdit, "Id/Address", {53, 239, 43, 14}));
    row4.push_back(build.Field(m_bytesEdit, "Bytes", {103, 239, 34, 14}));
    m_spin = new SpinButtons(this);
    m_spin->setAccessibleName(QStringLiteral("Bytes"));
    m_spin->UpButton()->setAccessibleName(QStringLiteral("Bytes up"));
    m_spin->DownButton()->setAccessibleName(QStringLiteral("Bytes down"));
    build.Place(m_spin, {137, 239, 11, 14});
    m_spin->SetBuddy(m_bytesEdit.Edit());
    // The step has already changed the field; the page reacts as if the field had been left.
    connect(m_spin, &SpinButtons::stepped, this, [this] {
        // An FD letter steps through the lengths a frame can have: a step down from 12 goes to 8, not
        // to 11 (which the check would round up to 12 again).
        const auto value = static_cast<unsigned>(DecValue(m_bytesEdit.Text().toStdWString()));
        if (m_fdLetter && !IsFdLength(value) && static_cast<int>(value) < m_bytesShown)
            m_bytesEdit.SetText(QString::number(FdDlcToLength(FdLengthToDlc(value) - 1u)));
        QMetaObject::invokeMethod(
            this, [this] { OnEditValidated(&m_bytesEdit); }, Qt::QueuedConnection);
    });
    row4.push_back(m_spin);
    for (int i = 0; i < 8; ++i) {
        const std::string name = std::to_string(i);
        row4.push_back(build.Field(m_dataEdit[static_cast<size_t>(i)], name.c_str(), {150 + 25 * i, 239, 18, 14}));
    }
    // Shown only while the link carries CAN FD, so that a classic row is as it always was.
    row4.push_back(build.Field(m_fdDataEdit, "Data bytes 8-63", kFdDataDlu));
    m_fdDataEdit.Edit()->setToolTip(QStringLiteral("Bytes 8 to 63 of a CAN FD frame: two hex digits a byte"));
    m_fdDataEdit.Edit()->hide();
    m_fdDataHeading->hide();
    m_ext = build.Check("Ext", {361, 239, 27, 14}, this, &TracePage::RefillCommandList);
    m_rtr = build.Check("RTR", {392, 239, 29, 14}, this, &TracePage::RefillCommandList);
    // Received text is read with the box as it stands, not as it stood for the last line sent.
    connect(m_ext, &QCheckBox::toggled, this, [this](bool ticked) { m_log.SetExtTicked(ticked); });
    row4.push_back(m_ext);
    row4.push_back(m_rtr);
    // The headings name the fields below them.
    std::vector<QWidget*> named{m_cmd, m_idEdit.Edit(), m_bytesEdit.Edit()};
    for (MaskedField& data : m_dataEdit)
        named.push_back(data.Edit());
    named.push_back(m_fdDataEdit.Edit());
    for (size_t i = 0; i < named.size() && i < m_headings.size(); ++i)
        static_cast<QLabel*>(m_headings[i])->setBuddy(named[i]);
}

// Row 3: ID++, Data++, the Data++ window, Sample Data.
void TracePage::CreateDataIncRow(const PageBuilder& build)
{
    auto& row3 = m_rows[2];
    m_idInc = build.Check("ID++", {9, 266, 34, 14});
    m_dataInc = build.Check("Data++", {73, 266, 39, 14}, this, &TracePage::UpdateIncWindow);
    row3.push_back(m_idInc);
    row3.push_back(m_dataInc);
    QLabel* startLabel = build.Label("Start Byte:", {121, 265, 39, 14}, Qt::AlignRight);
    QLabel* lengthLabel = build.Label("Byte Length:", {204, 265, 47, 14}, Qt::AlignRight);
    row3.push_back(startLabel);
    row3.push_back(lengthLabel);
    row3.push_back(build.Field(m_byteLengthEdit, "Byte Length", {252, 265, 40, 14}));
    row3.push_back(build.Field(m_startByteEdit, "Start Byte", {162, 265, 40, 14}));
    startLabel->setBuddy(m_startByteEdit.Edit());
    lengthLabel->setBuddy(m_byteLengthEdit.Edit());
    QLabel* sampleLabel = build.Label("Sample Data:", {292, 266, 53, 14}, Qt::AlignRight);
    row3.push_back(sampleLabel);
    m_sample = build.ReadOnlyEdit("Sample Data", {347, 266, 132, 14});
    sampleLabel->setBuddy(m_sample);
    row3.push_back(m_sample);
}

// Row 2: loop settings.
void TracePage::CreateLoopRow(const PageBuilder& build)
{
    auto& row2 = m_rows[1];
    const struct
    {
        const char* label;
        QRect labelDlu;
        MaskedField& field;
        const char* name;
        QRect fieldDlu;
    } loop[] = {{"Frame count once:", {7, 286, 64, 14}, m_framesEdit, "Frame count once", {72, 286, 40, 14}},
                {"Send Times:", {114, 286, 43, 14}, m_sendTimesEdit, "Send Times", {162, 286, 40, 14}},
                {"Interval(ms):", {204, 286, 47, 14}, m_intervalEdit, "Interval(ms)", {252, 286, 40, 14}}};
    for (const auto& item : loop) {
        QLabel* label = build.Label(item.label, item.labelDlu, Qt::AlignRight);
        row2.push_back(label);
        row2.push_back(build.Field(item.field, item.name, item.fieldDlu));
        label->setBuddy(item.field.Edit());
    }
}

// Row 1: batch files and Send.
void TracePage::CreateBatchRow(const PageBuilder& build)
{
    auto& row1 = m_rows[0];
    m_batch = build.Check("Batch command", {9, 308, 64, 10}, this, &TracePage::OnBatchCommand);
    m_batchPath = build.ReadOnlyEdit("Batch file", {77, 306, 213, 14});
    m_review = build.Button("Review", {292, 304, 27, 18}, this, &TracePage::OnReview);
    m_review->setAutoDefault(false);
    m_autoRepeat = build.Check("Auto Repeat Send All", {326, 308, 96, 11});
    m_send = build.Button("Start", {446, 307, 60, 19}, this, &TracePage::OnSend, "Send");
    m_send->setAutoDefault(false);
    row1 = {m_review, m_autoRepeat, m_batch, m_batchPath, m_send};
    m_review->setEnabled(false);
    m_autoRepeat->setEnabled(false);
}

void TracePage::SetUpFields()
{
    m_idEdit.EnableTip();
    m_bytesEdit.SetMask(QStringLiteral("D"), QStringLiteral("_"));
    m_bytesEdit.UpdateLayout();
    for (MaskedField& data : m_dataEdit) {
        data.SetMask(QStringLiteral("HH"), QStringLiteral("__"));
        data.UpdateLayout();
    }
    ShapeFdDataField(0);
    m_startByteEdit.SetMask(QStringLiteral("D"), QStringLiteral("_"));
    m_startByteEdit.UpdateLayout();
    m_startByteEdit.EnableTip();
    m_startByteEdit.SetText(QStringLiteral("0"));
    m_byteLengthEdit.SetMask(QStringLiteral("D"), QStringLiteral("_"));
    m_byteLengthEdit.UpdateLayout();
    m_byteLengthEdit.EnableTip();
    m_byteLengthEdit.SetText(QStringLiteral("3"));
    m_framesEdit.SetMask(QStringLiteral("DDDDD"), QStringLiteral("_____"));
    m_framesEdit.SetRange(1, 65535);
    m_framesEdit.UpdateLayout();
    m_framesEdit.EnableTip();
    m_framesEdit.SetTipText(QStringLiteral("Range:1~65535"));
    m_framesEdit.SetText(QStringLiteral("1"));
    m_sendTimesEdit.SetMask(QStringLiteral("SDDDDD"), QStringLiteral("______"));
    m_sendTimesEdit.SetRange(-1, 65535);
    m_sendTimesEdit.UpdateLayout();
    m_sendTimesEdit.EnableTip();
    m_sendTimesEdit.SetTipText(QStringLiteral("Range:-1~65535"));
    m_sendTimesEdit.SetText(QStringLiteral("1"));
    m_intervalEdit.SetMask(QStringLiteral("DDDDD"), QStringLiteral("_____"));
    m_intervalEdit.SetRange(0, 65535);
    m_intervalEdit.UpdateLayout();
    m_intervalEdit.SetText(QStringLiteral("0"));
}

void TracePage::SetTabOrder()
{
    std::vector<QWidget*> order{m_cmd, m_idEdit.Edit(), m_bytesEdit.Edit()};
    for (MaskedField& data : m_dataEdit)
        order.push_back(data.Edit());
    order.push_back(m_fdDataEdit.Edit());
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_rtr, m_ext, m_idInc, m_dataInc, m_startByteEdit.Edit(), m_byteLengthEdit.Edit(), m_framesEdit.Edit(),
             m_sendTimesEdit.Edit(), m_intervalEdit.Edit(), m_batch, m_review, m_send})
        order.push_back(w);
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TracePage::SetIdNameWidth(int pixels)
{
    m_idNameWidth = pixels;
    FitTraceColumns();
}

void TracePage::FitTraceColumns()
{
    const QFontMetrics metrics(m_list->horizontalHeader()->font());
    // A cell's text is elided unless it fits between the style's margins.
    const int cellMargins = 2 * (m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1);
    int sum = 0;
    for (int c = 0; c < TraceLog::kColData; ++c) {
        int width = metrics.horizontalAdvance(m_model->headerData(c, Qt::Horizontal).toString()) + 26;
        // An identifier that is cut short is no identifier: its column fits eight digits whatever its heading.
        if (c == TraceLog::kColId)
            width = std::max(width, WidestIdWidth(m_list->font()) + cellMargins + m_idNameWidth);
        // Nor is a type: a CAN FD row says "IN FD BRS ESI".
        if (c == TraceLog::kColType)
            width = std::max(width,
                             QFontMetrics(m_list->font()).horizontalAdvance(QLatin1String(kWidestType)) + cellMargins);
        m_list->setColumnWidth(c, width);
        sum += width;
    }
    const int client = m_list->width() - 2 * m_list->frameWidth() - m_list->verticalScrollBar()->sizeHint().width();
    m_list->setColumnWidth(TraceLog::kColData, client > sum ? client - sum : 30);
}

void TracePage::LayoutControls(int cx, int cy)
{
    if (!m_list || !m_send)
        return;
    // Rows are anchored to the bottom edge: each control keeps its x and size and has its bottom on
    // its row's line.
    const int h = m_send->height();
    int line = cy - m_pageMargin;
    for (const auto& row : m_rows) {
        for (QWidget* w : row) {
            const QPoint to(w->x(), line - w->height());
            // A masked field records its place: a change of its mask puts it back there.
            if (auto* edit = qobject_cast<MaskedLineEdit*>(w); edit && edit->m_owner)
                edit->m_owner->MoveTo(to);
            else
                w->move(to);
        }
        line -= h + m_pageMargin;
    }
    line += h + m_pageMargin; // back to the fourth row's line
    const int headingLine = line - h;
    for (QWidget* w : m_headings)
        w->move(w->x(), headingLine - w->height());
    const QRect r = m_list->geometry();
    m_list->setGeometry(r.x(), r.y(), std::max(0, cx - 2 * r.x()), std::max(0, headingLine - h - r.y()));
    // The columns are fitted once, to the list's first real size; later resizes leave them alone.
    if (!m_columnsFitted && cx > 0) {
        m_columnsFitted = true;
        FitTraceColumns();
    }
}

void TracePage::mousePressEvent(QMouseEvent* event)
{
    // A click on the page background takes the focus from the field being edited, so it validates.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    PageBase::mousePressEvent(event);
}

bool TracePage::WantsEnterKey(QObject* target) const
{
    return qobject_cast<MaskedLineEdit*>(target) != nullptr;
}

void TracePage::AppendTraceText(const std::wstring& text)
{
    m_log.AppendTraceText(text);
}

void TracePage::AppendReceived(const ReceiveBatch& batch)
{
    m_log.AppendReceived(batch);
}

bool TracePage::ParseIntoTrace(std::wstring& text)
{
    // Answers the bridge gave: always shown as received.
    return m_log.ParseIntoTrace(text, TraceDirection::kIncoming);
}

void TracePage::StampTraceRow(int64_t ms, int32_t newRow)
{
    m_log.StampTraceRow(ms, newRow);
}

void TracePage::AddLinkStateRow(const LinkState& link)
{
    m_log.AddLinkStateRow(link);
}

void TracePage::AddStatusRow(const std::string& text)
{
    m_log.AddStatusRow(text);
}

void TracePage::ClearTrace()
{
    // Clear empties the list, not the recording: its rows go on after those written.
    if (m_recorder) {
        m_recorder->Append(m_log, m_log.RowCount());
        m_recorder->RowsCleared();
        m_recordFinal->Reset();
    }
    m_log.ClearTrace();
    m_storeErrorShown = false;
    m_model->Sync();
}

std::optional<Command> TracePage::ParseCommandLine(const std::wstring& line, const Command& current, bool batch)
{
    std::optional<Command> command = ::ParseCommandLine(m_log, line, CurrentSendSettings(), current, batch);
    if (!command)
        ShowMessageBox(this, QString::fromWCharArray(kMsgParseCommandLine));
    return command;
}

QString TracePage::ChooseFile(const TraceFormatRow& format)
{
    if (m_saveFileChooser)
        return m_saveFileChooser();
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QString extension = QString::fromLatin1(format.extension);
    dialog.setDefaultSuffix(extension);
    dialog.setNameFilter(QStringLiteral("%1(*.%2)").arg(QString::fromLatin1(format.name), extension));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().constFirst();
    return {};
}

QString TracePage::ChooseRecordingFile()
{
    if (m_saveFileChooser)
        return m_saveFileChooser();
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromLatin1(TraceFormatInfo(CaptureFormat::kTraceFile).extension));
    QStringList patterns;
    for (const TraceFormatRow* row : ExportFormatRows())
        if (!patterns.contains(QStringLiteral("*.") + QString::fromLatin1(row->extension)))
            patterns << QStringLiteral("*.") + QString::fromLatin1(row->extension);
    dialog.setNameFilter(QStringLiteral("Trace recordings(%1)").arg(patterns.join(QLatin1Char(' '))));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().constFirst();
    return {};
}

void TracePage::SaveTrace()
{
    const QString path = ChooseFile(TraceFormatInfo(CaptureFormat::kTraceFile));
    if (!path.isEmpty())
        SaveTraceTo(path);
}

bool TracePage::SaveTraceTo(const QString& path)
{
    const Status saved = SaveTraceFile(m_log, QFile::encodeName(path).toStdString());
    if (saved)
        return true;
    // The user must not believe a trace was saved when it was not.
    ShowMessageBox(
        this,
        QStringLiteral("The trace could not be saved to %1: %2").arg(path, QString::fromStdString(saved.Reason())));
    return false;
}

void TracePage::ExportTrace(int entry)
{
    const std::vector<const TraceFormatRow*> formats = ExportFormatRows();
    if (entry < 0 || static_cast<size_t>(entry) >= formats.size())
        return;
    const TraceFormatRow& format = *formats[static_cast<size_t>(entry)];
    const QString path = ChooseFile(format);
    if (path.isEmpty())
        return;
    TraceExportResult result;
    if (!format.write(m_log, QFile::encodeName(path).toStdString(), LocalTimeNow(), result))
        ShowMessageBox(
            this,
            QStringLiteral("The trace could not be exported: %1").arg(QString::fromLocal8Bit(result.error.c_str())));
}

void TracePage::ToggleRecording()
{
    if (m_recorder) {
        StopRecording();
        return;
    }
    const QString path = ChooseRecordingFile();
    if (!path.isEmpty())
        StartRecording(path);
}

bool TracePage::StartRecording(const QString& path)
{
    const std::string file = QFile::encodeName(path).toStdString();
    const std::optional<CaptureFormat> format = RecordingFormatForPath(file);
    if (!format) {
        ShowMessageBox(this, QStringLiteral("The trace cannot be recorded to %1: the name must end in %2.")
                                 .arg(path, QString::fromStdString(ExportExtensionList())));
        return false;
    }
    auto recorder = std::make_unique<TraceRecorder>(*format, file, BufferedFile::Mode::kStream, LocalTimeNow());
    if (!recorder->IsOpen()) {
        ShowMessageBox(this,
                       QStringLiteral("The trace could not be recorded: %1")
                           .arg(QString::fromLocal8Bit(recorder->Error().c_str())),
                       QMessageBox::Warning);
        return false;
    }
    m_recorder = std::move(recorder);
    m_recordFinal = std::make_unique<FinalRows>();
    m_recordingPath = path;
    m_list->SetRecording(true);
    m_recordTimer.start();
    emit recordingChanged(path);
    WriteRecording(); // the rows already there; may end the recording at once on a full disk
    return true;
}

bool TracePage::IsRecordingTo(const std::string& path) const
{
    return m_recorder && SameFileOnDisk(path, m_recorder->Path());
}

void TracePage::WriteRecording()
{
    if (!m_recorder)
        return;
    m_recorder->Append(m_log, m_recordFinal->End(m_log, std::chrono::steady_clock::now()));
    if (!m_recorder->Flush())
        EndRecording();
}

void TracePage::StopRecording()
{
    if (!m_recorder)
        return;
    m_recorder->Append(m_log, m_log.RowCount());
    EndRecording();
}

void TracePage::EndRecording()
{
    m_recordTimer.stop();
    const bool complete = m_recorder->Finish();
    const std::string error = m_recorder->Error();
    m_recorder.reset();
    m_recordFinal.reset();
    m_recordingPath.clear();
    m_list->SetRecording(false);
    emit recordingChanged(QString());
    // Said after the state is back, so that the page never shows a recording that has stopped.
    if (!complete)
        ShowMessageBox(this,
                       QStringLiteral("The recording stopped, the file could not be written: %1. The trace "
                                      "keeps every row.")
                           .arg(QString::fromLocal8Bit(error.c_str())),
                       QMessageBox::Warning);
}

void TracePage::OpenCapture()
{
    QString path;
    if (m_captureFileChooser)
        path = m_captureFileChooser();
    else
        path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open"), {},
            QStringLiteral("Captures (%1)").arg(QString::fromStdString(CaptureFilePatterns())));
    if (!path.isEmpty())
        OpenCaptureFrom(path);
}

bool TracePage::OpenCaptureFrom(const QString& path)
{
    // A send in progress stamps the row it last made: rows opened in between would take its stamp.
    if (LinkBusy()) {
        ShowMessageBox(this, QStringLiteral("Stop sending before opening a capture."));
        return false;
    }
    const std::string file = QFile::encodeName(path).toStdString();
    const std::optional<CaptureFormat> format = CaptureFormatForPath(file);
    if (!format) {
        ShowMessageBox(this, QStringLiteral("%1 is no capture this tool reads: the file must end in %2.")
                                 .arg(path, QString::fromLatin1(CaptureExtensionList().c_str())));
        return false;
    }
    if (IsRecordingTo(file)) {
        ShowMessageBox(this, QStringLiteral("%1 is the file the trace is being recorded to: opening it would read the "
                                            "rows it writes. Stop recording first.")
                                 .arg(path));
        return false;
    }
    // The load runs on this thread: a FIFO or a device could keep the window waiting for ever.
    struct stat info
    {
    };
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        ShowMessageBox(this, QStringLiteral("%1 is not a file: Open reads capture files only.").arg(path));
        return false;
    }
    CaptureReadResult result;
    const bool loaded = LoadCapture(file, *format, m_log, result);
    m_model->Sync();
    if (!loaded)
        ShowMessageBox(this, QString::fromLocal8Bit(CaptureLoadFailureText(result).c_str()));
    else if (const std::string skipped = CaptureSkipSummary(result); !skipped.empty())
        ShowMessageBox(this, QString::fromLocal8Bit(skipped.c_str()));
    return loaded;
}

void TracePage::OnReplay()
{
    if (!LinkConnected() || LinkBusy() || !m_machine)
        return;
    ReplayDialog dialog(m_machine, this);
    dialog.m_isBeingWritten = [this](const std::string& path) { return IsRecordingTo(path); };
    if (m_replayDialogHook)
        m_replayDialogHook(dialog);
    else
        dialog.exec();
}

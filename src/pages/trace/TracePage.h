#pragma once
// The Trace page: the live trace list over the trace log with its Clear and Save commands, and the
// sender panel below it that composes a command line from masked fields (or takes the lines of a
// batch file) and sends it through the worker once or in counted loops. Every trace operation and
// every line the worker is about to send runs here, on the GUI thread.

#include "command/CanLimits.h"
#include "controls/MaskedField.h"
#include "controls/PageBase.h"
#include "device/LinkState.h"
#include "trace/SendSettings.h"
#include "trace/TraceLog.h"

#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TraceListView;
class LinkWorker;
class PageBuilder;
class SpinButtons;
class TraceTableModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct TraceFormatRow;
class TraceRecorder;
class FinalRows;

class TracePage : public PageBase
{
    Q_OBJECT
public:
    explicit TracePage(QWidget* parent = nullptr);
    ~TracePage() override;

    // The worker that Send posts to; set by the main window.
    void SetMachine(LinkWorker* machine) { m_machine = machine; }
    // The link as the worker last reported it; the main window passes each report on. While an open
    // link carries CAN FD, the command list offers the FD letters (d, D, b, B) too.
    void SetLinkState(const LinkState& link);

    void RefreshState() override;
    void LayoutControls(int cx, int cy) override;

    // The roads into the trace.
    void AppendTraceText(const std::wstring& text);
    void AppendReceived(const ReceiveBatch& batch);
    bool ParseIntoTrace(std::wstring& text);
    void StampTraceRow(int64_t ms, int32_t newRow);
    void AddLinkStateRow(const LinkState& link);
    void AddStatusRow(const std::string& text);
    void ClearTrace();
    // A line the worker is about to send: the command it makes of `current`, or nullopt when it did not
    // parse ("Error to parse command line").
    std::optional<Command> ParseCommandLine(const std::wstring& line, const Command& current, bool batch);
    // The lines of the loaded batch file, which a batch Send hands to the worker.
    const std::vector<std::wstring>& BatchLines() const { return m_batchLines; }

    // Save through the file dialog; SaveTraceTo writes the chosen file and reports a failure.
    void SaveTrace();
    bool SaveTraceTo(const QString& path);
    // An entry of the list's Export submenu (its index among the export formats): asks for the file
    // through the same save dialog (and test seam) as Save, writes it, and reports a failure with path
    // and reason.
    void ExportTrace(int entry);
    // "Record to file...": every row goes to the file once it is final (the rows already in the trace
    // first), flushed at least every 200 ms; the format follows the extension as for the exports,
    // .txt being the trace file. A write error stops the recording with a message; the trace keeps
    // every row.
    void ToggleRecording();
    bool StartRecording(const QString& path);
    // The recording's file, under this name or another (a link): it must not be read meanwhile.
    bool IsRecordingTo(const std::string& path) const;
    void StopRecording();
    bool IsRecording() const { return m_recorder != nullptr; }
    QString RecordingPath() const { return m_recordingPath; }
    // "Open...": a capture chosen through the open dialog (or m_captureFileChooser) into the trace;
    // OpenCaptureFrom loads the file and reports a bad line with file and line.
    void OpenCapture();
    bool OpenCaptureFrom(const QString& path);
    // "Replay...": the Replay dialog, modal, while the link is open and idle.
    void OnReplay();

    // The sender panel.
    // The command list for the Ext and RTR boxes (and the FD letters on an FD link); the command is
    // loaded afresh.
    void RefillCommandList();
    bool LoadCommand(const QString& letter);
    void ApplyFieldLayout(const struct FieldLayout& layout);
    void UpdateDataFields();
    void ComposeSampleData();
    void UpdateIncWindow();
    void OnEditValidated(MaskedField* edit);
    void OnSend();
    void OnBatchCommand();
    void OnReview();
    // The send settings as the panel's controls give them.
    SendSettings CurrentSendSettings() const;

    // Tests answer the file dialogs with these instead; each returns a path, or empty for Cancel.
    std::function<QString()> m_saveFileChooser;
    std::function<QString()> m_openFileChooser;
    std::function<QString()> m_captureFileChooser;
    // Tests get the Replay dialog here before it runs (to drive it), instead of a modal loop.
    std::function<void(class ReplayDialog&)> m_replayDialogHook;

    TraceLog& Log() { return m_log; }
    TraceListView* List() const { return m_list; }
    TraceTableModel* Model() const { return m_model; }
    // Room in the Id column for the message names a loaded signal database adds after identifiers (0:
    // none); the columns are fitted again.
    void SetIdNameWidth(int pixels);
    QComboBox* CommandList() const { return m_cmd; }
    MaskedField& IdField() { return m_idEdit; }
    MaskedField& BytesField() { return m_bytesEdit; }
    MaskedField& DataField(int i) { return m_dataEdit[static_cast<size_t>(i)]; }
    // Bytes 8-63 of a CAN FD frame as hex digits, two a byte; shown while the link carries FD.
    MaskedField& FdDataField() { return m_fdDataEdit; }
    MaskedField& StartByteField() { return m_startByteEdit; }
    MaskedField& ByteLengthField() { return m_byteLengthEdit; }
    MaskedField& FramesField() { return m_framesEdit; }
    MaskedField& SendTimesField() { return m_sendTimesEdit; }
    MaskedField& IntervalField() { return m_intervalEdit; }
    SpinButtons* Spin() const { return m_spin; }
    QCheckBox* ExtBox() const { return m_ext; }
    QCheckBox* RtrBox() const { return m_rtr; }
    QCheckBox* IdIncBox() const { return m_idInc; }
    QCheckBox* DataIncBox() const { return m_dataInc; }
    QCheckBox* BatchBox() const { return m_batch; }
    QCheckBox* AutoRepeatBox() const { return m_autoRepeat; }
    QLineEdit* SampleData() const { return m_sample; }
    QLineEdit* BatchPath() const { return m_batchPath; }
    QPushButton* ReviewButton() const { return m_review; }
    QPushButton* SendButton() const { return m_send; }

    bool m_idField = false;
    bool m_lenField = false;
    int m_dataFields = 0;

signals:
    // The file being recorded to; empty once the recording stopped.
    void recordingChanged(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool WantsEnterKey(QObject* target) const override;

private:
    // The worker's own flags where there is one (they change before its report reaches the window),
    // else the last report.
    bool LinkConnected() const;
    bool LinkBusy() const;
    void WriteRecording();
    void EndRecording();
    void CreateSenderControls();
    void CreateHeadings(const PageBuilder& build);
    void CreateCommandRow(const PageBuilder& build);
    void CreateDataIncRow(const PageBuilder& build);
    void CreateLoopRow(const PageBuilder& build);
    void CreateBatchRow(const PageBuilder& build);
    void SetUpFields();
    void SetTabOrder();
    void FitTraceColumns();
    int m_idNameWidth = 0;
    QString SelectedLetter() const;
    // Fills the command list; true when the selected letter changed (its fields must be loaded).
    bool FillCommandItems();
    // An open link that carries CAN FD: the FD letters are offered.
    bool FdOffered() const { return m_link.connected && m_link.fd; }
    // The FD data field's pattern: two hex digits for each byte beyond the eighth of `count`.
    void ShapeFdDataField(int count);
    // The file to write a format to, from the save dialog or the test seam; empty when cancelled.
    QString ChooseFile(const TraceFormatRow& format);
    QString ChooseRecordingFile();

    TraceLog m_log;
    std::unique_ptr<TraceRecorder> m_recorder;
    std::unique_ptr<FinalRows> m_recordFinal;
    QString m_recordingPath;
    QTimer m_recordTimer;
    bool m_storeErrorShown = false;
    TraceTableModel* m_model = nullptr;
    TraceListView* m_list = nullptr;
    LinkWorker* m_machine = nullptr;
    LinkState m_link;
    std::vector<std::wstring> m_batchLines;
    bool m_columnsFitted = false;

    QComboBox* m_cmd = nullptr;
    MaskedField m_idEdit;
    MaskedField m_bytesEdit;
    std::array<MaskedField, kMaxDataLength> m_dataEdit; // one field per data byte
    MaskedField m_fdDataEdit;                           // bytes 8-63 of a CAN FD frame
    QLabel* m_fdDataHeading = nullptr;
    // The selected command's length is a CAN FD length code: the Bytes field takes 0-64 bytes, the
    // FD data field the bytes beyond 8.
    bool m_fdLetter = false;
    int m_bytesShown = 0; // the Bytes field's value after its last check, to tell a step's direction
    MaskedField m_startByteEdit;
    MaskedField m_byteLengthEdit;
    MaskedField m_framesEdit;
    MaskedField m_sendTimesEdit;
    MaskedField m_intervalEdit;
    SpinButtons* m_spin = nullptr;
    QCheckBox* m_ext = nullptr;
    QCheckBox* m_rtr = nullptr;
    QCheckBox* m_idInc = nullptr;
    QCheckBox* m_dataInc = nullptr;
    QCheckBox* m_batch = nullptr;
    QCheckBox* m_autoRepeat = nullptr;
    QLineEdit* m_sample = nullptr;
    QLineEdit* m_batchPath = nullptr;
    QPushButton* m_review = nullptr;
    QPushButton* m_send = nullptr;
    // Controls grouped by the row they sit in, for LayoutControls (bottom row first), and the
    // heading labels above the fourth row.
    std::array<std::vector<QWidget*>, 4> m_rows;
    std::vector<QWidget*> m_headings;
};

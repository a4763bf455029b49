#pragma once
// The Replay dialog: which capture to send, how fast, which identifiers; then the replay's progress
// and a Stop that ends it at once. The replay itself runs on the worker (LinkWorker::PostReplay); the
// dialog only starts it and watches its job. The file field shows the file's name (the whole path in
// its tool tip and accessible description) while the dialog works with the whole path; the status line
// is its own accessible name and is announced as it changes. Lives on the GUI thread.

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class LinkWorker;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class ReplayJob;

class ReplayDialog : public QDialog
{
    Q_OBJECT
public:
    ReplayDialog(LinkWorker* machine, QWidget* parent = nullptr);
    ~ReplayDialog() override;

    // Checks the fields and posts the replay; false (with a message box) when a field is wrong.
    bool StartReplay();
    void StopReplay();
    bool IsRunning() const;

    // Tests answer the file dialog with this instead; empty for Cancel.
    std::function<QString()> m_fileChooser;
    // True for a file the window is writing (the recording): replaying it would read the rows it writes.
    std::function<bool(const std::string& path)> m_isBeingWritten;

    // The capture file: what Browse chose or the field holds, as a whole path.
    QString FilePath() const { return m_path; }
    void SetFilePath(const QString& path);

    QLineEdit* FileField() const { return m_file; }
    QPushButton* BrowseButton() const { return m_browse; }
    QComboBox* SpeedBox() const { return m_speed; }
    QLineEdit* IdsField() const { return m_ids; }
    QProgressBar* Progress() const { return m_progress; }
    QLabel* Status() const { return m_status; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* StopButton() const { return m_stop; }
    const std::shared_ptr<ReplayJob>& Job() const { return m_job; }

protected:
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Browse();
    void UpdateProgress();
    // Shows the file's name, or the whole path while the field is being edited.
    void ShowFile(bool wholePath);
    void SetStatus(const QString& text);

    LinkWorker* m_machine;
    std::shared_ptr<ReplayJob> m_job;
    QString m_path;
    bool m_showingFile = false; // the field's text is being set, not typed
    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_speed = nullptr;
    QLineEdit* m_ids = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_timer = nullptr;
};

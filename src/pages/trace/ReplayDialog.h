#pragma once
// The Replay dialog: which capture to send, how fast, which identifiers; then the replay's progress
// and a Stop that ends it at once. The replay itself runs on the worker (LinkWorker::PostReplay); the
// dialog only starts it and watches its job.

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

    QLineEdit* FileField() const { return m_pFile; }
    QPushButton* BrowseButton() const { return m_pBrowse; }
    QComboBox* SpeedBox() const { return m_pSpeed; }
    QLineEdit* IdsField() const { return m_pIds; }
    QProgressBar* Progress() const { return m_pProgress; }
    QLabel* Status() const { return m_pStatus; }
    QPushButton* StartButton() const { return m_pStart; }
    QPushButton* StopButton() const { return m_pStop; }
    const std::shared_ptr<ReplayJob>& Job() const { return m_pJob; }

protected:
    void reject() override;

private:
    void Browse();
    void UpdateProgress();

    LinkWorker* m_pMachine;
    std::shared_ptr<ReplayJob> m_pJob;
    QLineEdit* m_pFile = nullptr;
    QPushButton* m_pBrowse = nullptr;
    QComboBox* m_pSpeed = nullptr;
    QLineEdit* m_pIds = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pStop = nullptr;
    QPushButton* m_pClose = nullptr;
    QTimer* m_pTimer = nullptr;
};

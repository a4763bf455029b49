#include "pages/trace/ReplayDialog.h"

#include "capture/CaptureReaders.h"
#include "controls/ComboBoxAccessible.h"
#include "controls/QtMessageBox.h"
#include "device/CaptureReplay.h"
#include "device/LinkWorker.h"
#include "trace/TraceFormats.h"

#include <QAccessible>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

struct SpeedChoice
{
    const char* caption;
    double factor; // 0: as fast as possible
};

constexpr std::array<SpeedChoice, 7> kSpeeds{{{"0.1x", 0.1},
                                              {"0.5x", 0.5},
                                              {"1x (original timing)", 1.0},
                                              {"2x", 2.0},
                                              {"5x", 5.0},
                                              {"10x", 10.0},
                                              {"As fast as possible", 0.0}}};
constexpr int kDefaultSpeed = 2;

} // namespace

ReplayDialog::ReplayDialog(LinkWorker* machine, QWidget* parent) : QDialog(parent), m_machine(machine)
{
    setWindowTitle(QStringLiteral("Replay"));
    setAccessibleName(QStringLiteral("Replay"));
    ComboBoxAccessible::Install();

    m_file = new QLineEdit(this);
    m_file->setAccessibleName(QStringLiteral("Capture file"));
    m_file->installEventFilter(this);
    // Room for a usual capture file name, in whatever font the desktop gives.
    m_file->setMinimumWidth(m_file->fontMetrics().averageCharWidth() * 32);
    // What is typed is a path; what the dialog shows in the field after Browse is only the name.
    connect(m_file, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_showingFile)
            return;
        m_path = text.trimmed();
        m_file->setToolTip(m_path);
        m_file->setAccessibleDescription(m_path);
    });
    m_browse = new QPushButton(QStringLiteral("Browse..."), this);
    m_browse->setAccessibleName(QStringLiteral("Browse for the capture file"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_browse);

    m_speed = new QComboBox(this);
    m_speed->setAccessibleName(QStringLiteral("Speed"));
    for (const SpeedChoice& choice : kSpeeds)
        m_speed->addItem(QString::fromLatin1(choice.caption), choice.factor);
    m_speed->setCurrentIndex(kDefaultSpeed);

    m_ids = new QLineEdit(this);
    m_ids->setAccessibleName(QStringLiteral("Identifiers to send"));
    m_ids->setPlaceholderText(QStringLiteral("all; or e.g. 123, 200-2FF"));

    m_progress = new QProgressBar(this);
    m_progress->setAccessibleName(QStringLiteral("Replay progress"));
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("ReplayStatus"));
    m_status->setAccessibleDescription(QStringLiteral("Replay status"));
    m_status->setWordWrap(true); // a skip summary may be long
    SetStatus(QStringLiteral("Not started"));

    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_start->setAccessibleName(QStringLiteral("Start replay"));
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setAccessibleName(QStringLiteral("Stop replay"));
    m_stop->setEnabled(false);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setAccessibleName(QStringLiteral("Close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_close);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File:"), fileRow);
    form->addRow(QStringLiteral("Speed:"), m_speed);
    form->addRow(QStringLiteral("Ids:"), m_ids);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    m_timer = new QTimer(this);
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, &ReplayDialog::UpdateProgress);
    connect(m_browse, &QPushButton::clicked, this, &ReplayDialog::Browse);
    connect(m_start, &QPushButton::clicked, this, &ReplayDialog::StartReplay);
    connect(m_stop, &QPushButton::clicked, this, &ReplayDialog::StopReplay);
    connect(m_close, &QPushButton::clicked, this, &ReplayDialog::reject);
}

ReplayDialog::~ReplayDialog()
{
    // A replay the dialog started does not outlive it unseen.
    if (IsRunning() && m_machine)
        m_machine->Stop();
}

void ReplayDialog::Browse()
{
    QString path;
    if (m_fileChooser)
        path = m_fileChooser();
    else
        path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Replay"), {},
            QStringLiteral("Captures (%1)").arg(QString::fromStdString(CaptureFilePatterns())));
    if (!path.isEmpty())
        SetFilePath(path);
}

void ReplayDialog::SetFilePath(const QString& path)
{
    m_path = path.trimmed();
    m_file->setToolTip(m_path);
    m_file->setAccessibleDescription(m_path);
    ShowFile(false);
}

void ReplayDialog::ShowFile(bool wholePath)
{
    const QString shown = wholePath ? m_path : QFileInfo(m_path).fileName();
    if (m_file->text() == shown)
        return;
    m_showingFile = true;
    m_file->setText(shown);
    m_showingFile = false;
}

bool ReplayDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The whole path while the user edits the field, so what is edited is what is replayed; the
    // focus the dialog gives the field as it opens is not the user's.
    if (watched == m_file && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::ShortcutFocusReason)
            ShowFile(true);
    } else if (watched == m_file && event->type() == QEvent::FocusOut) {
        ShowFile(false);
    }
    return QDialog::eventFilter(watched, event);
}

void ReplayDialog::SetStatus(const QString& text)
{
    if (m_status->text() == text)
        return;
    m_status->setText(text);
    // The line names itself, so a screen reader reads what it says; the name change is what the
    // accessibility bridge passes on for a screen reader to announce.
    m_status->setAccessibleName(text);
    // A longer status may need more lines: the dialog grows to hold them, and never shrinks under
    // the user.
    if (layout() && layout()->hasHeightForWidth()) {
        layout()->activate();
        const int need = layout()->totalHeightForWidth(width());
        if (need > height())
            resize(width(), need);
    }
}

bool ReplayDialog::IsRunning() const
{
    return m_job && !m_job->m_finished.load();
}

bool ReplayDialog::StartReplay()
{
    if (IsRunning() || !m_machine)
        return false;
    const std::string path = QFile::encodeName(m_path).toStdString();
    const std::optional<CaptureFormat> format = CaptureFormatForPath(path);
    if (path.empty() || !format) {
        ShowMessageBox(this, QStringLiteral("Choose a capture file ending in %1.")
                                 .arg(QString::fromLatin1(CaptureExtensionList().c_str())));
        return false;
    }
    if (m_isBeingWritten && m_isBeingWritten(path)) {
        ShowMessageBox(this, QStringLiteral("%1 is the file the trace is being recorded to: a replay would read the "
                                            "rows it writes. Stop recording first, or choose another file.")
                                 .arg(m_path));
        return false;
    }
    const Result<ReplayIdFilter> filter = ReplayIdFilter::Parse(m_ids->text().toStdString());
    if (!filter) {
        ShowMessageBox(this, QString::fromStdString(filter.Reason()));
        return false;
    }
    ReplaySettings settings;
    settings.path = path;
    settings.format = *format;
    settings.speed = m_speed->currentData().toDouble();
    settings.filter = *filter;
    m_job = std::make_shared<ReplayJob>(settings);
    m_machine->PostReplay(m_job);
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    m_progress->setValue(0);
    m_status->setToolTip(QString());
    SetStatus(QStringLiteral("Replaying..."));
    m_timer->start();
    return true;
}

void ReplayDialog::StopReplay()
{
    if (IsRunning() && m_machine)
        m_machine->Stop();
}

namespace {

QString FramesSent(qulonglong sent)
{
    return sent == 1 ? QStringLiteral("1 frame sent") : QStringLiteral("%1 frames sent").arg(sent);
}

} // namespace

void ReplayDialog::UpdateProgress()
{
    if (!m_job)
        return;
    const uint64_t size = m_job->FileSize();
    const uint64_t read = m_job->m_bytesRead.load();
    if (size > 0)
        m_progress->setValue(static_cast<int>(std::min<uint64_t>(1000, read * 1000 / size)));
    const auto sent = static_cast<qulonglong>(m_job->m_sent.load());
    if (!m_job->m_finished.load()) {
        SetStatus(QStringLiteral("Replaying: ") + FramesSent(sent));
        return;
    }
    m_timer->stop();
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    if (!m_job->m_error.empty()) {
        // The reason names the file by its whole path; the status line, by its name (the whole
        // reason is in the line's tool tip).
        const QString reason = QString::fromLocal8Bit(m_job->m_error.c_str());
        m_status->setToolTip(reason);
        SetStatus(QStringLiteral("Stopped at a bad line: %1. %2")
                      .arg(FramesSent(sent))
                      .arg(QString(reason).replace(QFile::decodeName(m_job->Settings().path.c_str()),
                                                   QFileInfo(m_path).fileName())));
    } else if (m_job->m_result.stopped) {
        SetStatus(QStringLiteral("Stopped: ") + FramesSent(sent));
    } else {
        m_progress->setValue(1000);
        QString done = QStringLiteral("Done: ") + FramesSent(sent);
        if (const std::string skipped = CaptureSkipSummary(m_job->m_result); !skipped.empty())
            done += QStringLiteral("; ") + QString::fromLocal8Bit(skipped.c_str());
        SetStatus(done);
    }
}

void ReplayDialog::reject()
{
    StopReplay();
    QDialog::reject();
}

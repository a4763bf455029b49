#include "pages/trace/ReplayDialog.h"

#include "capture/CaptureReaders.h"
#include "controls/QtMessageBox.h"
#include "device/CaptureReplay.h"
#include "device/LinkWorker.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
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

ReplayDialog::ReplayDialog(LinkWorker* machine, QWidget* parent) : QDialog(parent), m_pMachine(machine)
{
    setWindowTitle(QStringLiteral("Replay"));
    setAccessibleName(QStringLiteral("Replay"));

    m_pFile = new QLineEdit(this);
    m_pFile->setAccessibleName(QStringLiteral("Capture file"));
    m_pBrowse = new QPushButton(QStringLiteral("Browse..."), this);
    m_pBrowse->setAccessibleName(QStringLiteral("Browse for the capture file"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_pFile, 1);
    fileRow->addWidget(m_pBrowse);

    m_pSpeed = new QComboBox(this);
    m_pSpeed->setAccessibleName(QStringLiteral("Speed"));
    for (const SpeedChoice& choice : kSpeeds)
        m_pSpeed->addItem(QString::fromLatin1(choice.caption), choice.factor);
    m_pSpeed->setCurrentIndex(kDefaultSpeed);

    m_pIds = new QLineEdit(this);
    m_pIds->setAccessibleName(QStringLiteral("Identifiers to send"));
    m_pIds->setPlaceholderText(QStringLiteral("all; or e.g. 123, 200-2FF"));

    m_pProgress = new QProgressBar(this);
    m_pProgress->setAccessibleName(QStringLiteral("Replay progress"));
    m_pProgress->setRange(0, 1000);
    m_pProgress->setValue(0);
    m_pStatus = new QLabel(this);
    m_pStatus->setAccessibleName(QStringLiteral("Replay status"));

    m_pStart = new QPushButton(QStringLiteral("Start"), this);
    m_pStart->setAccessibleName(QStringLiteral("Start replay"));
    m_pStop = new QPushButton(QStringLiteral("Stop"), this);
    m_pStop->setAccessibleName(QStringLiteral("Stop replay"));
    m_pStop->setEnabled(false);
    m_pClose = new QPushButton(QStringLiteral("Close"), this);
    m_pClose->setAccessibleName(QStringLiteral("Close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pStart);
    buttons->addWidget(m_pStop);
    buttons->addWidget(m_pClose);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File:"), fileRow);
    form->addRow(QStringLiteral("Speed:"), m_pSpeed);
    form->addRow(QStringLiteral("Ids:"), m_pIds);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_pProgress);
    layout->addWidget(m_pStatus);
    layout->addLayout(buttons);

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(100);
    connect(m_pTimer, &QTimer::timeout, this, &ReplayDialog::UpdateProgress);
    connect(m_pBrowse, &QPushButton::clicked, this, &ReplayDialog::Browse);
    connect(m_pStart, &QPushButton::clicked, this, &ReplayDialog::StartReplay);
    connect(m_pStop, &QPushButton::clicked, this, &ReplayDialog::StopReplay);
    connect(m_pClose, &QPushButton::clicked, this, &ReplayDialog::reject);
}

ReplayDialog::~ReplayDialog()
{
    // A replay the dialog started does not outlive it unseen.
    if (IsRunning() && m_pMachine)
        m_pMachine->Stop();
}

void ReplayDialog::Browse()
{
    QString path;
    if (m_fileChooser)
        path = m_fileChooser();
    else
        path = QFileDialog::getOpenFileName(this, QStringLiteral("Replay"), {},
                                            QStringLiteral("Captures (*.log *.asc *.pcapng *.pcap *.txt)"));
    if (!path.isEmpty())
        m_pFile->setText(path);
}

bool ReplayDialog::IsRunning() const
{
    return m_pJob && !m_pJob->m_bDone.load();
}

bool ReplayDialog::StartReplay()
{
    if (IsRunning() || !m_pMachine)
        return false;
    const std::string path = QFile::encodeName(m_pFile->text().trimmed()).toStdString();
    const std::optional<CaptureFormat> format = CaptureFormatForPath(path);
    if (path.empty() || !format) {
        ShowMessageBox(this, QStringLiteral("Choose a capture file ending in %1.")
                                 .arg(QString::fromLatin1(CaptureExtensionList().c_str())));
        return false;
    }
    if (m_isBeingWritten && m_isBeingWritten(path)) {
        ShowMessageBox(this, QStringLiteral("%1 is the file the trace is being recorded to: a replay would read the "
                                            "rows it writes. Stop recording first, or choose another file.")
                                 .arg(m_pFile->text().trimmed()));
        return false;
    }
    std::string error;
    const std::optional<ReplayIdFilter> filter = ReplayIdFilter::Parse(m_pIds->text().toStdString(), &error);
    if (!filter) {
        ShowMessageBox(this, QString::fromStdString(error));
        return false;
    }
    ReplaySettings settings;
    settings.path = path;
    settings.format = *format;
    settings.speed = m_pSpeed->currentData().toDouble();
    settings.filter = *filter;
    m_pJob = std::make_shared<ReplayJob>(settings);
    m_pMachine->PostReplay(m_pJob);
    m_pStart->setEnabled(false);
    m_pStop->setEnabled(true);
    m_pProgress->setValue(0);
    m_pStatus->setText(QStringLiteral("Replaying..."));
    m_pTimer->start();
    return true;
}

void ReplayDialog::StopReplay()
{
    if (IsRunning() && m_pMachine)
        m_pMachine->Stop();
}

void ReplayDialog::UpdateProgress()
{
    if (!m_pJob)
        return;
    const uint64_t size = m_pJob->FileSize();
    const uint64_t read = m_pJob->m_nBytesRead.load();
    if (size > 0)
        m_pProgress->setValue(static_cast<int>(std::min<uint64_t>(1000, read * 1000 / size)));
    const auto sent = static_cast<qulonglong>(m_pJob->m_nSent.load());
    if (!m_pJob->m_bDone.load()) {
        m_pStatus->setText(QStringLiteral("Replaying: %1 frames sent").arg(sent));
        return;
    }
    m_pTimer->stop();
    m_pStart->setEnabled(true);
    m_pStop->setEnabled(false);
    if (!m_pJob->m_strError.empty())
        m_pStatus->setText(QStringLiteral("Stopped at a bad line: %1 frames sent").arg(sent));
    else if (m_pJob->m_result.bStopped)
        m_pStatus->setText(QStringLiteral("Stopped: %1 frames sent").arg(sent));
    else {
        m_pProgress->setValue(1000);
        QString done = QStringLiteral("Done: %1 frames sent").arg(sent);
        if (const std::string skipped = CaptureSkipSummary(m_pJob->m_result); !skipped.empty())
            done += QStringLiteral("; ") + QString::fromLocal8Bit(skipped.c_str());
        m_pStatus->setText(done);
    }
}

void ReplayDialog::reject()
{
    StopReplay();
    QDialog::reject();
}

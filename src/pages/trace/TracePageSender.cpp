// The sender panel of the Trace page: command list, field shapes, the composed line, the Data++
// window, Send/Stop and batch command files.

#include "pages/trace/TracePage.h"

#include "command/CanLimits.h"
#include "command/CommandLine.h"
#include "command/CommandTable.h"
#include "command/NumberText.h"
#include "controls/QtMessageBox.h"
#include "controls/SpinButtons.h"
#include "controls/TraceListView.h"
#include "device/BatchLines.h"
#include "device/LinkWorker.h"
#include "device/Messages.h"
#include "pages/trace/BatchReviewDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

uint32_t Dec(const MaskedField& edit)
{
    return DecValue(edit.Text().toStdWString());
}

} // namespace

QString TracePage::SelectedLetter() const
{
    return m_pCmd->currentText();
}

void TracePage::RefillCommandList()
{
    const int kind = (m_pRtr->isChecked() ? 2 : 0) + (m_pExt->isChecked() ? 1 : 0);
    const QString remembered = SelectedLetter();
    {
        const QSignalBlocker blocker(m_pCmd);
        m_pCmd->clear();
        for (const auto& row : kCommandTable)
            if (row.frameKind == kind || row.frameKind < 0)
                m_pCmd->addItem(QString::fromWCharArray(row.letter));
        const int index = m_pCmd->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        m_pCmd->setCurrentIndex(index >= 0 ? index : 0);
    }
    if (!LoadCommand(SelectedLetter()))
        ShowMessageBox(this, QString::fromWCharArray(kMsgLoadCommand));
}

bool TracePage::LoadCommand(const QString& letter)
{
    const CommandRow* row = FindCommand(letter.toStdWString());
    if (!row)
        return false;
    const auto layout = ReadFieldLayout(row->descriptor, m_pExt->isChecked());
    if (!layout)
        return false;
    ApplyFieldLayout(*layout);
    return true;
}

void TracePage::ApplyFieldLayout(const FieldLayout& layout)
{
    if (layout.nIdDigits > 0) {
        m_edId.Edit()->setEnabled(true);
        const QString mask(layout.nIdDigits, QLatin1Char('H'));
        m_edId.SetMask(mask, QString(layout.nIdDigits, QLatin1Char('_')));
        if (layout.nIdDigits == 3) {
            m_edId.SetRange(0, kMaxStandardId);
            m_edId.SetTipText(QString::fromLatin1(kStandardIdRangeTip));
        } else if (layout.nIdDigits == 8) {
            m_edId.SetRange(0, kMaxExtendedId);
            m_edId.SetTipText(QString::fromLatin1(kExtendedIdRangeTip));
        } else {
            // Register addresses fit their two digits: no range to check, no tip.
            m_edId.SetRange(-1e300, 1e300);
            m_edId.SetTipText(QString());
        }
        m_edId.UpdateLayout();
        m_edId.SetText(QString());
        m_bIdField = true;
    } else {
        m_edId.SetText(QString());
        m_edId.Edit()->setEnabled(false);
        m_bIdField = false;
    }

    if (layout.bHasLength) {
        m_edBytes.SetText(QString::number(layout.nLenDefault));
        m_edBytes.SetRange(layout.nLenMin, layout.nLenMax);
        m_pSpin->SetRange(layout.nLenMin, layout.nLenMax);
        m_edBytes.Edit()->setEnabled(true);
        m_pSpin->setEnabled(true);
        m_bLenField = true;
    } else {
        m_edBytes.SetText(QString());
        m_edBytes.Edit()->setEnabled(false);
        m_pSpin->setEnabled(false);
        m_bLenField = false;
    }

    m_nDataFields = layout.bHasData ? layout.nLenDefault : 0;
    UpdateDataFields();
    if (!m_bIdField)
        m_pIdInc->setChecked(false);
    RefreshState();
}

void TracePage::UpdateDataFields()
{
    const MaskEngine& bytes = m_edBytes.Edit()->Engine();
    const double v = Dec(m_edBytes);
    if (m_bLenField) {
        if (v > bytes.Max())
            m_edBytes.SetText(QString::number(static_cast<int>(bytes.Max())));
        else if (v < bytes.Min())
            m_edBytes.SetText(QString::number(static_cast<int>(bytes.Min())));
    }
    if (m_nDataFields == 0) {
        // UpdateIncWindow runs below; the box's own handler must not run it halfway through.
        const QSignalBlocker blocker(m_pDataInc);
        m_pDataInc->setChecked(false);
    }
    const int count = static_cast<int>(Dec(m_edBytes));
    if (count <= m_nDataFields)
        for (int i = 0; i < count && i < kMaxDataLength; ++i)
            m_edData[static_cast<size_t>(i)].Edit()->setEnabled(true);
    // Everything from the byte count on, and everything the command cannot use, is off and empty.
    for (int i = std::min(std::max(count, 0), m_nDataFields); i < kMaxDataLength; ++i) {
        m_edData[static_cast<size_t>(i)].Edit()->setEnabled(false);
        m_edData[static_cast<size_t>(i)].SetText(QString());
    }
    ComposeSampleData();
    UpdateIncWindow();
}

void TracePage::ComposeSampleData()
{
    if (m_pBatch->isChecked())
        return;
    LineFields fields;
    fields.letter = SelectedLetter().toStdWString();
    if (m_bIdField) {
        fields.nIdDigits = static_cast<int>(m_edId.Edit()->Engine().Mask().size());
        fields.idText = m_edId.Text().toStdWString();
    }
    if (m_bLenField) {
        fields.hasLength = true;
        fields.count = static_cast<int>(Dec(m_edBytes));
        fields.hasData = m_nDataFields != 0;
        if (fields.count != 0 && m_nDataFields != 0)
            for (int i = 0; i < fields.count && i < kMaxDataLength; ++i)
                fields.dataTexts.push_back(m_edData[static_cast<size_t>(i)].Text().toStdWString());
    }
    m_pSample->setText(QString::fromStdWString(ComposeLine(fields)));
}

void TracePage::UpdateIncWindow()
{
    // The panel's command and the panel's byte count decide: the fields describe the window of the
    // line the panel composes (a run's lines fit the worker's window to themselves).
    // Each field then shows a value its range admits and a tip that states that range; with no
    // bytes there is no such window, and the fields keep the one they have until bytes come back.
    const int count = static_cast<int>(Dec(m_edBytes));
    if (const auto fit = FitIncWindow(m_nDataFields != 0, static_cast<uint8_t>(Dec(m_edStartByte) & 0xFF),
                                      static_cast<uint8_t>(Dec(m_edByteLength) & 0xFF), count)) {
        m_edStartByte.SetWholeRange(0, fit->lastStartByte);
        m_edStartByte.SetText(QString::number(fit->window.startByte));
        m_edStartByte.SetTipText(QStringLiteral("Range:0~%1").arg(fit->lastStartByte));
        m_edByteLength.SetWholeRange(1, fit->maxByteLength);
        m_edByteLength.SetText(QString::number(fit->window.byteLength));
        m_edByteLength.SetTipText(QStringLiteral("Range:1~%1").arg(fit->maxByteLength));
    } else if (m_nDataFields != 0) {
        // Bytes 0: nothing to count up; what the user typed is kept, and checked against the last range.
    } else {
        m_edStartByte.SetRange(0, 8);
        m_edByteLength.SetRange(0, 8);
        m_edStartByte.SetText(QStringLiteral("0"));
        m_edByteLength.SetText(QStringLiteral("3"));
    }
    RefreshState();
}

void TracePage::RefreshState()
{
    if (!m_pSend)
        return;
    const bool idle = !LinkBusy();
    m_pList->SetReplayAvailable(LinkConnected() && idle && m_pMachine != nullptr);
    const bool editable = !m_pBatch->isChecked() && idle;
    m_pCmd->setEnabled(editable);
    m_pExt->setEnabled(editable);
    m_pRtr->setEnabled(editable);
    m_edId.Edit()->setEnabled(editable && m_bIdField);
    m_pIdInc->setEnabled(editable && m_bIdField);
    m_edBytes.Edit()->setEnabled(editable && m_bLenField);
    m_pSpin->setEnabled(editable && m_bLenField);
    m_pDataInc->setEnabled(editable && m_nDataFields != 0);
    const bool window = editable && m_nDataFields != 0 && m_pDataInc->isChecked();
    m_edStartByte.Edit()->setEnabled(window);
    m_edByteLength.Edit()->setEnabled(window);
    for (MaskedField* e : {&m_edFrames, &m_edSendTimes, &m_edInterval})
        e->Edit()->setEnabled(idle);
    m_pBatch->setEnabled(idle);
    m_pReview->setEnabled(m_pBatch->isChecked() && idle);
    m_pAutoRepeat->setEnabled(m_pBatch->isChecked() && idle);
    const int count = static_cast<int>(Dec(m_edBytes));
    if (count <= m_nDataFields) {
        for (int i = 0; i < count && i < kMaxDataLength; ++i)
            m_edData[static_cast<size_t>(i)].Edit()->setEnabled(editable);
        for (int i = std::max(count, 0); i < m_nDataFields && i < kMaxDataLength; ++i)
            m_edData[static_cast<size_t>(i)].Edit()->setEnabled(false);
    }
    m_pSend->setEnabled(LinkConnected());
    const QString caption = LinkBusy() ? QStringLiteral("Stop") : QStringLiteral("Start");
    m_pSend->setText(caption);
    m_pSend->setAccessibleName(caption);
}

void TracePage::OnEditValidated(MaskedField* edit)
{
    if (edit == &m_edBytes)
        UpdateDataFields();
    else if (edit == &m_edStartByte || edit == &m_edByteLength)
        UpdateIncWindow();
    else
        ComposeSampleData();
}

SendSettings TracePage::CurrentSendSettings() const
{
    SendSettings s;
    s.framesPerCycle = static_cast<int>(Dec(m_edFrames));
    s.sendTimes = static_cast<int>(Dec(m_edSendTimes));
    s.intervalMs = static_cast<int>(Dec(m_edInterval));
    s.idInc = m_pIdInc->isChecked();
    s.dataInc = m_pDataInc->isChecked();
    s.startByte = static_cast<uint8_t>(Dec(m_edStartByte) & 0xFF);
    s.byteLength = static_cast<uint8_t>(Dec(m_edByteLength) & 0xFF);
    s.batch = m_pBatch->isChecked();
    s.batchWrap = m_pAutoRepeat->isChecked();
    s.ext = m_pExt->isChecked();
    return s;
}

void TracePage::OnSend()
{
    if (LinkBusy()) {
        if (m_pMachine)
            m_pMachine->Stop(); // the worker ends its loop after the current command
        return;
    }
    std::vector<MaskedField*> checks;
    if (!m_pBatch->isChecked()) {
        checks.push_back(&m_edId);
        if (m_pDataInc->isChecked()) {
            checks.push_back(&m_edStartByte);
            checks.push_back(&m_edByteLength);
        }
    }
    checks.push_back(&m_edFrames);
    checks.push_back(&m_edSendTimes);
    for (MaskedField* field : checks) {
        if (!field->Edit()->Validate()) {
            field->Edit()->update();
            field->Edit()->setFocus();
            return;
        }
    }
    std::wstring line = m_pSample->text().toStdWString();
    if (line.empty() || !m_pMachine)
        return;
    m_pMachine->PostSend(MakeSendJob(CurrentSendSettings(), std::move(line), m_batchLines));
}

void TracePage::OnBatchCommand()
{
    auto closeBatch = [this] {
        {
            // Unticked here on the way out of this handler: it must not run again for it.
            const QSignalBlocker blocker(m_pBatch);
            m_pBatch->setChecked(false);
        }
        m_pBatchPath->clear();
        m_pReview->setEnabled(false);
        m_pAutoRepeat->setChecked(false);
        m_pAutoRepeat->setEnabled(false);
    };
    if (m_pBatch->isChecked()) {
        QString path;
        if (m_openFileChooser) {
            path = m_openFileChooser();
        } else {
            QFileDialog dialog(this);
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setDefaultSuffix(QStringLiteral("txt"));
            dialog.setNameFilter(QStringLiteral("TXT Files(*.txt)"));
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                path = dialog.selectedFiles().constFirst();
        }
        if (!path.isEmpty() && QFileInfo(path).exists()) {
            m_pBatchPath->setText(path);
            m_pReview->setEnabled(true);
            m_pAutoRepeat->setEnabled(true);
            // A file that cannot be read must not leave the previous file's lines to be sent.
            if (!LoadBatchFile(QFile::encodeName(path).toStdString(), m_batchLines)) {
                ShowMessageBox(this, QString::fromWCharArray(kMsgLoadCommand));
                closeBatch();
                ComposeSampleData();
            }
        } else {
            closeBatch();
        }
        RefreshState();
    } else {
        closeBatch();
        RefreshState();
        ComposeSampleData();
    }
}

void TracePage::OnReview()
{
    BatchReviewDialog dialog(m_batchLines, this);
    dialog.exec();
}

bool TracePage::LinkConnected() const
{
    return m_pMachine ? m_pMachine->Connected() : m_link.connected;
}

bool TracePage::LinkBusy() const
{
    return m_pMachine ? m_pMachine->Busy() : m_link.busy;
}

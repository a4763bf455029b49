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
#include <QLabel>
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
    return m_cmd->currentText();
}

bool TracePage::FillCommandItems()
{
    const int kind = (m_rtr->isChecked() ? kKindRemote : 0) | (m_ext->isChecked() ? kKindExtended : 0);
    // FD has no remote frames: with RTR ticked the list is the classic one.
    const bool fd = FdOffered() && !m_rtr->isChecked();
    const QString remembered = SelectedLetter();
    const QSignalBlocker blocker(m_cmd);
    m_cmd->clear();
    for (const auto& row : kCommandTable) {
        const bool fdLetter = row.frameKind >= 0 && (row.frameKind & kKindFd) != 0;
        if (row.frameKind == kind || row.frameKind < 0 ||
            (fd && fdLetter && (row.frameKind & kKindExtended) == (kind & kKindExtended)))
            m_cmd->addItem(QString::fromWCharArray(row.letter));
    }
    const int index = m_cmd->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_cmd->setCurrentIndex(index >= 0 ? index : 0);
    return SelectedLetter() != remembered;
}

void TracePage::RefillCommandList()
{
    FillCommandItems();
    if (!LoadCommand(SelectedLetter()))
        ShowMessageBox(this, QString::fromWCharArray(kMsgLoadCommand));
}

void TracePage::SetLinkState(const LinkState& link)
{
    const bool offered = FdOffered();
    m_link = link;
    if (!m_cmd || FdOffered() == offered)
        return;
    m_fdDataEdit.Edit()->setVisible(FdOffered());
    m_fdDataHeading->setVisible(FdOffered());
    // The fields the user filled stay unless the command itself has to change (an FD letter on a
    // link that no longer carries FD).
    if (FillCommandItems() && !LoadCommand(SelectedLetter()))
        ShowMessageBox(this, QString::fromWCharArray(kMsgLoadCommand));
}

bool TracePage::LoadCommand(const QString& letter)
{
    const CommandRow* row = FindCommand(letter.toStdWString());
    if (!row)
        return false;
    const auto layout = ReadFieldLayout(row->descriptor, m_ext->isChecked());
    if (!layout)
        return false;
    ApplyFieldLayout(*layout);
    return true;
}

void TracePage::ApplyFieldLayout(const FieldLayout& layout)
{
    if (layout.idDigits > 0) {
        m_idEdit.Edit()->setEnabled(true);
        const QString mask(layout.idDigits, QLatin1Char('H'));
        m_idEdit.SetMask(mask, QString(layout.idDigits, QLatin1Char('_')));
        if (layout.idDigits == 3) {
            m_idEdit.SetRange(0, kMaxStandardId);
            m_idEdit.SetTipText(QString::fromLatin1(kStandardIdRangeTip));
        } else if (layout.idDigits == 8) {
            m_idEdit.SetRange(0, kMaxExtendedId);
            m_idEdit.SetTipText(QString::fromLatin1(kExtendedIdRangeTip));
        } else {
            // Register addresses fit their two digits: no range to check, no tip.
            m_idEdit.SetRange(-1e300, 1e300);
            m_idEdit.SetTipText(QString());
        }
        m_idEdit.UpdateLayout();
        m_idEdit.SetText(QString());
        m_idField = true;
    } else {
        m_idEdit.SetText(QString());
        m_idEdit.Edit()->setEnabled(false);
        m_idField = false;
    }

    // An FD letter's length is a code, but the field takes bytes, as its heading says: a count of 0 to
    // 64, rounded up to the next length a code gives (the padding the frame carries), from which the
    // line's code is composed. Nobody has to know which code stands for 48 bytes.
    m_fdLetter = layout.lengthIsFdCode;
    const int lenMin = m_fdLetter ? 0 : layout.lenMin;
    const int lenMax = m_fdLetter ? kMaxFdDataLength : layout.lenMax;
    const int lenDefault = m_fdLetter ? FdDlcToLength(static_cast<unsigned>(layout.lenDefault)) : layout.lenDefault;
    for (MaskedField* field : {&m_bytesEdit, &m_startByteEdit, &m_byteLengthEdit}) {
        const QString digits = m_fdLetter ? QStringLiteral("DD") : QStringLiteral("D");
        if (field->Edit()->Engine().Mask() == digits.toStdWString())
            continue;
        // A value of two digits does not fit one: the Data++ window starts again as it began.
        const QString text = field->Text();
        field->SetMask(digits, QString(digits.size(), QLatin1Char('_')));
        field->UpdateLayout();
        if (text.size() > digits.size())
            field->SetText(field == &m_byteLengthEdit ? QStringLiteral("3") : QStringLiteral("0"));
    }
    if (layout.hasLength) {
        m_bytesEdit.SetText(QString::number(lenDefault));
        m_bytesEdit.SetRange(lenMin, lenMax);
        m_spin->SetRange(lenMin, lenMax);
        m_bytesEdit.Edit()->setEnabled(true);
        m_spin->setEnabled(true);
        m_lenField = true;
    } else {
        m_bytesEdit.SetText(QString());
        m_bytesEdit.Edit()->setEnabled(false);
        m_spin->setEnabled(false);
        m_lenField = false;
    }

    m_dataFields = layout.hasData ? (m_fdLetter ? kMaxFdDataLength : layout.lenDefault) : 0;
    UpdateDataFields();
    if (!m_idField)
        m_idInc->setChecked(false);
    RefreshState();
}

void TracePage::UpdateDataFields()
{
    const MaskEngine& bytes = m_bytesEdit.Edit()->Engine();
    const double v = Dec(m_bytesEdit);
    if (m_lenField) {
        if (v > bytes.Max())
            m_bytesEdit.SetText(QString::number(static_cast<int>(bytes.Max())));
        else if (v < bytes.Min())
            m_bytesEdit.SetText(QString::number(static_cast<int>(bytes.Min())));
        else if (m_fdLetter && !IsFdLength(static_cast<unsigned>(v)))
            m_bytesEdit.SetText(QString::number(FdDlcToLength(FdLengthToDlc(static_cast<unsigned>(v)))));
    }
    if (m_dataFields == 0) {
        // UpdateIncWindow runs below; the box's own handler must not run it halfway through.
        const QSignalBlocker blocker(m_dataInc);
        m_dataInc->setChecked(false);
    }
    const int count = static_cast<int>(Dec(m_bytesEdit));
    if (count <= m_dataFields)
        for (int i = 0; i < count && i < kMaxDataLength; ++i)
            m_dataEdit[static_cast<size_t>(i)].Edit()->setEnabled(true);
    // Everything from the byte count on, and everything the command cannot use, is off and empty.
    for (int i = std::min(std::max(count, 0), m_dataFields); i < kMaxDataLength; ++i) {
        m_dataEdit[static_cast<size_t>(i)].Edit()->setEnabled(false);
        m_dataEdit[static_cast<size_t>(i)].SetText(QString());
    }
    m_bytesShown = m_lenField ? count : 0;
    ShapeFdDataField(m_fdLetter && m_dataFields != 0 ? count : 0);
    ComposeSampleData();
    UpdateIncWindow();
}

void TracePage::ShapeFdDataField(int count)
{
    // Exactly the digits the frame's bytes beyond the eighth take, so nothing typed is left unsent;
    // a count of 8 or fewer leaves the field empty and off.
    const int digits = 2 * std::clamp(count - kMaxDataLength, 1, kMaxFdDataLength - kMaxDataLength);
    const QString text = count > kMaxDataLength ? m_fdDataEdit.Text().left(digits) : QString();
    if (m_fdDataEdit.Edit()->Engine().Mask().size() != static_cast<size_t>(digits)) {
        m_fdDataEdit.SetMask(QString(digits, QLatin1Char('H')), QString(digits, QLatin1Char('_')));
        m_fdDataEdit.UpdateLayout();
        // Any bytes will do: there is no range to check.
        m_fdDataEdit.SetRange(-1e300, 1e300);
    }
    m_fdDataEdit.SetText(text);
    m_fdDataEdit.Edit()->setEnabled(count > kMaxDataLength && !m_batch->isChecked() && !LinkBusy());
}

void TracePage::ComposeSampleData()
{
    if (m_batch->isChecked())
        return;
    LineFields fields;
    fields.letter = SelectedLetter().toStdWString();
    if (m_idField) {
        fields.idDigits = static_cast<int>(m_idEdit.Edit()->Engine().Mask().size());
        fields.idText = m_idEdit.Text().toStdWString();
    }
    if (m_lenField) {
        fields.hasLength = true;
        fields.lengthIsFdCode = m_fdLetter;
        fields.count = static_cast<int>(Dec(m_bytesEdit));
        fields.hasData = m_dataFields != 0;
        if (fields.count != 0 && m_dataFields != 0)
            for (int i = 0; i < fields.count && i < kMaxDataLength; ++i)
                fields.dataTexts.push_back(m_dataEdit[static_cast<size_t>(i)].Text().toStdWString());
        // Bytes 8 and on, two digits each; a byte left short is read as the digits it has.
        const std::wstring more = m_fdLetter ? m_fdDataEdit.Text().toStdWString() : std::wstring();
        for (int i = kMaxDataLength; i < fields.count && m_dataFields != 0; ++i) {
            const size_t at = 2 * static_cast<size_t>(i - kMaxDataLength);
            fields.dataTexts.push_back(at < more.size() ? more.substr(at, 2) : std::wstring());
        }
    }
    m_sample->setText(QString::fromStdWString(ComposeLine(fields)));
}

void TracePage::UpdateIncWindow()
{
    // The panel's command and the panel's byte count decide: the fields describe the window of the
    // line the panel composes (a run's lines fit the worker's window to themselves).
    // Each field then shows a value its range admits and a tip that states that range; with no
    // bytes there is no such window, and the fields keep the one they have until bytes come back.
    const int count = static_cast<int>(Dec(m_bytesEdit));
    if (const auto fit = FitIncWindow(m_dataFields != 0, static_cast<uint8_t>(Dec(m_startByteEdit) & 0xFF),
                                      static_cast<uint8_t>(Dec(m_byteLengthEdit) & 0xFF), count)) {
        m_startByteEdit.SetWholeRange(0, fit->lastStartByte);
        m_startByteEdit.SetText(QString::number(fit->window.startByte));
        m_startByteEdit.SetTipText(QStringLiteral("Range:0~%1").arg(fit->lastStartByte));
        m_byteLengthEdit.SetWholeRange(1, fit->maxByteLength);
        m_byteLengthEdit.SetText(QString::number(fit->window.byteLength));
        m_byteLengthEdit.SetTipText(QStringLiteral("Range:1~%1").arg(fit->maxByteLength));
    } else if (m_dataFields != 0) {
        // Bytes 0: nothing to count up; what the user typed is kept, and checked against the last range.
    } else {
        m_startByteEdit.SetRange(0, 8);
        m_byteLengthEdit.SetRange(0, 8);
        m_startByteEdit.SetText(QStringLiteral("0"));
        m_byteLengthEdit.SetText(QStringLiteral("3"));
    }
    RefreshState();
}

void TracePage::RefreshState()
{
    if (!m_send)
        return;
    const bool idle = !LinkBusy();
    m_list->SetReplayAvailable(LinkConnected() && idle && m_machine != nullptr);
    const bool editable = !m_batch->isChecked() && idle;
    m_cmd->setEnabled(editable);
    m_ext->setEnabled(editable);
    m_rtr->setEnabled(editable);
    m_idEdit.Edit()->setEnabled(editable && m_idField);
    m_idInc->setEnabled(editable && m_idField);
    m_bytesEdit.Edit()->setEnabled(editable && m_lenField);
    m_spin->setEnabled(editable && m_lenField);
    m_dataInc->setEnabled(editable && m_dataFields != 0);
    const bool window = editable && m_dataFields != 0 && m_dataInc->isChecked();
    m_startByteEdit.Edit()->setEnabled(window);
    m_byteLengthEdit.Edit()->setEnabled(window);
    for (MaskedField* e : {&m_framesEdit, &m_sendTimesEdit, &m_intervalEdit})
        e->Edit()->setEnabled(idle);
    m_batch->setEnabled(idle);
    m_review->setEnabled(m_batch->isChecked() && idle);
    m_autoRepeat->setEnabled(m_batch->isChecked() && idle);
    const int count = static_cast<int>(Dec(m_bytesEdit));
    if (count <= m_dataFields) {
        for (int i = 0; i < count && i < kMaxDataLength; ++i)
            m_dataEdit[static_cast<size_t>(i)].Edit()->setEnabled(editable);
        for (int i = std::max(count, 0); i < m_dataFields && i < kMaxDataLength; ++i)
            m_dataEdit[static_cast<size_t>(i)].Edit()->setEnabled(false);
    }
    m_fdDataEdit.Edit()->setEnabled(editable && m_fdLetter && m_dataFields != 0 && count > kMaxDataLength &&
                                    count <= m_dataFields);
    m_send->setEnabled(LinkConnected());
    const QString caption = LinkBusy() ? QStringLiteral("Stop") : QStringLiteral("Start");
    m_send->setText(caption);
    m_send->setAccessibleName(caption);
}

void TracePage::OnEditValidated(MaskedField* edit)
{
    if (edit == &m_bytesEdit)
        UpdateDataFields();
    else if (edit == &m_startByteEdit || edit == &m_byteLengthEdit)
        UpdateIncWindow();
    else
        ComposeSampleData();
}

SendSettings TracePage::CurrentSendSettings() const
{
    SendSettings s;
    s.framesPerCycle = static_cast<int>(Dec(m_framesEdit));
    s.sendTimes = static_cast<int>(Dec(m_sendTimesEdit));
    s.intervalMs = static_cast<int>(Dec(m_intervalEdit));
    s.idInc = m_idInc->isChecked();
    s.dataInc = m_dataInc->isChecked();
    s.startByte = static_cast<uint8_t>(Dec(m_startByteEdit) & 0xFF);
    s.byteLength = static_cast<uint8_t>(Dec(m_byteLengthEdit) & 0xFF);
    s.batch = m_batch->isChecked();
    s.batchWrap = m_autoRepeat->isChecked();
    s.ext = m_ext->isChecked();
    return s;
}

void TracePage::OnSend()
{
    if (LinkBusy()) {
        if (m_machine)
            m_machine->Stop(); // the worker ends its loop after the current command
        return;
    }
    std::vector<MaskedField*> checks;
    if (!m_batch->isChecked()) {
        checks.push_back(&m_idEdit);
        if (m_dataInc->isChecked()) {
            checks.push_back(&m_startByteEdit);
            checks.push_back(&m_byteLengthEdit);
        }
    }
    checks.push_back(&m_framesEdit);
    checks.push_back(&m_sendTimesEdit);
    for (MaskedField* field : checks) {
        if (!field->Edit()->Validate()) {
            field->Edit()->update();
            field->Edit()->setFocus();
            return;
        }
    }
    std::wstring line = m_sample->text().toStdWString();
    if (line.empty() || !m_machine)
        return;
    m_machine->PostSend(MakeSendJob(CurrentSendSettings(), std::move(line), m_batchLines));
}

void TracePage::OnBatchCommand()
{
    auto closeBatch = [this] {
        {
            // Unticked here on the way out of this handler: it must not run again for it.
            const QSignalBlocker blocker(m_batch);
            m_batch->setChecked(false);
        }
        m_batchPath->clear();
        m_review->setEnabled(false);
        m_autoRepeat->setChecked(false);
        m_autoRepeat->setEnabled(false);
    };
    if (m_batch->isChecked()) {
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
            m_batchPath->setText(path);
            m_review->setEnabled(true);
            m_autoRepeat->setEnabled(true);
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
    return m_machine ? m_machine->Connected() : m_link.connected;
}

bool TracePage::LinkBusy() const
{
    return m_machine ? m_machine->Busy() : m_link.busy;
}

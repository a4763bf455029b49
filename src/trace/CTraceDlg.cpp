#include "CTraceDlg.h"

#include "controls/CListCtrlEx.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "device/Messages.h"
#include "device/SharedState.h"
#include "trace/CTraceModel.h"

#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QScrollBar>

namespace {
// Page template size and the list's place in it, in dialog units.
constexpr QRect kListDlu{5, 0, 501, 213};
} // namespace

CTraceDlg::CTraceDlg(QWidget* parent) : CSubBaseDlg(parent)
{
    setObjectName(QStringLiteral("TracePage"));
    setAccessibleName(QStringLiteral("Trace"));
    m_pModel = new CTraceModel(m_log, this);
    m_pList = new CListCtrlEx(this);
    m_pList->setModel(m_pModel);
    m_pList->setGeometry(DluRect(font(), kListDlu.x(), kListDlu.y(), kListDlu.width(), kListDlu.height()));
    connect(m_pList, &CListCtrlEx::clearRequested, this, &CTraceDlg::ClearTrace);
    connect(m_pList, &CListCtrlEx::saveRequested, this, &CTraceDlg::SaveTrace);
    connect(m_pModel, &CTraceModel::rowsAppended, m_pList, &QAbstractItemView::scrollToBottom);
    m_pModel->StartAutoSync();
}

CTraceDlg::~CTraceDlg() = default;

void CTraceDlg::FitTraceColumns()
{
    const QFontMetrics metrics(m_pList->horizontalHeader()->font());
    int sum = 0;
    for (int c = 0; c < TraceLog::kColData; ++c) {
        const int width = metrics.horizontalAdvance(m_pModel->headerData(c, Qt::Horizontal).toString()) + 26;
        m_pList->setColumnWidth(c, width);
        sum += width;
    }
    const int client = m_pList->width() - 2 * m_pList->frameWidth() - m_pList->verticalScrollBar()->sizeHint().width();
    m_pList->setColumnWidth(TraceLog::kColData, client > sum ? client - sum : 30);
}

void CTraceDlg::RefreshState() {}

void CTraceDlg::LayoutControls(int cx, int cy)
{
    if (!m_pList)
        return;
    // The list keeps its top-left corner and fills the page down to the bottom margin; the sender
    // panel takes the rows below it.
    const QRect r = m_pList->geometry();
    const int bottom = cy - m_nPageMargin;
    m_pList->setGeometry(r.x(), r.y(), std::max(0, cx - 2 * r.x()), std::max(0, bottom - r.y()));
    // The columns are fitted once, to the list's first real size; later resizes leave them alone.
    if (!m_bColumnsFitted && cx > 0) {
        m_bColumnsFitted = true;
        FitTraceColumns();
    }
}

void CTraceDlg::AppendTraceText(const std::wstring& text)
{
    m_log.AppendTraceText(text);
}

bool CTraceDlg::ParseIntoTrace(std::wstring& text)
{
    return m_log.ParseIntoTrace(text);
}

void CTraceDlg::StampTraceRow(int32_t ms, int32_t newRow)
{
    m_log.StampTraceRow(ms, newRow);
}

void CTraceDlg::AddLinkStateRow()
{
    m_log.AddLinkStateRow();
}

void CTraceDlg::ClearTrace()
{
    m_log.ClearTrace();
    m_pModel->Sync();
}

SendSettings CTraceDlg::CurrentSendSettings() const
{
    return SendSettings{};
}

int CTraceDlg::ParseCommandLine(const std::wstring& line)
{
    if (!::ParseCommandLine(m_log, line, CurrentSendSettings())) {
        ShowMessageBox(this, QString::fromWCharArray(kMsgParseCommandLine));
        return 0;
    }
    return 1;
}

void CTraceDlg::SaveTrace()
{
    QString path;
    if (m_saveFileChooser) {
        path = m_saveFileChooser();
    } else {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        dialog.setNameFilter(QStringLiteral("TXT Files(*.txt)"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
    if (!path.isEmpty())
        SaveTraceTo(path);
}

bool CTraceDlg::SaveTraceTo(const QString& path)
{
    std::string error;
    if (m_log.SaveTrace(QFile::encodeName(path).toStdString(), &error))
        return true;
    // The user must not believe a trace was saved when it was not.
    ShowMessageBox(this,
                   QStringLiteral("The trace could not be saved to %1: %2").arg(path, QString::fromStdString(error)));
    return false;
}

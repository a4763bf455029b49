#pragma once
// The Trace page: the live trace list over the trace log, its Clear and Save commands, and the
// trace operations the main window and the bridge callbacks reach (every one on the GUI thread).
// The sender panel below the list sends through the worker.

#include "controls/CSubBaseDlg.h"
#include "trace/SendSettings.h"
#include "trace/TraceLog.h"

#include <functional>
#include <string>

class CListCtrlEx;
class CTraceModel;

class CTraceDlg : public CSubBaseDlg
{
    Q_OBJECT
public:
    explicit CTraceDlg(QWidget* parent = nullptr);
    ~CTraceDlg() override;

    void RefreshState() override;
    void LayoutControls(int cx, int cy) override;

    // The roads into the trace.
    void AppendTraceText(const std::wstring& text);
    bool ParseIntoTrace(std::wstring& text);
    void StampTraceRow(int32_t ms, int32_t newRow);
    void AddLinkStateRow();
    void ClearTrace();
    // A line the worker is about to send; nonzero when it parsed ("Error to parse command line" if not).
    int ParseCommandLine(const std::wstring& line);

    // Save through the file dialog; SaveTraceTo writes the chosen file and reports a failure.
    void SaveTrace();
    bool SaveTraceTo(const QString& path);
    // Tests answer the file dialog with this instead; it returns the chosen path or empty for Cancel.
    std::function<QString()> m_saveFileChooser;

    // The send settings as the panel's controls give them.
    SendSettings CurrentSendSettings() const;

    TraceLog& Log() { return m_log; }
    CListCtrlEx* List() const { return m_pList; }
    CTraceModel* Model() const { return m_pModel; }

private:
    void FitTraceColumns();

    TraceLog m_log;
    CTraceModel* m_pModel = nullptr;
    CListCtrlEx* m_pList = nullptr;
    bool m_bColumnsFitted = false;
};

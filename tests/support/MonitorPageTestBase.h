#pragma once
// What the widget tests of the Monitor page share: a page on a trace log of its own, at a bit rate,
// its model checked by QAbstractItemModelTester throughout. Header-only: only the Qt test executables
// include it.

#include "pages/monitor/MonitorPage.h"
#include "trace/TraceLog.h"

#include <QAbstractItemModelTester>
#include <QObject>

#include <memory>

class MonitorPageTestBase : public QObject
{
protected:
    std::unique_ptr<TraceLog> m_log;
    std::unique_ptr<MonitorPage> m_page;
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    void MakePage(const wchar_t* bitRate)
    {
        m_log = std::make_unique<TraceLog>();
        m_page = std::make_unique<MonitorPage>(m_log->Monitor());
        m_page->SetBitRate(bitRate);
        m_page->resize(900, 500);
        m_tester = std::make_unique<QAbstractItemModelTester>(m_page->Model(),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void DropPage()
    {
        m_tester.reset();
        m_page.reset();
        m_log.reset();
    }
};

// The Acceptance Filter page: what Set and every connect send for each combination of fields and
// boxes (against the recording fake), and the filter acting on the simulated bridge's traffic.

#include "pages/filter/FilterPage.h"
#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "device/sim/SimBackend.h"
#include "pages/trace/TracePage.h"
#include "support/FakeBridgeBackend.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

// Drives a whole MainWindow with simulated clicks and key presses on its filter page and compares
// the acceptance calls a recording backend saw. Each test gets a new backend and window from
// init(), and cleanup() takes them down again. The usual path is ConnectFake(), then ClearCalls()
// to drop what the connect itself sent, then Type() and Click() on the page, and last
// FilterCalls(). Message texts arrive in m_messages through a hook. The last test replaces the
// recorder with a simulated bridge and judges the filter by the rows in the trace.
class FilterPageTest : public QObject
{
    Q_OBJECT

private:
    QStringList m_messages;
    std::shared_ptr<FakeBridgeBackend> m_fake;
    std::unique_ptr<MainWindow> m_dlg;
    // Not owned: it points into m_dlg, so it is stale from cleanup() until the next init().
    FilterPage* m_page = nullptr;

    // Replaces the field's text by typing over the selection. An empty text types nothing, so the
    // old content stays; a caller that wants an empty field must set it itself.
    void Type(MaskedField& field, const QString& text)
    {
        field.Edit()->setFocus();
        field.Edit()->selectAll();
        QTest::keyClicks(field.Edit(), text);
        m_page->ExtBox()->setFocus(); // leaving the field stores its text
    }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The filter calls the bridge saw, in order.
    QStringList FilterCalls() const
    {
        QStringList calls;
        // rfind with position 0 is a prefix test, so mask and code calls are both kept and other
        // bridge calls are dropped.
        for (const auto& c : m_fake->Calls())
            if (c.rfind("SetAcceptance", 0) == 0)
                calls << QString::fromStdString(c);
        return calls;
    }

    // Must be called while disconnected, because OnConnect() on an open connection closes it. A
    // failed QVERIFY in here leaves only this helper; the calling test runs on.
    void ConnectFake()
    {
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return m_dlg->Machine()->Connected(); }, 10000));
        // A click on a disabled button does nothing, so the tests may press Set only once the page
        // has followed the connection.
        QVERIFY(QTest::qWaitFor([this] { return m_page->SetButton()->isEnabled(); }, 5000));
    }

private slots:
    void initTestCase()
    {
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        // Installed once for all tests. The hook keeps appending to the same list, which init()
        // empties.
        SetMessageBoxHook([this](const QString& text) { m_messages << text; });
    }

    void init()
    {
        m_messages.clear();
        m_fake = std::make_shared<FakeBridgeBackend>();
        SetBridgeBackend(m_fake);
        m_dlg = std::make_unique<MainWindow>();
        m_dlg->show();
        // Type() and the hasFocus() check depend on real focus changes, and those need an active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(m_dlg.get()));
        m_page = m_dlg->Filter();
        m_dlg->SelectPage(2);
    }

    void cleanup()
    {
        // The threads end while the window still exists; only then is the window destroyed and the
        // backend it used taken away.
        m_dlg->StopThreads();
        m_dlg.reset();
        SetBridgeBackend(nullptr);
        // Undoes what the simulated-traffic test installs, so a later test does not connect to the
        // simulator.
        SetSimulatedBackendFactory(nullptr);
    }

    void startUpStateAndUntouchedConnect()
    {
        QCOMPARE(m_page->MaskField().Text(), QString());
        QCOMPARE(m_page->CodeField().Text(), QString());
        QVERIFY(m_page->EnableMaskFilterBox()->isChecked());
        QVERIFY(!m_page->ExtBox()->isChecked());
        QVERIFY(!m_page->SetButton()->isEnabled());
        QCOMPARE(m_page->Settings().mask, std::wstring(L"00000000"));
        QCOMPARE(m_page->MaskField().TipText(), QStringLiteral("Range:0~0x7FF"));
        ConnectFake();
        // The first argument is 1 although Ext is not ticked: the stored texts are eight zeros,
        // not the empty texts the fields show.
        QCOMPARE(FilterCalls(), (QStringList{"SetAcceptanceMask(1,0x0)", "SetAcceptanceCode(1,0x0)"}));
    }

    void setSendsWhatTheFieldsHold_data()
    {
        QTest::addColumn<bool>("ext");
        QTest::addColumn<bool>("maskFilter");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("mask 7FF code 123")
            << false << true << "7FF"
            << "123" << QStringList{"SetAcceptanceMask(0,0x7FF)", "SetAcceptanceCode(0,0x123)"};
        // The code is cut down by the mask: 0x123 & 0x700 = 0x100.
        QTest::newRow("mask 700 clears code bits")
            << false << true << "700"
            << "123" << QStringList{"SetAcceptanceMask(0,0x700)", "SetAcceptanceCode(0,0x100)"};
        QTest::newRow("ext but three digits stay standard")
            << true << true << "7FF"
            << "123" << QStringList{"SetAcceptanceMask(0,0x7FF)", "SetAcceptanceCode(0,0x123)"};
        QTest::newRow("filter off code 123") << false << false << ""
                                             << "123" << QStringList{"SetAcceptanceCode(0,0x123)"};
        // Four digits make the code extended even though the value 0xABC would fit in three. With
        // the mask filter off no mask call is expected.
        QTest::newRow("filter off code 0ABC extended") << true << false << ""
                                                       << "0ABC" << QStringList{"SetAcceptanceCode(1,0xABC)"};
        QTest::newRow("filter off empty code") << false << false << ""
                                               << "" << QStringList{"SetAcceptanceCode(0,0x0)"};
    }

    void setSendsWhatTheFieldsHold()
    {
        QFETCH(bool, ext);
        QFETCH(bool, maskFilter);
        QFETCH(QString, mask);
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        ConnectFake();
        m_fake->ClearCalls();
        // Ext comes before any typing, since without it a field refuses a fourth digit such as the
        // last one of 0ABC.
        if (ext)
            Click(m_page->ExtBox());
        if (!maskFilter)
            Click(m_page->EnableMaskFilterBox());
        else
            Type(m_page->MaskField(), mask);
        Type(m_page->CodeField(), code);
        // Type() cannot enter an empty text, so the field is emptied and its handler called
        // directly. That replaces the eight zeros stored at start-up; the expected call then has 0
        // as its first argument, not 1.
        if (code.isEmpty()) {
            m_page->CodeField().SetText(QString());
            m_page->OnEditValidated(&m_page->CodeField());
        }
        Click(m_page->SetButton());
        QCOMPARE(FilterCalls(), expected);
        QCOMPARE(m_messages, QStringList{"Execute success"});
    }

    void maskFilterOffAndOnAgainSendsAnEmptyMask()
    {
        ConnectFake();
        Type(m_page->MaskField(), QStringLiteral("7FF"));
        Type(m_page->CodeField(), QStringLiteral("123"));
        Click(m_page->EnableMaskFilterBox());
        QVERIFY(!m_page->MaskField().Edit()->isEnabled());
        Click(m_page->EnableMaskFilterBox());
        QCOMPARE(m_page->MaskField().Text(), QString());
        m_fake->ClearCalls();
        Click(m_page->SetButton());
        // Switching the mask filter off dropped the mask text, so the mask goes out as 0, and the
        // code 123 is masked to 0x123 & 0x0 = 0x0.
        QCOMPARE(FilterCalls(), (QStringList{"SetAcceptanceMask(0,0x0)", "SetAcceptanceCode(0,0x0)"}));
    }

    void extAtStartUpShowsTheStoredTexts()
    {
        // Without Ext the fields look empty at start-up; ticking it brings out the eight-digit
        // texts that were stored all along.
        Click(m_page->ExtBox());
        QCOMPARE(m_page->MaskField().Text(), QStringLiteral("00000000"));
        QCOMPARE(m_page->CodeField().Text(), QStringLiteral("00000000"));
        QCOMPARE(m_page->CodeField().TipText(), QStringLiteral("Range:0~0x1FFFFFFF"));
    }

    void extendedCodeKeptRedWhenExtIsCleared()
    {
        Click(m_page->ExtBox());
        Type(m_page->CodeField(), QStringLiteral("12345678"));
        Click(m_page->ExtBox());
        QCOMPARE(m_page->CodeField().Text(), QStringLiteral("12345678"));
        QVERIFY(m_page->CodeField().Edit()->IsInvalid());
        ConnectFake();
        m_fake->ClearCalls();
        Click(m_page->SetButton());
        // An invalid code stops Set before the first call: no mask is sent either, the cursor goes
        // to the bad field and no message appears.
        QVERIFY(FilterCalls().isEmpty());
        QVERIFY(m_page->CodeField().Edit()->hasFocus());
        QVERIFY(m_messages.isEmpty());

        // With the mask filter off a connect still sends the stored code, unchanged.
        Click(m_page->EnableMaskFilterBox());
        // Connected already, so this call disconnects. The list is cleared afterwards to leave
        // only what the new connect sends.
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return !m_dlg->Machine()->Connected(); }, 10000));
        m_fake->ClearCalls();
        ConnectFake();
        QCOMPARE(FilterCalls(), (QStringList{"SetAcceptanceCode(1,0x12345678)"}));
    }

    // The code left over from Ext is longer than the three-digit mask; the user shortens it with
    // Backspace and Delete, not only by selecting it all. Nothing can make it longer meanwhile.
    void overlongCodeIsShortenedByBackspaceAndDelete()
    {
        Click(m_page->ExtBox());
        Type(m_page->CodeField(), QStringLiteral("12345678"));
        Click(m_page->ExtBox());
        MaskedLineEdit* edit = m_page->CodeField().Edit();
        QCOMPARE(edit->text(), QStringLiteral("12345678"));
        edit->setFocus();
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("1234567"));
        // Seven digits are still too many for the field, so typing is refused while deleting
        // works.
        QTest::keyClick(edit, Qt::Key_9);
        QCOMPARE(edit->text(), QStringLiteral("1234567"));
        edit->home(false);
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(edit->text(), QStringLiteral("234567"));
        QCOMPARE(edit->cursorPosition(), 0);
        edit->end(false);
        // Three presses take 234567 down to 234, the longest text the field accepts without Ext.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("234"));
        // It fits now: the usual rules hold again, and the field takes what fits.
        QTest::keyClick(edit, Qt::Key_5);
        QCOMPARE(edit->text(), QStringLiteral("234"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QStringLiteral("A"));
        QCOMPARE(edit->text(), QStringLiteral("23A"));
        // Leaving the field stores the text, which is why the settings are read only after this.
        m_page->ExtBox()->setFocus();
        QCOMPARE(m_page->Settings().code, std::wstring(L"23A"));
        QVERIFY(!edit->IsInvalid());
    }

    void failingMaskSendsNoCode()
    {
        ConnectFake();
        m_fake->ClearCalls();
        m_fake->ScriptResult("SetAcceptanceMask", 1, kErrRefused);
        Click(m_page->SetButton());
        // A refused mask ends the sequence: the code call is missing and so is the success
        // message.
        QCOMPARE(FilterCalls(), (QStringList{"SetAcceptanceMask(1,0x0)"}));
        QVERIFY(m_messages.isEmpty());
    }

    void filterActsOnTheSimulatedTraffic()
    {
        SetBridgeBackend(nullptr);
        SimConfig config;
        config.burstRate = 400; // every node's frames within a few ms
        SetSimulatedBackendFactory([config](const std::string&) { return std::make_shared<SimBackend>(config); });
        m_dlg->OnConnect();
        QVERIFY(QTest::qWaitFor([this] { return m_dlg->Machine()->Connected(); }, 10000));
        TracePage* trace = m_dlg->Trace();
        auto idsAfter = [&](size_t first) {
            QSet<QString> ids;
            for (size_t r = first; r < trace->Log().RowCount(); ++r)
                ids << QString::fromStdString(trace->Log().Cell(r, TraceLog::kColId));
            return ids;
        };
        // 0x321 has to be seen before Set; otherwise its absence later would prove nothing.
        QVERIFY(QTest::qWaitFor([&] { return idsAfter(0).contains(QStringLiteral("321")); }, 5000));

        // With mask 700 and code 100, Id 0x123 passes because 0x123 & 0x700 = 0x100, while 0x321
        // gives 0x300 and is held back.
        Type(m_page->MaskField(), QStringLiteral("700"));
        Type(m_page->CodeField(), QStringLiteral("100"));
        Click(m_page->SetButton());
        QCOMPARE(m_messages, QStringList{"Execute success"});
        // Frames already on their way when Set ran may still arrive; after them, a long stretch of
        // traffic holds the other nodes and no 0x321 (before Set every fourth frame was one).
        auto stretchWithout321 = [&] {
            // One past the last row holding 321, or 0 if there is none. With 1000 rows and the
            // last 321 in row 750, the stretch is 1000 - 751 = 249 rows.
            size_t last = 0;
            for (size_t r = 0; r < trace->Log().RowCount(); ++r)
                if (trace->Log().Cell(r, TraceLog::kColId) == "321")
                    last = r + 1;
            return trace->Log().RowCount() - last;
        };
        // More than 200 rows also keeps the subtraction below from wrapping and puts the 200 rows
        // it picks behind the last 0x321.
        QVERIFY(QTest::qWaitFor([&] { return stretchWithout321() > 200; }, 10000));
        const QSet<QString> ids = idsAfter(trace->Log().RowCount() - 200);
        QVERIFY(ids.contains(QStringLiteral("123")));
        QVERIFY(ids.contains(QStringLiteral("18DAF110")));
    }
};

QTEST_MAIN(FilterPageTest)
#include "FilterPageTest.moc"

// The sender panel of the Trace page: field shapes per command, the composed line, the Data++
// window, Send/Stop against the simulated bridge, and batch command files.

#include "app/MainWindow.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "controls/SpinButtons.h"
#include "device/BridgeLibrary.h"
#include "pages/trace/BatchReviewDialog.h"
#include "pages/trace/TracePage.h"
#include "support/TracePageTestBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

class SenderPanelTest : public TracePageTestBase
{
    Q_OBJECT

private:
    void Select(const QString& letter)
    {
        const int index = m_page->CommandList()->findText(letter, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY(index >= 0);
        m_page->CommandList()->setCurrentIndex(index);
    }

    QStringList Letters() const
    {
        QStringList list;
        for (int i = 0; i < m_page->CommandList()->count(); ++i)
            list << m_page->CommandList()->itemText(i);
        return list;
    }

    void WaitIdle()
    {
        QVERIFY(QTest::qWaitFor([this] { return !m_dlg->Machine()->Busy(); }, 20000));
        QTest::qWait(50);
    }

    // The OUT rows' Id, DLC and Data cells, joined as a line.
    QStringList OutRows()
    {
        QStringList rows;
        const TraceLog& log = m_page->Log();
        for (size_t r = 0; r < log.RowCount(); ++r)
            if (log.Cell(r, TraceLog::kColType) == "OUT")
                rows << QString::fromStdString(log.Cell(r, TraceLog::kColId) + log.Cell(r, TraceLog::kColDlc) +
                                               log.Cell(r, TraceLog::kColData));
        return rows;
    }

    QString WriteFile(QTemporaryDir& dir, const char* name, const std::string& bytes)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }

    // The range a field's check admits, among the whole numbers a one-digit field can hold, written
    // as its tip writes it.
    static QString CheckedRange(const MaskedField& field)
    {
        const MaskEngine& engine = field.Edit()->Engine();
        QList<int> admitted;
        for (int v = -1; v <= 10; ++v)
            if (v >= engine.Min() - MaskEngine::kEpsilon && v <= engine.Max() + MaskEngine::kEpsilon)
                admitted << v;
        if (admitted.isEmpty())
            return QStringLiteral("nothing");
        return QStringLiteral("Range:%1~%2").arg(admitted.first()).arg(admitted.last());
    }

    // One step of a route through the panel, as a user (or a run's line) takes it.
    void Step(const QString& step)
    {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString arg = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("Bytes"))
            Type(m_page->BytesField(), arg);
        else if (verb == QLatin1String("Start"))
            Type(m_page->StartByteField(), arg);
        else if (verb == QLatin1String("Length"))
            Type(m_page->ByteLengthField(), arg);
        else if (verb == QLatin1String("Data++"))
            QTest::mouseClick(m_page->DataIncBox(), Qt::LeftButton);
        else if (verb == QLatin1String("Select"))
            Select(arg);
        else if (verb == QLatin1String("run")) // a line the worker is about to send
            QVERIFY(m_page->ParseCommandLine(arg.toStdWString(), {}, false));
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }

private slots:
    void initTestCase() { InstallHooks(); }

    void init() { OpenWindow(); }

    void cleanup() { CloseWindow(); }

    void stateAfterSetUp()
    {
        QCOMPARE(m_page->CommandList()->currentText(), QStringLiteral("t"));
        QCOMPARE(Letters(), (QStringList{"t", "m", "M", "F", "G", "W", "v"}));
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("t0008") + QString(16, QLatin1Char('0')));
        QCOMPARE(m_page->BytesField().Text(), QStringLiteral("8"));
        QCOMPARE(m_page->IdField().Text(), QString());
        QCOMPARE(m_page->IdField().TipText(), QStringLiteral("Range:0~0x7FF"));
        QCOMPARE(m_page->StartByteField().Text(), QStringLiteral("0"));
        QCOMPARE(m_page->StartByteField().Edit()->Engine().Min(), 0.0);
        QCOMPARE(m_page->StartByteField().Edit()->Engine().Max(), 7.0);
        QCOMPARE(m_page->StartByteField().TipText(), QStringLiteral("Range:0~7"));
        QCOMPARE(m_page->ByteLengthField().Text(), QStringLiteral("3"));
        QCOMPARE(m_page->ByteLengthField().Edit()->Engine().Min(), 1.0);
        QCOMPARE(m_page->ByteLengthField().Edit()->Engine().Max(), 8.0);
        QCOMPARE(m_page->ByteLengthField().TipText(), QStringLiteral("Range:1~8"));
        for (int i = 0; i < 8; ++i)
            QVERIFY(m_page->DataField(i).Edit()->isEnabled());
        QVERIFY(!m_page->SendButton()->isEnabled());
        QCOMPARE(m_page->SendButton()->text(), QStringLiteral("Start"));
        QCOMPARE(m_page->FramesField().Text(), QStringLiteral("1"));
        QCOMPARE(m_page->SendTimesField().Text(), QStringLiteral("1"));
        QCOMPARE(m_page->IntervalField().Text(), QStringLiteral("0"));
    }

    void extAndRtrChooseTheTransmitCommand()
    {
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        QCOMPARE(Letters(), (QStringList{"T", "m", "M", "F", "G", "W", "v"}));
        QCOMPARE(m_page->CommandList()->currentText(), QStringLiteral("T"));
        QCOMPARE(m_page->IdField().Edit()->Engine().Mask(), std::wstring(L"HHHHHHHH"));
        QCOMPARE(m_page->IdField().TipText(), QStringLiteral("Range:0~0x1FFFFFFF"));
        QTest::mouseClick(m_page->RtrBox(), Qt::LeftButton);
        QCOMPARE(m_page->CommandList()->currentText(), QStringLiteral("R"));
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("R000000008"));

        Select(QStringLiteral("M"));
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        QCOMPARE(m_page->CommandList()->currentText(), QStringLiteral("M"));
        QCOMPARE(m_page->IdField().Edit()->Engine().Mask(), std::wstring(L"HHH"));
    }

    void statusAndVersionDisableTheFields_data()
    {
        QTest::addColumn<QString>("letter");
        QTest::newRow("status") << "F";
        QTest::newRow("version") << "v";
    }

    void statusAndVersionDisableTheFields()
    {
        QFETCH(QString, letter);
        m_page->IdIncBox()->setChecked(true);
        m_page->DataIncBox()->setChecked(true);
        Select(letter);
        QVERIFY(!m_page->IdField().Edit()->isEnabled());
        QVERIFY(!m_page->BytesField().Edit()->isEnabled());
        QVERIFY(!m_page->Spin()->isEnabled());
        QVERIFY(!m_page->IdIncBox()->isChecked());
        QVERIFY(!m_page->DataIncBox()->isChecked());
        for (int i = 0; i < 8; ++i)
            QVERIFY(!m_page->DataField(i).Edit()->isEnabled());
        QCOMPARE(m_page->SampleData()->text(), letter);
    }

    void registerWriteTakesNoneOrOneByte()
    {
        Select(QStringLiteral("W"));
        QCOMPARE(m_page->BytesField().Text(), QStringLiteral("1"));
        QCOMPARE(m_page->BytesField().Edit()->Engine().Min(), 0.0);
        QCOMPARE(m_page->BytesField().Edit()->Engine().Max(), 1.0);
        QVERIFY(m_page->DataField(0).Edit()->isEnabled());
        QVERIFY(!m_page->DataField(1).Edit()->isEnabled());
        Type(m_page->IdField(), QStringLiteral("1c"));
        Type(m_page->DataField(0), QStringLiteral("a5"));
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("W1C1A5"));
        Type(m_page->BytesField(), QStringLiteral("0"));
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("W1C0"));
    }

    void byteCountIsClampedAndShapesTheDataFields()
    {
        Type(m_page->BytesField(), QStringLiteral("9"));
        QCOMPARE(m_page->BytesField().Text(), QStringLiteral("8"));
        Type(m_page->DataField(5), QStringLiteral("55"));
        Type(m_page->BytesField(), QStringLiteral("2"));
        for (int i = 2; i < 8; ++i) {
            QVERIFY(!m_page->DataField(i).Edit()->isEnabled());
            QCOMPARE(m_page->DataField(i).Text(), QString());
        }
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("t00020000"));
        m_page->Spin()->Step(+1);
        QTRY_COMPARE(m_page->BytesField().Text(), QStringLiteral("3"));
        QTRY_VERIFY(m_page->DataField(2).Edit()->isEnabled());
        QCOMPARE(m_page->DataField(2).Text(), QString());
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("t0003000000"));
    }

    // Whatever route the user (or a run) takes, the Data++ window's fields end showing a value their
    // check admits and a tip that states the range checked; a disabled field is never red; and
    // ticking Data++ then lets Send pass both fields.
    void byteLengthRoutes_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("length");
        QTest::addColumn<QString>("startTip");
        QTest::addColumn<QString>("lengthTip");
        // No bytes have no window that fits: the window is kept whole and comes back with the bytes.
        QTest::newRow("bytes 0, leave, bytes 8") << QStringList{"Bytes 0", "Bytes 8"} << "0"
                                                 << "3"
                                                 << "Range:0~7"
                                                 << "Range:1~8";
        QTest::newRow("bytes 0 with Data++ ticked, then bytes 8") << QStringList{"Data++", "Bytes 0", "Bytes 8"} << "0"
                                                                  << "3"
                                                                  << "Range:0~7"
                                                                  << "Range:1~8";
        QTest::newRow("bytes 0, start and length kept meanwhile") << QStringList{"Data++", "Start 2", "Bytes 0"} << "2"
                                                                  << "3"
                                                                  << "Range:0~7"
                                                                  << "Range:1~6";
        // A run's lines fit the worker's window to themselves; the panel's fields stay as set.
        QTest::newRow("run containing v") << QStringList{"run t1232AABB", "run v"} << "0"
                                          << "3"
                                          << "Range:0~7"
                                          << "Range:1~8";
        QTest::newRow("run containing v, then Data++") << QStringList{"run v", "Data++"} << "0"
                                                       << "3"
                                                       << "Range:0~7"
                                                       << "Range:1~8";
        // A range of one value is checked as that value, as the tip says.
        QTest::newRow("bytes 4, start 5") << QStringList{"Data++", "Bytes 4", "Start 5"} << "3"
                                          << "1"
                                          << "Range:0~3"
                                          << "Range:1~1";
        QTest::newRow("bytes 1") << QStringList{"Bytes 1"} << "0"
                                 << "1"
                                 << "Range:0~0"
                                 << "Range:1~1";
        QTest::newRow("length 0 typed counts one byte") << QStringList{"Data++", "Length 0"} << "0"
                                                        << "1"
                                                        << "Range:0~7"
                                                        << "Range:1~8";
        QTest::newRow("bytes 2, then 8") << QStringList{"Bytes 2", "Bytes 8"} << "0"
                                         << "2"
                                         << "Range:0~7"
                                         << "Range:1~8";
        QTest::newRow("status command and back") << QStringList{"Select F", "Select t"} << "0"
                                                 << "3"
                                                 << "Range:0~7"
                                                 << "Range:1~8";
    }

    void byteLengthRoutes()
    {
        QFETCH(QStringList, steps);
        for (const QString& step : steps) {
            Step(step);
            for (MaskedField* field : {&m_page->StartByteField(), &m_page->ByteLengthField()})
                QVERIFY2(field->Edit()->isEnabled() || !field->Edit()->ShowsInvalidFrame(),
                         qPrintable(step + ": a disabled field shows red"));
        }
        MaskedField& start = m_page->StartByteField();
        MaskedField& length = m_page->ByteLengthField();
        QTEST(start.Text(), "start");
        QTEST(length.Text(), "length");
        QTEST(start.TipText(), "startTip");
        QTEST(length.TipText(), "lengthTip");
        QCOMPARE(CheckedRange(start), start.TipText());
        QCOMPARE(CheckedRange(length), length.TipText());

        if (!m_page->DataIncBox()->isChecked())
            QTest::mouseClick(m_page->DataIncBox(), Qt::LeftButton);
        QVERIFY(start.Edit()->isEnabled() && length.Edit()->isEnabled());
        QVERIFY(start.Edit()->Validate());
        QVERIFY(length.Edit()->Validate());
        QVERIFY(!start.Edit()->ShowsInvalidFrame() && !length.Edit()->ShowsInvalidFrame());
    }

    // The trace reads m and M lines that arrive with the Ext box as it stands, not as it stood when the
    // last line was sent.
    void receivedTextIsReadWithTheExtBoxAsItStands()
    {
        const TraceLog& log = m_page->Log();
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        QVERIFY(m_page->ParseCommandLine(L"M1FFFFFFF", {}, false));
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        m_page->AppendTraceText(L"M123\r");
        QCOMPARE(log.Cell(log.RowCount() - 1, TraceLog::kColId), std::string("123"));
        QCOMPARE(log.Cell(log.RowCount() - 1, TraceLog::kColData), std::string());

        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        m_page->AppendTraceText(L"m0000ABCD\r");
        QCOMPARE(log.Cell(log.RowCount() - 1, TraceLog::kColId), std::string("0000ABCD"));
    }

    // A change of command reshapes the fields of the command row; none of them moves, however the page
    // was laid out.
    void commandRowFieldsKeepTheirPlace()
    {
        m_dlg->resize(m_dlg->width() + 37, m_dlg->height() + 23);
        QTRY_VERIFY(m_page->height() > 0);
        QCoreApplication::processEvents();
        std::vector<QWidget*> fields{m_page->IdField().Edit(), m_page->BytesField().Edit()};
        for (int i = 0; i < 8; ++i)
            fields.push_back(m_page->DataField(i).Edit());
        std::vector<QRect> before;
        for (QWidget* w : fields)
            before.push_back(w->geometry());
        // The row's fields share one bottom line.
        for (QWidget* w : fields)
            QCOMPARE(w->geometry().bottom(), m_page->CommandList()->geometry().bottom());

        for (const QString letter : {"m", "M", "F", "G", "W", "v", "t"}) {
            Select(letter);
            for (size_t i = 0; i < fields.size(); ++i)
                QVERIFY2(fields[i]->geometry() == before[i],
                         qPrintable(letter + QLatin1Char(' ') + fields[i]->objectName()));
        }
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        QTest::mouseClick(m_page->RtrBox(), Qt::LeftButton);
        for (size_t i = 0; i < fields.size(); ++i)
            QCOMPARE(fields[i]->geometry(), before[i]);
    }

    void dataIncrementWindowStaysInsideTheByteCount()
    {
        QTest::mouseClick(m_page->DataIncBox(), Qt::LeftButton);
        Type(m_page->BytesField(), QStringLiteral("4"));
        m_page->StartByteField().SetText(QStringLiteral("5"));
        m_page->ByteLengthField().SetText(QStringLiteral("3"));
        m_page->UpdateIncWindow();
        QCOMPARE(m_page->StartByteField().Text(), QStringLiteral("3"));
        QCOMPARE(m_page->ByteLengthField().Text(), QStringLiteral("1"));
        QCOMPARE(m_page->StartByteField().TipText(), QStringLiteral("Range:0~3"));
        QCOMPARE(m_page->ByteLengthField().TipText(), QStringLiteral("Range:1~1"));
    }

    void identifierIsPaddedToItsDigits()
    {
        Type(m_page->IdField(), QStringLiteral("5"));
        QCOMPARE(m_page->SampleData()->text().left(5), QStringLiteral("t0058"));
    }

    void outOfRangeFieldTakesTheFocusAndSendsNothing()
    {
        Connect(QStringLiteral("LoopBack"));
        Type(m_page->IdField(), QStringLiteral("800"));
        QVERIFY(m_page->IdField().Edit()->IsInvalid()); // the red frame after leaving the field
        const size_t rows = m_page->Log().RowCount();
        QTest::mouseClick(m_page->SendButton(), Qt::LeftButton);
        QTest::qWait(200);
        QCOMPARE(m_page->Log().RowCount(), rows);
        QVERIFY(m_page->IdField().Edit()->hasFocus());
        QVERIFY(!m_dlg->Machine()->Busy());
    }

    void idIncrementSendsCountingIdentifiers()
    {
        Connect(QStringLiteral("LoopBack"));
        Type(m_page->IdField(), QStringLiteral("7FE"));
        Type(m_page->BytesField(), QStringLiteral("1"));
        Type(m_page->DataField(0), QStringLiteral("AA"));
        QTest::mouseClick(m_page->IdIncBox(), Qt::LeftButton);
        Type(m_page->FramesField(), QStringLiteral("3"));
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("t7FE1AA"));
        QTest::mouseClick(m_page->SendButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(OutRows(), (QStringList{"7FE1AA", "7FF1AA", "0001AA"}), 10000);
        WaitIdle();
        QVERIFY(m_messages.isEmpty());
    }

    void sendForeverRunsUntilStop()
    {
        Connect(QStringLiteral("LoopBack"));
        Type(m_page->SendTimesField(), QStringLiteral("-1"));
        QTest::mouseClick(m_page->SendButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([this] { return m_page->SendButton()->text() == "Stop"; }, 5000));
        QVERIFY(!m_page->CommandList()->isEnabled());
        QVERIFY(QTest::qWaitFor([this] { return OutRows().size() > 50; }, 10000));
        QTest::mouseClick(m_page->SendButton(), Qt::LeftButton);
        WaitIdle();
        QTRY_COMPARE(m_page->SendButton()->text(), QStringLiteral("Start"));
        QVERIFY(m_page->CommandList()->isEnabled());
    }

    void batchFileRunsItsLines_data()
    {
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("once") << false << QStringList{"1232AABB", "123456781FF"};
        QTest::newRow("auto repeat") << true << QStringList{"1232AABB", "123456781FF", "1232AABB"};
    }

    void batchFileRunsItsLines()
    {
        QFETCH(bool, autoRepeat);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        const QString path = WriteFile(dir, "lines.txt", "t1232AABB\n\nT123456781FF\r\n");
        Connect(QStringLiteral("LoopBack"));
        m_page->m_openFileChooser = [&] { return path; };
        QTest::mouseClick(m_page->BatchBox(), Qt::LeftButton);
        QCOMPARE(m_page->BatchPath()->text(), path);
        QVERIFY(m_page->ReviewButton()->isEnabled());
        QVERIFY(!m_page->CommandList()->isEnabled());
        if (autoRepeat) {
            QTest::mouseClick(m_page->AutoRepeatBox(), Qt::LeftButton);
            Type(m_page->SendTimesField(), QStringLiteral("3"));
        } else {
            Type(m_page->FramesField(), QStringLiteral("2"));
        }
        QTest::mouseClick(m_page->SendButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(OutRows(), expected, 10000);
        WaitIdle();
        QCOMPARE(OutRows(), expected);
        QVERIFY(m_messages.isEmpty());
    }

    void unreadableBatchFileIsReportedAndUnticked()
    {
        QTemporaryDir dir;
        const QString good = WriteFile(dir, "good.txt", "t1230\n");
        m_page->m_openFileChooser = [&] { return good; };
        QTest::mouseClick(m_page->BatchBox(), Qt::LeftButton);
        QCOMPARE(m_page->BatchLines().size(), size_t(1));
        QTest::mouseClick(m_page->BatchBox(), Qt::LeftButton); // untick: the lines stay loaded

        // A path that exists but cannot be read as a file.
        m_page->m_openFileChooser = [&] { return dir.path(); };
        QTest::mouseClick(m_page->BatchBox(), Qt::LeftButton);
        QCOMPARE(m_messages, QStringList{"Load command failed!"});
        QVERIFY(!m_page->BatchBox()->isChecked());
        QCOMPARE(m_page->BatchPath()->text(), QString());
        QVERIFY(!m_page->ReviewButton()->isEnabled());
        QVERIFY(m_page->CommandList()->isEnabled());

        m_page->m_openFileChooser = [] { return QString(); }; // Cancel
        QTest::mouseClick(m_page->BatchBox(), Qt::LeftButton);
        QVERIFY(!m_page->BatchBox()->isChecked());
        QCOMPARE(m_messages.size(), 1);
    }

    void reviewShowsTheLinesInFileOrder()
    {
        BatchReviewDialog review({L"t1230", L"not a command", L"F"});
        QCOMPARE(review.windowTitle(), QStringLiteral("Command Review"));
        QCOMPARE(review.List()->count(), 3);
        QCOMPARE(review.List()->item(1)->text(), QStringLiteral("not a command"));
    }
};

QTEST_MAIN(SenderPanelTest)
#include "SenderPanelTest.moc"

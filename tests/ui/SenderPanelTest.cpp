// The sender panel of the Trace page: field shapes per command, the composed line, the Data++
// window, Send/Stop against the simulated bridge, and batch command files.

#include "app/CKestrelBusToolDlg.h"
#include "controls/CSpinButtons.h"
#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/BridgeLibrary.h"
#include "device/SharedState.h"
#include "support/TracePageTestBase.h"
#include "trace/CCommandReviewDlg.h"
#include "trace/CTraceDlg.h"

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
        QVERIFY(QTest::qWaitFor([] { return g_bBusy == 0; }, 20000));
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
        QCOMPARE(g_nDlc, 2);
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("t00020000"));
        m_page->Spin()->Step(+1);
        QTRY_COMPARE(m_page->BytesField().Text(), QStringLiteral("3"));
        QTRY_VERIFY(m_page->DataField(2).Edit()->isEnabled());
        QCOMPARE(m_page->DataField(2).Text(), QString());
        QCOMPARE(m_page->SampleData()->text(), QStringLiteral("t0003000000"));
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
        QCOMPARE(g_bBusy.load(), 0);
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
        QCOMPARE(g_arrBatchLines.size(), size_t(1));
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
        CCommandReviewDlg review({L"t1230", L"not a command", L"F"});
        QCOMPARE(review.windowTitle(), QStringLiteral("Command Review"));
        QCOMPARE(review.List()->count(), 3);
        QCOMPARE(review.List()->item(1)->text(), QStringLiteral("not a command"));
    }
};

QTEST_MAIN(SenderPanelTest)
#include "SenderPanelTest.moc"

// CAN FD in the window: the Data BitRate list beside BitRate (shown for CAN interfaces, what Connect
// opens), and the sender panel on a link that carries FD: the d/D/b/B letters, a byte count of up to
// 64 composed as the length code, bytes 8-63 in a field of their own, and the lines it sends.

#include "app/MainWindow.h"
#include "controls/SpinButtons.h"
#include "device/PortList.h"
#include "device/qtcan/QtPortSource.h"
#include "pages/trace/TracePage.h"
#include "support/TracePageTestBase.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// A port list with the bridge's ports and two CAN interfaces.
struct MixedPorts : IPortSource
{
    std::optional<std::vector<std::wstring>> Enumerate() override
    {
        return std::vector<std::wstring>{L"Simulated bridge", L"/dev/ttyACM0"};
    }
    std::vector<std::wstring> EnumerateCanInterfaces() override { return {L"socketcan:can0", L"virtualcan:can0"}; }
};

LinkState FdLink(bool connected = true)
{
    LinkState link;
    link.connected = connected;
    link.fd = connected;
    link.dataBitsPerSecond = connected ? 2000000 : 0;
    link.linkName = "socketcan:can0";
    return link;
}

QString Repeat(const char* pair, int times)
{
    return QString::fromLatin1(pair).repeated(times);
}

} // namespace

class FdSenderTest : public TracePageTestBase
{
    Q_OBJECT

private:
    QStringList Letters() const
    {
        QStringList list;
        for (int i = 0; i < m_page->CommandList()->count(); ++i)
            list << m_page->CommandList()->itemText(i);
        return list;
    }

    void Select(const QString& letter)
    {
        const int index = m_page->CommandList()->findText(letter, Qt::MatchExactly | Qt::MatchCaseSensitive);
        QVERIFY2(index >= 0, qPrintable(letter));
        m_page->CommandList()->setCurrentIndex(index);
    }

    QString Sample() const { return m_page->SampleData()->text(); }

    // The controls of the command row other than the FD data field, with their names.
    std::vector<QWidget*> CommandRow() const
    {
        std::vector<QWidget*> row{m_page->CommandList(), m_page->IdField().Edit(), m_page->BytesField().Edit(),
                                  m_page->Spin(),        m_page->ExtBox(),         m_page->RtrBox()};
        for (int i = 0; i < 8; ++i)
            row.push_back(m_page->DataField(i).Edit());
        return row;
    }

private slots:
    void initTestCase()
    {
        InstallHooks();
        SetPortSourceFactory([] { return std::make_unique<MixedPorts>(); });
    }

    void cleanupTestCase() { SetPortSourceFactory(nullptr); }

    void init() { OpenWindow(); }

    void cleanup() { CloseWindow(); }

    // The list is there for a CAN interface only; the bridge's row keeps every control where it was,
    // and the list overlaps none of them.
    void dataBitRateListIsShownForCanInterfacesOnly()
    {
        QComboBox* list = m_dlg->DataBitRateList();
        QCOMPARE(list->accessibleName(), QStringLiteral("Data BitRate"));
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        QCOMPARE(items, (QStringList{"Off", "1M", "2M", "4M", "5M", "8M"}));
        QCOMPARE(list->currentText(), QStringLiteral("Off"));

        const std::vector<QWidget*> row{m_dlg->ComList(), m_dlg->BitRateList(), m_dlg->ModeList(),
                                        m_dlg->ConnectButton()};
        std::vector<QRect> before;
        for (QWidget* w : row)
            before.push_back(w->geometry());
        const struct
        {
            const char* port;
            bool shown;
        } ports[] = {
            {"Simulated bridge", false}, {"socketcan:can0", true}, {"/dev/ttyACM0", false}, {"virtualcan:can0", true}};
        for (const auto& port : ports) {
            m_dlg->ComList()->setCurrentText(QString::fromLatin1(port.port));
            QCOMPARE(m_dlg->LinkChoice().port, QString::fromLatin1(port.port).toStdWString());
            QVERIFY2(list->isVisible() == port.shown, port.port);
            for (size_t i = 0; i < row.size(); ++i) {
                QCOMPARE(row[i]->geometry(), before[i]);
                QVERIFY2(!row[i]->geometry().intersects(list->geometry()), qPrintable(row[i]->objectName()));
            }
            QVERIFY(m_dlg->rect().contains(list->geometry()));
        }
        // Its label names it and sits beside it, clear of Connect.
        QList<QLabel*> labels;
        for (QLabel* label : m_dlg->findChildren<QLabel*>())
            if (label->buddy() == list)
                labels << label;
        QCOMPARE(labels.size(), 1);
        QVERIFY(labels[0]->isVisible());
        QVERIFY(!labels[0]->geometry().intersects(list->geometry()));
        QVERIFY(!labels[0]->geometry().intersects(m_dlg->ConnectButton()->geometry()));
        QVERIFY(labels[0]->geometry().right() < list->geometry().left());
    }

    // What Connect opens: the list's rate on a CAN interface, nothing (classic) for Off, and never a
    // data rate for the bridge, whatever the hidden list still says.
    void dataBitRateGoesIntoTheLinkSettings()
    {
        m_dlg->ComList()->setCurrentText(QStringLiteral("socketcan:can0"));
        QVERIFY(m_dlg->LinkChoice().dataBitRate.empty());
        m_dlg->DataBitRateList()->setCurrentText(QStringLiteral("5M"));
        QCOMPARE(m_dlg->LinkChoice().dataBitRate, std::wstring(L"5M"));
        m_dlg->DataBitRateList()->setCurrentIndex(0);
        QVERIFY(m_dlg->LinkChoice().dataBitRate.empty());

        m_dlg->DataBitRateList()->setCurrentText(QStringLiteral("2M"));
        QCOMPARE(m_dlg->ConnectChoice().dataBitRate, std::wstring(L"2M"));
        QCOMPARE(m_dlg->ConnectChoice().port, std::wstring(L"socketcan:can0"));
        m_dlg->ComList()->setCurrentText(QStringLiteral("Simulated bridge"));
        QVERIFY2(m_dlg->ConnectChoice().dataBitRate.empty(), "the bridge is opened as the classic link it is");
        QCOMPARE(m_dlg->ConnectChoice().bitRate, m_dlg->LinkChoice().bitRate);
        Connect(QStringLiteral("LoopBack"));
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!m_dlg->DataBitRateList()->isEnabled());
    }

    // The FD letters join the list while an FD link is open, those of the Ext box's width; RTR and a
    // classic link leave the list as it was.
    void fdLettersFollowTheLinkAndTheBoxes()
    {
        const QStringList classic{"t", "m", "M", "F", "G", "W", "v"};
        QCOMPARE(Letters(), classic);
        LinkState bridge;
        bridge.connected = true;
        m_page->SetLinkState(bridge);
        QCOMPARE(Letters(), classic);

        m_page->SetLinkState(FdLink());
        QCOMPARE(Letters(), (QStringList{"t", "m", "M", "F", "G", "W", "v", "d", "b"}));
        QVERIFY(m_page->FdDataField().Edit()->isVisible());
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        QCOMPARE(Letters(), (QStringList{"T", "m", "M", "F", "G", "W", "v", "D", "B"}));
        Select(QStringLiteral("B"));
        QCOMPARE(m_page->IdField().Edit()->Engine().Mask(), std::wstring(L"HHHHHHHH"));
        QTest::mouseClick(m_page->RtrBox(), Qt::LeftButton);
        QCOMPARE(Letters(), (QStringList{"R", "m", "M", "F", "G", "W", "v"}));
        QTest::mouseClick(m_page->RtrBox(), Qt::LeftButton);
        QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        Select(QStringLiteral("b"));

        // The link's other reports keep the user's fields; its close takes the FD letter away.
        Type(m_page->IdField(), QStringLiteral("123"));
        LinkState busy = FdLink();
        busy.busy = true;
        m_page->SetLinkState(busy);
        QCOMPARE(m_page->IdField().Text(), QStringLiteral("123"));
        m_page->SetLinkState(FdLink(false));
        QCOMPARE(Letters(), classic);
        QCOMPARE(m_page->CommandList()->currentText(), QStringLiteral("t"));
        QCOMPARE(m_page->BytesField().Edit()->Engine().Mask(), std::wstring(L"D"));
        QCOMPARE(Sample(), QStringLiteral("t0008") + Repeat("00", 8));
        QVERIFY(!m_page->FdDataField().Edit()->isVisible());
    }

    // The Bytes field takes bytes; the line takes the length code that holds them, its data padded to
    // that length, and the bytes beyond the eighth come from their own field.
    void fdByteCountComposesTheLengthCode_data()
    {
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("more");  // typed into the FD data field
        QTest::addColumn<QString>("shown"); // the Bytes field afterwards
        QTest::addColumn<QString>("line");
        QTest::newRow("8 bytes: code 8") << "d"
                                         << "8"
                                         << ""
                                         << "8"
                                         << "d1238" + Repeat("11", 8);
        QTest::newRow("no bytes") << "b"
                                  << "0"
                                  << ""
                                  << "0"
                                  << "b1230";
        QTest::newRow("10 bytes: padded to 12, code 9") << "d"
                                                        << "10"
                                                        << "AABB"
                                                        << "12"
                                                        << "d1239" + Repeat("11", 8) + "AABB0000";
        QTest::newRow("64 bytes: code F") << "b"
                                          << "64" << Repeat("5A", 56) << "64"
                                          << "b123F" + Repeat("11", 8) + Repeat("5A", 56);
        QTest::newRow("beyond 64: 64") << "b"
                                       << "99" << Repeat("C3", 56) << "64"
                                       << "b123F" + Repeat("11", 8) + Repeat("C3", 56);
        QTest::newRow("33 bytes: 48, code E, missing bytes 00")
            << "d"
            << "33"
            << "0102"
            << "48"
            << "d123E" + Repeat("11", 8) + "0102" + Repeat("00", 38);
        QTest::newRow("extended, 20 bytes: code B") << "D"
                                                    << "20" << Repeat("EE", 12) << "20"
                                                    << "D00000123B" + Repeat("11", 8) + Repeat("EE", 12);
    }

    void fdByteCountComposesTheLengthCode()
    {
        QFETCH(QString, letter);
        QFETCH(QString, bytes);
        QFETCH(QString, more);
        m_page->SetLinkState(FdLink());
        if (letter == QLatin1String("D"))
            QTest::mouseClick(m_page->ExtBox(), Qt::LeftButton);
        Select(letter);
        QCOMPARE(m_page->BytesField().Text(), QStringLiteral("8"));
        Type(m_page->IdField(), QStringLiteral("123"));
        for (int i = 0; i < 8; ++i)
            Type(m_page->DataField(i), QStringLiteral("11"));
        Type(m_page->BytesField(), bytes);
        if (!more.isEmpty()) {
            QVERIFY(m_page->FdDataField().Edit()->isEnabled());
            Type(m_page->FdDataField(), more);
        }
        QTEST(m_page->BytesField().Text(), "shown");
        QTEST(Sample(), "line");
        const int count = m_page->BytesField().Text().toInt();
        QCOMPARE(m_page->FdDataField().Edit()->isEnabled(), count > 8);
        QCOMPARE(m_page->DataField(7).Edit()->isEnabled(), count >= 8);
        if (count > 8)
            QCOMPARE(m_page->FdDataField().Edit()->Engine().Mask().size(), size_t(2 * (count - 8)));

        // The line the panel sends makes an OUT row of its frame.
        QVERIFY(m_page->ParseCommandLine(Sample().toStdWString(), {}, false));
        const TraceLog& log = m_page->Log();
        const size_t row = log.RowCount() - 1;
        const bool brs = letter.toLower() == QLatin1String("b");
        QCOMPARE(QString::fromStdString(log.Cell(row, TraceLog::kColType)),
                 brs ? QStringLiteral("OUT FD BRS") : QStringLiteral("OUT FD"));
        QCOMPARE(log.Cell(row, TraceLog::kColData).size(), size_t(2 * count));
    }

    // Fewer bytes cut the FD data field to what they hold; none beyond 8 empty it.
    void fewerBytesCutTheFdDataField()
    {
        m_page->SetLinkState(FdLink());
        Select(QStringLiteral("b"));
        Type(m_page->BytesField(), QStringLiteral("16"));
        Type(m_page->FdDataField(), QStringLiteral("0102030405060708"));
        Type(m_page->BytesField(), QStringLiteral("12"));
        QCOMPARE(m_page->FdDataField().Text(), QStringLiteral("01020304"));
        Type(m_page->BytesField(), QStringLiteral("16"));
        QCOMPARE(m_page->FdDataField().Text(), QStringLiteral("01020304"));
        Type(m_page->BytesField(), QStringLiteral("5"));
        QCOMPARE(m_page->FdDataField().Text(), QString());
        QVERIFY(!m_page->FdDataField().Edit()->isEnabled());
    }

    // The arrows step through the lengths a frame can have, both ways.
    void spinStepsThroughTheFdLengths()
    {
        m_page->SetLinkState(FdLink());
        Select(QStringLiteral("d"));
        QStringList up;
        for (int i = 0; i < 8; ++i) {
            m_page->Spin()->Step(+1);
            QTest::qWait(0);
            QCoreApplication::processEvents();
            up << m_page->BytesField().Text();
        }
        QCOMPARE(up, (QStringList{"12", "16", "20", "24", "32", "48", "64", "64"}));
        QStringList down;
        for (int i = 0; i < 8; ++i) {
            m_page->Spin()->Step(-1);
            QCoreApplication::processEvents();
            down << m_page->BytesField().Text();
        }
        QCOMPARE(down, (QStringList{"48", "32", "24", "20", "16", "12", "8", "7"}));
    }

    // Data++ counts in any of the 64 bytes: the window's fields take two digits and the FD range.
    void dataIncrementWindowCoversAllFdBytes()
    {
        m_page->SetLinkState(FdLink());
        Select(QStringLiteral("b"));
        Type(m_page->BytesField(), QStringLiteral("64"));
        QTest::mouseClick(m_page->DataIncBox(), Qt::LeftButton);
        Type(m_page->StartByteField(), QStringLiteral("40"));
        Type(m_page->ByteLengthField(), QStringLiteral("30"));
        QCOMPARE(m_page->StartByteField().Text(), QStringLiteral("40"));
        QCOMPARE(m_page->StartByteField().TipText(), QStringLiteral("Range:0~63"));
        QCOMPARE(m_page->ByteLengthField().Text(), QStringLiteral("24"));
        QCOMPARE(m_page->ByteLengthField().TipText(), QStringLiteral("Range:1~24"));
        const SendSettings settings = m_page->CurrentSendSettings();
        QCOMPARE(settings.startByte, uint8_t{40});
        QCOMPARE(settings.byteLength, uint8_t{24});

        // Back to a classic letter: one digit again, and the window inside its 8 bytes.
        m_page->SetLinkState(FdLink(false));
        QCOMPARE(m_page->StartByteField().Edit()->Engine().Mask(), std::wstring(L"D"));
        QVERIFY(m_page->StartByteField().Text().toInt() <= 7);
        QVERIFY(m_page->ByteLengthField().Text().toInt() <= 8);
        QVERIFY(!m_page->StartByteField().Edit()->ShowsInvalidFrame());
    }

    // The FD data field sits in the command row, right of RTR, on the row's bottom line, overlapping
    // nothing; its heading names it, and the classic fields have not moved.
    void fdDataFieldHasItsOwnPlaceAndName()
    {
        std::vector<QRect> before;
        for (QWidget* w : CommandRow())
            before.push_back(w->geometry());
        m_page->SetLinkState(FdLink());
        QWidget* field = m_page->FdDataField().Edit();
        QVERIFY(field->isVisible());
        QCOMPARE(field->accessibleName(), QStringLiteral("Data bytes 8-63"));
        const std::vector<QWidget*> row = CommandRow();
        for (size_t i = 0; i < row.size(); ++i) {
            QCOMPARE(row[i]->geometry(), before[i]);
            QVERIFY2(!row[i]->geometry().intersects(field->geometry()), qPrintable(row[i]->accessibleName()));
        }
        QCOMPARE(field->geometry().bottom(), m_page->CommandList()->geometry().bottom());
        QVERIFY(m_page->rect().contains(field->geometry()));
        QLabel* heading = nullptr;
        for (QLabel* label : m_page->findChildren<QLabel*>())
            if (label->buddy() == field)
                heading = label;
        QVERIFY(heading);
        QCOMPARE(heading->text(), QStringLiteral("8-63"));
        QVERIFY(heading->isVisible());
        QVERIFY(heading->geometry().bottom() < field->geometry().top());
    }
};

QTEST_MAIN(FdSenderTest)
#include "FdSenderTest.moc"

// The Monitor page as a reader meets it: the table and the strip filling the page at any size, every
// byte of a CAN FD frame shown, changed bytes said in words to a screen reader, the headings' sort
// direction in their accessible names and the sort reached from the keyboard, a sorted table that
// stays sorted (and keeps its selected row in sight) as values change, and the decoded signals of the
// loaded DBC files below the table.

#include "controls/QtAppPaths.h"
#include "controls/QtMessageBox.h"
#include "device/ReceiveBatch.h"
#include "pages/monitor/DataCellDelegate.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/signals/SignalsController.h"
#include "support/MonitorPageTestBase.h"
#include "trace/TraceLog.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr const char* kDatabase = R"(VERSION ""
BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Gauge
 SG_ Gear : 16|4@1+ (1,0) [0|15] "" Gauge
BO_ 512 Brake: 2 ECU
 SG_ Pressure : 0|16@1+ (0.1,0) [0|6553.5] "bar" Gauge
)";

CanFrame Classic(uint32_t id, std::initializer_list<uint8_t> bytes)
{
    const std::vector<uint8_t> data(bytes);
    return CanFrame::Classic(id, false, false, static_cast<uint8_t>(data.size()), data.data());
}

// The accessible interfaces of the table's column headers, left to right.
QList<QAccessibleInterface*> ColumnHeaders(QTableView* table)
{
    QList<QAccessibleInterface*> headers;
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(table);
    for (int i = 0; i < view->childCount(); ++i)
        if (QAccessibleInterface* child = view->child(i); child && child->role() == QAccessible::ColumnHeader)
            headers << child;
    return headers;
}

} // namespace

class MonitorPolishTest : public MonitorPageTestBase
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    void Receive(int64_t ms, const CanFrame& frame)
    {
        ReceiveBatch batch;
        batch.AddFrame(ms, frame);
        m_log->AppendReceived(batch);
    }
    // `times` frames of identifier id at ms.
    void Burst(int64_t ms, uint32_t id, int times)
    {
        for (int i = 0; i < times; ++i)
            Receive(ms, Classic(id, {static_cast<uint8_t>(i)}));
    }
    QStringList Ids() const
    {
        QStringList ids;
        for (int r = 0; r < m_page->Model()->rowCount(); ++r)
            ids << m_page->Model()->index(r, MonitorTableModel::kColId).data().toString();
        return ids;
    }
    QString SelectedId() const
    {
        const QModelIndexList rows = m_page->Table()->selectionModel()->selectedRows(MonitorTableModel::kColId);
        return rows.size() == 1 ? rows.front().data().toString() : QString();
    }
    void Select(const QString& id)
    {
        const int row = static_cast<int>(Ids().indexOf(id));
        QVERIFY(row >= 0);
        m_page->Table()->selectRow(row);
    }
    void Show()
    {
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources"));
        SetMessageBoxHook([](const QString& text) { QFAIL(qPrintable(text)); });
    }

    void init() { MakePage(L"500K"); }
    void cleanup() { DropPage(); }

    void tableAndStripFillThePage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("the window's first size") << QSize(900, 500);
        QTest::newRow("wide") << QSize(1400, 800);
        QTest::newRow("wider than tall") << QSize(1920, 400);
    }

    // The right edges of the table, Clear and the strip's last column sit at the page's margin (the
    // left one, mirrored); nothing overlaps.
    void tableAndStripFillThePage()
    {
        QFETCH(QSize, size);
        Show();
        m_page->resize(size);
        QCoreApplication::processEvents();
        const int margin = m_page->Splitter()->x();
        QVERIFY(margin > 0);
        QCOMPARE(m_page->Splitter()->geometry().right() + 1, size.width() - margin);
        QCOMPARE(m_page->Table()->width(), m_page->Splitter()->width());
        QCOMPARE(m_page->ClearButton()->geometry().right() + 1, size.width() - margin);
        QVERIFY(m_page->Splitter()->geometry().bottom() < size.height());
        // The strip spreads: its third column ends near Sort by, not at the template's place.
        const QRect third = m_page->StripEdit(StripField::kBusLoad)->geometry();
        QVERIFY2(third.right() > size.width() / 2, qPrintable(QString::number(third.right())));
        QStringList overlaps;
        const QList<QWidget*> children = m_page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* a : children)
            for (const QWidget* b : children)
                if (a < b && a->isVisible() && b->isVisible() && a->geometry().intersects(b->geometry()))
                    overlaps << a->objectName() + QStringLiteral(" / ") + b->objectName();
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QLatin1Char('\n'))));
        // The columns fill the table: the last one stretches to its edge.
        const QHeaderView* header = m_page->Table()->horizontalHeader();
        QCOMPARE(header->sectionViewportPosition(MonitorTableModel::kColumnCount - 1) +
                     header->sectionSize(MonitorTableModel::kColumnCount - 1),
                 header->viewport()->width());
    }

    // A 64-byte frame shows as four lines of 16 bytes in a column wide enough for them; its tip holds
    // the same lines.
    void fdRowsShowEveryByte()
    {
        Show();
        uint8_t bytes[64];
        for (int i = 0; i < 64; ++i)
            bytes[i] = static_cast<uint8_t>(0xA0 + i);
        Receive(0, Classic(0x100, {1, 2, 3, 4, 5, 6, 7, 8}));
        Receive(1, CanFrame::MakeFd(0x200, false, true, 64, bytes));
        m_page->Refresh(1);
        QTableView* table = m_page->Table();
        const QFontMetrics metrics = table->fontMetrics();
        QCOMPARE(table->rowHeight(0), DataCellDelegate::CellHeight(metrics, 1));
        QCOMPARE(table->rowHeight(1), DataCellDelegate::CellHeight(metrics, 4));
        const QModelIndex fd = m_page->Model()->index(1, MonitorTableModel::kColData);
        QStyleOptionViewItem option;
        option.initFrom(table);
        const QSize need = table->itemDelegateForColumn(MonitorTableModel::kColData)->sizeHint(option, fd);
        QVERIFY2(table->columnWidth(MonitorTableModel::kColData) >= need.width(),
                 qPrintable(
                     QStringLiteral("%1 < %2").arg(table->columnWidth(MonitorTableModel::kColData)).arg(need.width())));
        QVERIFY(table->rowHeight(1) >= need.height());
        const QStringList tip = fd.data(Qt::ToolTipRole).toString().split(QLatin1Char('\n'));
        QCOMPARE(tip.size(), 4);
        QCOMPARE(tip[3], QStringLiteral("D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF"));
        // Sorted so the FD row comes first, the heights go with the rows.
        table->sortByColumn(MonitorTableModel::kColId, Qt::DescendingOrder);
        QCOMPARE(table->rowHeight(0), DataCellDelegate::CellHeight(metrics, 4));
        QCOMPARE(table->rowHeight(1), DataCellDelegate::CellHeight(metrics, 1));
        // Painting the rows, changed bytes and an elided line among them, goes through the delegate.
        table->setColumnWidth(MonitorTableModel::kColData, need.width() / 2);
        QVERIFY(!table->grab().isNull());
    }

    void dataCellSaysTheChangedBytes_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("name");
        QTest::newRow("nothing changed") << QByteArray("\x01\x02\x03", 3) << QByteArray("\x01\x02\x03", 3)
                                         << "01 02 03";
        QTest::newRow("one byte") << QByteArray("\x12\x34\x00", 3) << QByteArray("\x12\x34\x56", 3)
                                  << "12 34 56, byte 2 changed";
        QTest::newRow("three apart") << QByteArray(6, '\0') << QByteArray("\x01\x00\x02\x00\x00\x03", 6)
                                     << "01 00 02 00 00 03, bytes 0, 2 and 5 changed";
        QTest::newRow("a run said by its ends") << QByteArray(12, '\0') << QByteArray(4, '\0') + QByteArray(8, '\x0F')
                                                << "00 00 00 00 0F 0F 0F 0F 0F 0F 0F 0F, bytes 4 to 11 changed";
        QTest::newRow("no data") << QByteArray() << QByteArray() << "No data";
    }

    // What a screen reader reads from the table's cell, through the accessibility interface.
    void dataCellSaysTheChangedBytes()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, name);
        const auto frame = [](const QByteArray& data) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
            const auto length = static_cast<uint8_t>(data.size());
            return length > 8 ? CanFrame::MakeFd(0x321, false, false, length, bytes)
                              : CanFrame::Classic(0x321, false, false, length, bytes);
        };
        Show();
        Receive(0, frame(first));
        Receive(100, frame(second));
        m_page->Refresh(100);
        QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(m_page->Table())->tableInterface();
        QVERIFY(table);
        QAccessibleInterface* cell = table->cellAt(0, MonitorTableModel::kColData);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), name);
    }

    // Header clicks and the Sort by list set one order; the headers' names say which and which way.
    void headingsSayTheSortAndTheKeyboardSorts()
    {
        Show();
        Burst(0, 0x300, 1);
        Burst(0, 0x100, 3);
        Burst(0, 0x200, 2);
        m_page->Refresh(0);
        QTableView* table = m_page->Table();
        QList<QAccessibleInterface*> headers = ColumnHeaders(table);
        QCOMPARE(headers.size(), int(MonitorTableModel::kColumnCount));
        QCOMPARE(headers[MonitorTableModel::kColCount]->text(QAccessible::Name), QStringLiteral("Count"));

        // The keyboard: Tab from the strip reaches Sort by, then Descending, then Clear.
        m_page->StripEdit(StripField::kErrors)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_page->SortBox());
        QCOMPARE(m_page->SortBox()->currentText(), QStringLiteral("First seen"));
        QVERIFY(!m_page->DescendingBox()->isEnabled());
        while (m_page->SortBox()->currentText() != QStringLiteral("Count"))
            QTest::keyClick(m_page->SortBox(), Qt::Key_Down);
        QCOMPARE(Ids(), (QStringList{"300", "200", "100"}));
        QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), int(MonitorTableModel::kColCount));
        headers = ColumnHeaders(table);
        QCOMPARE(headers[MonitorTableModel::kColCount]->text(QAccessible::Name),
                 QStringLiteral("Count, sorted ascending"));
        QTest::keyClick(m_page->SortBox(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_page->DescendingBox());
        QTest::keyClick(m_page->DescendingBox(), Qt::Key_Space);
        QCOMPARE(Ids(), (QStringList{"100", "200", "300"}));
        QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        headers = ColumnHeaders(table);
        QCOMPARE(headers[MonitorTableModel::kColCount]->text(QAccessible::Name),
                 QStringLiteral("Count, sorted descending"));
        QCOMPARE(headers[MonitorTableModel::kColId]->text(QAccessible::Name), QStringLiteral("Id"));

        // A header click shows in the list and the box.
        const QHeaderView* header = table->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(MonitorTableModel::kColId) + 4, header->height() / 2));
        QCOMPARE(m_page->SortBox()->currentText(), QStringLiteral("Id"));
        QCOMPARE(m_page->DescendingBox()->isChecked(), header->sortIndicatorOrder() == Qt::DescendingOrder);
        QCOMPARE(ColumnHeaders(table)[MonitorTableModel::kColCount]->text(QAccessible::Name), QStringLiteral("Count"));

        // First seen again: the order the keys came in.
        m_page->SortBox()->setFocus();
        while (m_page->SortBox()->currentIndex() > 0)
            QTest::keyClick(m_page->SortBox(), Qt::Key_Up);
        QCOMPARE(Ids(), (QStringList{"300", "100", "200"}));
        QVERIFY(!m_page->DescendingBox()->isEnabled());
    }

    // Sorted by count, descending: as counts overtake each other every refresh puts the rows in order,
    // the selected identifier stays selected, and a selected row in sight stays in sight.
    void sortedOrderHoldsWithTheSelectionKept()
    {
        Show();
        m_page->resize(700, 300);
        // Forty identifiers, 0x100 with the most frames.
        for (uint32_t id = 0; id < 40; ++id)
            Burst(0, 0x100 + id, 40 - static_cast<int>(id));
        m_page->Refresh(0);
        m_page->SortBox()->setCurrentText(QStringLiteral("Count"));
        m_page->DescendingBox()->setChecked(true);
        QCOMPARE(Ids().front(), QStringLiteral("100"));
        Select(QStringLiteral("100"));
        QTableView* table = m_page->Table();
        const QRect viewport = table->viewport()->rect();
        QVERIFY(viewport.contains(table->visualRect(table->currentIndex())));

        // Others overtake 0x100 one by one: it sinks, ten refreshes, its row kept in sight each time.
        for (int step = 1; step <= 10; ++step) {
            Burst(step, 0x100 + 39 - static_cast<uint32_t>(step), 60 + 4 * step);
            m_page->Refresh(step);
            QCOMPARE(SelectedId(), QStringLiteral("100"));
            const QStringList ids = Ids();
            QCOMPARE(ids.indexOf(QStringLiteral("100")), step);
            for (int r = 1; r < ids.size(); ++r)
                QVERIFY(m_page->Model()->RowAt(r - 1).count >= m_page->Model()->RowAt(r).count);
            QVERIFY(viewport.contains(table->visualRect(table->currentIndex())));
            QCOMPARE(table->currentIndex().row(), step);
        }
        // Sinking out of the first screen, it keeps in sight: the view follows it down.
        Burst(20, 0x100, 1);
        for (uint32_t id = 0x101; id < 0x101 + 30; ++id)
            Burst(20, id, 200);
        m_page->Refresh(20);
        QCOMPARE(SelectedId(), QStringLiteral("100"));
        QVERIFY(Ids().indexOf(QStringLiteral("100")) >= 30);
        QVERIFY(viewport.contains(table->visualRect(table->currentIndex())));
        QVERIFY(table->verticalScrollBar()->value() > 0);
    }

    // Without a DBC the page says where to load one; with one, a table of the known messages' signals,
    // refreshed with the page, its selection kept.
    void signalsTableFollowsTheLoadedDatabases()
    {
        QWidget window;
        SignalsController controller(*m_log, &window);
        // No controller: neither hint nor table.
        QVERIFY(!m_page->SignalsTable()->isVisibleTo(m_page.get()));
        QVERIFY(!m_page->SignalsHint()->isVisibleTo(m_page.get()));
        m_page->SetSignals(&controller);
        Show();
        QVERIFY(m_page->SignalsHint()->isVisible());
        QVERIFY(!m_page->SignalsTable()->isVisible());
        QCOMPARE(m_page->SignalsHint()->text(),
                 QStringLiteral("Load a DBC file from the trace's popup menu (Signals) to see decoded signals"));
        QVERIFY(m_page->Table()->height() > 3 * m_page->SignalsHint()->height());

        QFile file(m_dir.filePath(QStringLiteral("vehicle.dbc")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kDatabase);
        file.close();
        QVERIFY(controller.Load(file.fileName()));
        QVERIFY(m_page->SignalsTable()->isVisible());
        QVERIFY(!m_page->SignalsHint()->isVisible());
        QCOMPARE(m_page->SignalsTable()->accessibleName(), QStringLiteral("Signals of known messages"));
        QAbstractItemModel* signalModel = m_page->SignalsTable()->model();
        QCOMPARE(signalModel, static_cast<QAbstractItemModel*>(controller.LatestModel()));

        Receive(0, Classic(0x100, {0x40, 0x1F, 2, 0, 0, 0, 0, 0})); // 8000 x 0.25 rpm, second gear
        Receive(5, Classic(0x200, {0x64, 0x00}));
        Receive(6, Classic(0x7FF, {})); // the feed takes a row once the next one has come
        m_page->Refresh(6);
        QCOMPARE(signalModel->rowCount(), 3);
        QCOMPARE(signalModel->index(0, DecodedSignalsModel::kColSignal).data().toString(), QStringLiteral("Speed"));
        QCOMPARE(signalModel->index(0, DecodedSignalsModel::kColValue).data().toDouble(), 2000.0);
        m_page->SignalsTable()->selectRow(2);
        Receive(10, Classic(0x100, {0x80, 0x0C, 0, 0, 0, 0, 0, 0}));
        Receive(12, Classic(0x200, {0xC8, 0x00}));
        Receive(13, Classic(0x7FF, {}));
        m_page->Refresh(13);
        QCOMPARE(signalModel->index(0, DecodedSignalsModel::kColValue).data().toDouble(), 800.0);
        const QModelIndexList selected = m_page->SignalsTable()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.front().row(), 2);
        QCOMPARE(signalModel->index(2, DecodedSignalsModel::kColSignal).data().toString(), QStringLiteral("Pressure"));

        controller.UnloadAll();
        QVERIFY(m_page->SignalsHint()->isVisible());
        QVERIFY(!m_page->SignalsTable()->isVisible());
    }
};

QTEST_MAIN(MonitorPolishTest)
#include "MonitorPolishTest.moc"

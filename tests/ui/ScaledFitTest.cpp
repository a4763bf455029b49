// The newer windows at larger sizes: the Replay dialog after a run, a warning message box and the
// Monitor page with traffic and decoded signals, with the application font at its default and at 13
// and 14 points; CMake runs this program again at
// QT_SCALE_FACTOR 1.25 and 1.5. Nothing may be cut (the caption walk), no two controls may overlap,
// none may stick out of its parent or be squeezed below its minimum size, and the file field shows
// the whole file name.

#include "CaptionWalk.h"
#include "controls/QtMessageBox.h"
#include "device/ReceiveBatch.h"
#include "pages/monitor/DataCellDelegate.h"
#include "pages/monitor/MonitorPage.h"
#include "pages/monitor/MonitorTableModel.h"
#include "pages/signals/SignalsController.h"
#include "pages/trace/ReplayDialog.h"
#include "support/TracePageTestBase.h"
#include "trace/TraceLog.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>

using namespace caption_walk;

namespace {

// Widgets of `window` that overlap a sibling, leave their parent or are smaller than their minimum.
QStringList CheckLayout(const QWidget* window)
{
    QStringList faults;
    const QList<QWidget*> widgets = window->findChildren<QWidget*>();
    const auto shown = [&](const QWidget* w) { return !w->isWindow() && w->isVisibleTo(window); };
    // A table's own parts (its headers, viewport and scroll bars) are its style's business.
    const auto partOfView = [](const QWidget* w) {
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (qobject_cast<const QAbstractItemView*>(p))
                return true;
        return false;
    };
    for (const QWidget* w : widgets) {
        if (!shown(w) || partOfView(w))
            continue;
        const QWidget* parent = w->parentWidget();
        if (!parent->rect().contains(w->geometry()))
            faults << QStringLiteral("%1 leaves its parent").arg(Describe(w, {}));
        const QSize least = w->minimumSizeHint();
        if (least.isValid() && w->layout() == nullptr && !qobject_cast<const QLabel*>(w) &&
            (w->width() < least.width() || w->height() < least.height()))
            faults << QStringLiteral("%1 is %2x%3, needs %4x%5")
                          .arg(Describe(w, {}))
                          .arg(w->width())
                          .arg(w->height())
                          .arg(least.width())
                          .arg(least.height());
        for (const QObject* other : parent->children()) {
            const auto* sibling = qobject_cast<const QWidget*>(other);
            if (!sibling || sibling <= w || !shown(sibling))
                continue;
            if (w->geometry().intersects(sibling->geometry()))
                faults << QStringLiteral("%1 overlaps %2").arg(Describe(w, {}), Describe(sibling, {}));
        }
    }
    return faults;
}

// The text of a line edit must show whole in the room its frame leaves.
void CheckEditText(const QLineEdit* edit, QStringList& faults)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    // QLineEdit keeps two pixels of margin on either side of its text.
    const int need = TextWidth(edit->font(), edit->text()) + 4;
    if (need > room.width())
        faults
            << QStringLiteral("%1 needs %2 px, has %3").arg(Describe(edit, edit->text())).arg(need).arg(room.width());
}

} // namespace

class ScaledFitTest : public TracePageTestBase
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QFont m_defaultFont;

    // The desktop's font at this size; 0 keeps it as it is.
    void UseFontSize(int points)
    {
        if (points <= 0)
            return;
        QFont font = m_defaultFont;
        font.setPointSize(points);
        QApplication::setFont(font);
    }

private slots:
    void initTestCase()
    {
        InstallHooks();
        QVERIFY(m_dir.isValid());
        m_defaultFont = QApplication::font();
        qInfo("scale factor %s",
              qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qPrintable(qEnvironmentVariable("QT_SCALE_FACTOR")) : "1");
    }
    void cleanup() { QApplication::setFont(m_defaultFont); }

    void fonts_data()
    {
        QTest::addColumn<int>("points"); // 0: the desktop's font
        QTest::newRow("default font") << 0;
        QTest::newRow("13 pt") << 13;
        QTest::newRow("14 pt") << 14;
    }

    void replayDialogAfterARun_data() { fonts_data(); }

    // After a run whose status is long (a bad line, named in it), with a file name that fills the field.
    void replayDialogAfterARun()
    {
        QFETCH(int, points);
        UseFontSize(points);
        const QString path = m_dir.filePath(QStringLiteral("bus-capture-2026-12-15.log"));
        std::ofstream(path.toStdString(), std::ios::binary)
            << "(0.000000) can0 123#11\n(0.001000) can0 not-a-frame\n(0.002000) can0 124#22\n";
        OpenWindow();
        Connect(QStringLiteral("LoopBack"));
        QStringList faults;
        bool ran = false;
        m_page->m_replayDialogHook = [&](ReplayDialog& dialog) {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.SetFilePath(path);
            dialog.SpeedBox()->setCurrentIndex(dialog.SpeedBox()->findText(QStringLiteral("As fast as possible")));
            QVERIFY(dialog.StartReplay());
            QVERIFY(QTest::qWaitFor([&] { return dialog.StartButton()->isEnabled(); }, 20000));
            // The line, named with its file, is part of the status.
            QVERIFY2(dialog.Status()->text().startsWith(QStringLiteral("Stopped at a bad line: 1 frame sent. ")) &&
                         dialog.Status()->text().contains(QStringLiteral("bus-capture-2026-12-15.log:2: ")),
                     qPrintable(dialog.Status()->text()));
            QCoreApplication::processEvents(); // the layout takes the longer status
            faults = CheckWindow(&dialog) + CheckLayout(&dialog);
            CheckEditText(dialog.FileField(), faults);
            ran = true;
        };
        m_page->OnReplay();
        CloseWindow();
        QVERIFY(ran);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void warningMessageBox_data() { fonts_data(); }

    void warningMessageBox()
    {
        QFETCH(int, points);
        UseFontSize(points);
        SetMessageBoxHook({});
        QWidget owner;
        owner.show();
        QStringList faults = CheckModal(
            [&] {
                ShowMessageBox(&owner,
                               QStringLiteral("The recording stopped, the file could not be written: No space left on "
                                              "device. The trace keeps every row."),
                               QMessageBox::Warning);
            },
            [](const QWidget* box) { return CheckWindow(box) + CheckLayout(box); });
        InstallHooks();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
    void monitorPage_data() { fonts_data(); }

    // The page in the window, with a classic and a 64-byte CAN FD row and a DBC's signals below: the
    // checks above, and every data cell as wide and tall as its bytes need.
    void monitorPage()
    {
        QFETCH(int, points);
        UseFontSize(points);
        const QString dbc = m_dir.filePath(QStringLiteral("engine.dbc"));
        std::ofstream(dbc.toStdString(), std::ios::binary)
            << "VERSION \"\"\nBO_ 256 EngineData: 8 ECU\n SG_ EngineSpeed : 0|16@1+ (0.25,0) [0|16383.75] "
               "\"rpm\" Gauge\n";
        OpenWindow();
        MonitorPage* page = m_dlg->Monitor();
        page->SetSignals(m_dlg->Signals());
        QVERIFY(m_dlg->Signals()->Load(dbc));
        m_dlg->SelectPage(3);
        QVERIFY(page->isVisible());
        uint8_t bytes[64] = {0x40, 0x1F};
        ReceiveBatch batch;
        batch.AddFrame(0, CanFrame::Classic(0x100, false, false, 8, bytes));
        for (int i = 0; i < 64; ++i)
            bytes[i] = static_cast<uint8_t>(i * 3);
        batch.AddFrame(1, CanFrame::MakeFd(0x18DAF110, true, true, 64, bytes));
        batch.AddFrame(2, CanFrame::Classic(0x7FF, false, true, 0));
        m_dlg->Trace()->Log().AppendReceived(batch);
        page->Refresh(2);
        QCoreApplication::processEvents();
        QStringList faults = CheckWindow(page) + CheckLayout(page);
        QTableView* table = page->Table();
        QStyleOptionViewItem option;
        option.initFrom(table);
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            const QModelIndex cell = table->model()->index(r, MonitorTableModel::kColData);
            const QSize need = table->itemDelegateForColumn(MonitorTableModel::kColData)->sizeHint(option, cell);
            if (need.width() > table->columnWidth(cell.column()) || need.height() > table->rowHeight(r))
                faults << QStringLiteral("data of row %1 needs %2x%3, has %4x%5")
                              .arg(r)
                              .arg(need.width())
                              .arg(need.height())
                              .arg(table->columnWidth(cell.column()))
                              .arg(table->rowHeight(r));
        }
        if (page->SignalsTable()->model()->rowCount() != 1)
            faults << QStringLiteral("the signals table has %1 rows").arg(page->SignalsTable()->model()->rowCount());
        CloseWindow();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(ScaledFitTest)
#include "ScaledFitTest.moc"

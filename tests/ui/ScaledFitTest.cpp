// The newer windows at larger sizes: the Replay dialog after a run and a warning message box, with
// the application font at its default and at 13 and 14 points; CMake runs this program again at
// QT_SCALE_FACTOR 1.25 and 1.5. Nothing may be cut (the caption walk), no two controls may overlap,
// none may stick out of its parent or be squeezed below its minimum size, and the file field shows
// the whole file name.

#include "CaptionWalk.h"
#include "controls/QtMessageBox.h"
#include "pages/trace/ReplayDialog.h"
#include "support/TracePageTestBase.h"

#include <QLineEdit>
#include <QStyleOptionFrame>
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
    for (const QWidget* w : widgets) {
        if (!shown(w))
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
        if (points > 0) {
            QFont font = m_defaultFont;
            font.setPointSize(points);
            QApplication::setFont(font);
        }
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
            QVERIFY2(dialog.Status()->text().startsWith(QStringLiteral("Stopped at a bad line: 1 frames sent. ")) &&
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
        if (points > 0) {
            QFont font = m_defaultFont;
            font.setPointSize(points);
            QApplication::setFont(font);
        }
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
};

QTEST_MAIN(ScaledFitTest)
#include "ScaledFitTest.moc"

// No caption is cut: one walk over every control of every window the tool opens (the main window
// with each page shown, disconnected and connected, the review dialog, About, a message box) fails
// on any label, check box, button, page button, group box title, list heading or drop-down item
// wider than the room its style gives it in its own font. Also: the fonts the templates name
// resolve to installed faces at their point size.

#include "app/MainWindow.h"
#include "controls/ImageButton.h"
#include "controls/QtAppPaths.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "pages/trace/BatchReviewDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

int TextWidth(const QFont& font, const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString Describe(const QWidget* w, const QString& text)
{
    const QString name = !w->accessibleName().isEmpty() ? w->accessibleName() : w->objectName();
    return QStringLiteral("%1 \"%2\" (%3)").arg(QString::fromLatin1(w->metaObject()->className()), text, name);
}

// The room a button's style leaves for its caption.
int ButtonRoom(const QAbstractButton* button, QStyle::SubElement element)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.iconSize = button->iconSize();
    int room = button->style()->subElementRect(element, &option, button).width();
    if (!button->icon().isNull())
        room -= button->iconSize().width() + 4;
    return room;
}

// Appends a line to `faults` for every text of `w` that does not fit.
void CheckWidget(const QWidget* w, QStringList& faults)
{
    const auto check = [&](const QString& text, int need, int room) {
        if (need > room)
            faults << QStringLiteral("%1 needs %2 px, has %3").arg(Describe(w, text)).arg(need).arg(room);
    };
    const QFont& font = w->font();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty())
            return;
        const QRect room =
            label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->wordWrap()) {
            check(label->text(), label->heightForWidth(label->width()), label->height());
            return;
        }
        // A label of one line is as tall as the font's character height; only its width can cut it.
        const QSize need = QFontMetrics(font).size(Qt::TextShowMnemonic, label->text());
        check(label->text(), need.width(), room.width());
    } else if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
        check(box->text(), TextWidth(font, box->text()), ButtonRoom(box, QStyle::SE_CheckBoxContents));
    } else if (const auto* radio = qobject_cast<const QRadioButton*>(w)) {
        check(radio->text(), TextWidth(font, radio->text()), ButtonRoom(radio, QStyle::SE_RadioButtonContents));
    } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        if (!button->text().isEmpty())
            check(button->text(), TextWidth(font, button->text()), ButtonRoom(button, QStyle::SE_PushButtonContents));
    } else if (const auto* page = qobject_cast<const ImageButton*>(w)) {
        if (!page->DrawCaption() || page->text().isEmpty())
            return;
        // Wrapped at word boundaries: the block must fit both ways, no word wider than the button.
        const QRect need =
            QFontMetrics(font).boundingRect(page->rect(), Qt::TextWordWrap | Qt::AlignHCenter, page->text());
        check(page->text(), need.width(), page->width());
        check(page->text(), need.height(), page->height());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        // The item is drawn one pixel in from either side of the field.
        const int room =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() -
            2;
        // Every item, since any of them may become the current one.
        for (int i = 0; i < combo->count(); ++i)
            check(combo->itemText(i), TextWidth(font, combo->itemText(i)), room);
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        check(group->title(), label.right() + 1, group->width());
    } else if (const auto* header = qobject_cast<const QHeaderView*>(w)) {
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i) || header->sectionSize(i) == 0)
                continue;
            const QString text = header->model()->headerData(i, header->orientation()).toString();
            if (!text.isEmpty())
                check(text, TextWidth(header->font(), text) + 2 * margin, header->sectionSize(i));
        }
    }
}

QStringList CheckWindow(const QWidget* window)
{
    QStringList faults;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isVisibleTo(window))
            CheckWidget(w, faults);
    }
    return faults;
}

// Runs `open`, which sits in a modal loop, walks the first new window that shows, then closes it.
QStringList CheckModal(const std::function<void()>& open)
{
    QStringList faults{QStringLiteral("no window showed")};
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll.stop();
        faults = CheckWindow(modal);
        modal->close();
    });
    poll.start();
    open();
    return faults;
}

} // namespace

class CaptionFitTest : public QObject
{
    Q_OBJECT

    enum Window
    {
        TracePage,
        UserCommandPage,
        FilterPage,
        Connected,
        ReviewDialog,
        AboutBox,
        MessageBox,
    };

private slots:
    void initTestCase() { SetModuleDirectory(QStringLiteral(KESTREL_SOURCE_DIR "/resources")); }

    void init() { SetMessageBoxHook({}); }

    void captionsAreWhole_data()
    {
        QTest::addColumn<int>("window");
        QTest::newRow("main window, Trace") << int(TracePage);
        QTest::newRow("main window, User Command") << int(UserCommandPage);
        QTest::newRow("main window, Acceptance Filter") << int(FilterPage);
        QTest::newRow("main window, connected") << int(Connected);
        QTest::newRow("review dialog") << int(ReviewDialog);
        QTest::newRow("about box") << int(AboutBox);
        QTest::newRow("message box") << int(MessageBox);
    }

    void captionsAreWhole()
    {
        QFETCH(int, window);
        MainWindow main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        QStringList faults;
        switch (window) {
        case TracePage:
        case UserCommandPage:
        case FilterPage:
            // The User Command page has no visible button; the page is shown all the same.
            main.SelectPage(window - TracePage);
            faults = CheckWindow(&main);
            break;
        case Connected:
            main.OnConnect();
            QVERIFY(QTest::qWaitFor([&] { return main.Machine()->Connected(); }, 10000));
            faults = CheckWindow(&main);
            main.OnConnect();
            QVERIFY(QTest::qWaitFor([&] { return !main.Machine()->Connected(); }, 10000));
            break;
        case ReviewDialog: {
            BatchReviewDialog review({L"t1232AABB", L"T18DAF1108AABBCCDDEEFF0011", L"F"}, &main);
            review.show();
            QVERIFY(QTest::qWaitForWindowExposed(&review));
            faults = CheckWindow(&review);
            break;
        }
        case AboutBox:
            faults = CheckModal([&] { main.ShowAbout(); });
            break;
        case MessageBox:
            faults = CheckModal([&] {
                ShowMessageBox(&main, QStringLiteral("Can't register device notification: "), QMessageBox::Warning);
            });
            break;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void templateFontsAreInstalledFaces_data()
    {
        QTest::addColumn<QString>("face");
        QTest::newRow("shell dialog") << QString::fromLatin1(kShellDialogFace);
        QTest::newRow("Verdana") << QString::fromLatin1(kVerdanaFace);
    }

    // The face chosen is one the font database has, so the widths the pages are laid out with are
    // those of the glyphs drawn, not of a face the system substitutes behind the tool's back.
    void templateFontsAreInstalledFaces()
    {
        QFETCH(QString, face);
        const QFont font = TemplateFont(face, 8);
        QCOMPARE(font.pointSize(), 8);
        QVERIFY2(QFontDatabase::hasFamily(font.family()), qPrintable(font.family()));
        QCOMPARE(QFontInfo(font).family(), font.family());
        // Dialog units follow the font actually used.
        QCOMPARE(DialogBaseUnits(font).height(), QFontMetrics(font).height());
    }

    void unknownFaceFallsBackToTheApplicationFont()
    {
        const QFont font = TemplateFont(QStringLiteral("No Such Face Anywhere"), 8);
        QCOMPARE(font.family(), QApplication::font().family());
        QCOMPARE(font.pointSize(), 8);
    }
};

QTEST_MAIN(CaptionFitTest)

#include "CaptionFitTest.moc"

// No caption is cut: one walk over every control of every window the tool opens (the main window
// with each page shown, disconnected and connected, the review dialog, About, a message box) fails
// on any label, check box, button, page button, group box title, list heading or drop-down item
// wider than the room its style gives it in its own font. Also: the fonts the templates name
// resolve to installed faces at their point size.

#include "CaptionWalk.h"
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

using namespace caption_walk;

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

// The masked field as a user meets it: keys and pastes the mask refuses, Enter kept from the
// dialog, the verdict reported and painted when the field is left, and the range tip above it.

#include "controls/MaskedField.h"
#include "controls/PageBase.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Painted pixels are compared with these values exactly, apart from text colour, which is compared
// with a tolerance. The read-only pair is expected of disabled fields too.
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kReadOnlyGrey(220, 220, 220);
const QColor kReadOnlyText(126, 128, 131);
const QColor kTipFill(228, 241, 251);
const QColor kTipOutline(42, 175, 239);

// A dialog with a page (or, without one, the field straight in the dialog), one masked field, a plain
// edit to move the focus to and a default button that Enter must never press.
struct FieldDialog
{
    // The page fills the whole dialog, so positions are the same with and without it. The field
    // sits at y 80 to leave room above for its tip, and tests rely on its position (20, 80).
    explicit FieldDialog(bool inPage = true)
    {
        dialog.resize(320, 220);
        QWidget* host = &dialog;
        if (inPage) {
            page = new PageBase(&dialog);
            page->setGeometry(0, 0, 320, 220);
            host = page;
        }
        field.Init(host, 20, 80, 80, 22);
        other = new QLineEdit(host);
        other->setGeometry(20, 150, 80, 22);
        button = new QPushButton(QStringLiteral("Start"), host);
        button->setGeometry(200, 150, 80, 22);
        // Being the default button is what makes a dialog press it on Enter from an ordinary edit.
        button->setDefault(true);
    }

    // The dialog hands the focus to the field when shown; tests start with it on the plain edit.
    bool Show()
    {
        dialog.show();
        // A widget has the keyboard focus only in the active window, so focus is not moved until
        // the window is active. Callers check the result, because the focus tests mean nothing
        // without it.
        if (!QTest::qWaitForWindowActive(&dialog))
            return false;
        other->setFocus(Qt::OtherFocusReason);
        return other->hasFocus();
    }

    void Configure(const QString& mask, const QString& placeholder, double min, double max)
    {
        // The mask is set before the range, and the layout is updated once both are known. A
        // failed QVERIFY here returns from this helper alone: the calling test runs on, already
        // marked as failed.
        QVERIFY(field.SetMask(mask, placeholder));
        QVERIFY(field.SetRange(min, max));
        field.UpdateLayout();
    }

    void FocusField() { field.Edit()->setFocus(Qt::OtherFocusReason); }
    void FocusOther() { other->setFocus(Qt::OtherFocusReason); }

    QDialog dialog;
    // Stays null when the field is placed straight in the dialog, so tests that use it need the
    // default constructor argument.
    PageBase* page = nullptr;
    MaskedField field; // after the dialog: goes first, as a page's compounds go before its widgets
    QLineEdit* other = nullptr;
    QPushButton* button = nullptr;
};

// Tokens are typed as they stand, except "<Key>" which is pressed as that key sequence ("<Ctrl+V>").
void PressKeys(QWidget* widget, const QStringList& keys)
{
    for (const QString& token : keys) {
        // The size check lets a lone "<" or a bare "<>" be typed as text. "<Del>" has five
        // characters, so mid(1, 3) gives "Del", which QKeySequence turns into a key and its
        // modifiers.
        if (token.size() > 2 && token.startsWith(u'<') && token.endsWith(u'>')) {
            const QKeyCombination combination = QKeySequence::fromString(token.mid(1, token.size() - 2))[0];
            QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
        } else {
            // keyClicks() sends one key event per character, so the mask judges the characters one
            // by one. "g7" in a hex field loses the g and keeps the 7.
            QTest::keyClicks(widget, token);
        }
    }
}

void Select(QLineEdit* edit, int start, int length)
{
    // A length of 0 means a bare cursor: start 2 in "12.5" puts it just in front of the point.
    if (length > 0)
        edit->setSelection(start, length);
    else
        edit->setCursorPosition(start);
}

QColor Pixel(QWidget* widget, int x, int y)
{
    // grab() renders the widget itself, so this works for a field that has not been shown. The
    // coordinates are pixels of the image, which equal widget units at a scale factor of 1.
    return widget->grab().toImage().pixelColor(x, y);
}

// The darkest pixel of a band: the text's own colour where a glyph covers a pixel fully.
QColor DarkestPixel(const QImage& image, const QRect& band)
{
    // Starting from white means a blank band gives white. Darkness is the sum of the three
    // channels. Partly covered glyph edges blend with the light background and come out lighter,
    // so they lose to a fully covered pixel.
    QColor darkest = kWhite;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() < darkest.red() + darkest.green() + darkest.blue())
                darkest = c;
        }
    }
    return darkest;
}

} // namespace

// Qt Test pairs a test with the _data function of the same name and runs it once for every row
// that function adds. Each run builds its own dialog or page, so no row inherits text, focus or
// range from the one before.
class MaskEditTest : public QObject
{
    Q_OBJECT

private slots:
    void typing_data();
    void typing();
    void paste_data();
    void paste();
    void inputMethodCommit_data();
    void inputMethodCommit();
    void enterStaysWithTheField_data();
    void enterStaysWithTheField();
    void leavingReportsAndPaintsTheVerdict_data();
    void leavingReportsAndPaintsTheVerdict();
    void focusClearsTheRedFrame();
    void dimmedColours_data();
    void dimmedColours();
    void setText_data();
    void setText();
    void setRange_data();
    void setRange();
    void tipAboveTheFocusedField_data();
    void tipAboveTheFocusedField();
    void noTipShown_data();
    void noTipShown();
    void secondShowAtLeavesTheTip();
    void tipPainting();
    void menuUndo_data();
    void menuUndo();
    void destroyingTheCompound();
};

void MaskEditTest::typing_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("initial");
    // A selLength of 0 places the cursor at selStart without selecting anything.
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");

    const QString hex = QStringLiteral("HHH");
    const QString hexPh = QStringLiteral("___");
    QTest::newRow("hex takes 7ff") << hex << hexPh << "" << 0 << 0 << QStringList{"7ff"} << "7ff";
    QTest::newRow("hex takes 7FF") << hex << hexPh << "" << 0 << 0 << QStringList{"7FF"} << "7FF";
    QTest::newRow("hex refuses a fourth character") << hex << hexPh << "" << 0 << 0 << QStringList{"7FF0"} << "7FF";
    QTest::newRow("hex refuses g in front") << hex << hexPh << "" << 0 << 0 << QStringList{"g7"} << "7";
    // The field has room for a third character here, so the refusal is due to the letter itself
    // and not to the length.
    QTest::newRow("hex refuses g in the middle") << hex << hexPh << "7F" << 1 << 0 << QStringList{"g"} << "7F";
    QTest::newRow("typed over the whole text") << hex << hexPh << "FFF" << 0 << 3 << QStringList{"9"} << "9";
    QTest::newRow("typed over part of the text") << hex << hexPh << "FFF" << 1 << 1 << QStringList{"0"} << "F0F";
    // A refused key must not delete the selection first: "FFF" stays whole, whereas the 9 two rows
    // up replaces it.
    QTest::newRow("refused over a selection") << hex << hexPh << "FFF" << 0 << 3 << QStringList{"g"} << "FFF";

    const QString sdec = QStringLiteral("SDDDDD");
    const QString sdecPh = QStringLiteral("______");
    QTest::newRow("signed takes -1") << sdec << sdecPh << "" << 0 << 0 << QStringList{"-1"} << "-1";
    QTest::newRow("signed refuses a sign after a digit") << sdec << sdecPh << "" << 0 << 0 << QStringList{"1-"} << "1";
    QTest::newRow("signed takes a sign and five digits")
        << sdec << sdecPh << "" << 0 << 0 << QStringList{"-12345"} << "-12345";
    // The sign is optional but its place cannot be used for a sixth digit. "-12345" fills six
    // places, while "123456" without a sign stops at "12345".
    QTest::newRow("unsigned entry stops at five digits")
        << sdec << sdecPh << "" << 0 << 0 << QStringList{"123456"} << "12345";
    QTest::newRow("signed refuses a second sign") << sdec << sdecPh << "" << 0 << 0 << QStringList{"+-5"} << "+5";

    const QString dec = QStringLiteral("DD.D");
    const QString decPh = QStringLiteral("__._");
    // The point may follow fewer digits than the mask has in front of it, so "1." is accepted in a
    // DD.D field.
    QTest::newRow("point typed early") << dec << decPh << "" << 0 << 0 << QStringList{"1."} << "1.";
    QTest::newRow("decimal takes 12.5") << dec << decPh << "" << 0 << 0 << QStringList{"12.5"} << "12.5";
    // The cursor stands in front of the point. Removing it would leave "125", three digits in a
    // row, which DD.D does not allow, so the key is refused and the text stays.
    QTest::newRow("Delete on the point refused") << dec << decPh << "12.5" << 2 << 0 << QStringList{"<Del>"} << "12.5";
    // One place further right the same key removes the 5, and "12." still fits the mask.
    QTest::newRow("Delete after the point") << dec << decPh << "12.5" << 3 << 0 << QStringList{"<Del>"} << "12.";
    // Backspace from position 3 would take the point and leave "125", the same unfit result as
    // Delete from position 2.
    QTest::newRow("Backspace over the point refused")
        << dec << decPh << "12.5" << 3 << 0 << QStringList{"<Backspace>"} << "12.5";
    // The point can go when what follows it goes too: removing "2.5" leaves "1".
    QTest::newRow("Backspace over the selected 2.5")
        << dec << decPh << "12.5" << 1 << 3 << QStringList{"<Backspace>"} << "1";

    // Shortcuts act by their meaning, whatever character they carry.
    QTest::newRow("undo refused where its letter fits") << "AAAAA"
                                                        << "_____"
                                                        << "" << 0 << 0 << QStringList{"12", "<Ctrl+Z>"} << "12";
    // A cut is judged by the text it would leave. Taking the point alone leaves "125" and is
    // refused; taking ".5" in the next row leaves "12" and is allowed.
    QTest::newRow("cut of the point refused") << dec << decPh << "12.5" << 2 << 1 << QStringList{"<Ctrl+X>"} << "12.5";
    QTest::newRow("cut of the tail") << dec << decPh << "12.5" << 2 << 2 << QStringList{"<Ctrl+X>"} << "12";
    // Ctrl+A must reach the edit although it changes no text. The 9 then replaces the whole
    // selection, which shows that the shortcut worked.
    QTest::newRow("select all still works") << dec << decPh << "12.5" << 4 << 0 << QStringList{"<Ctrl+A>", "9"} << "9";

    // An empty mask switches the filter off, so letters, spaces and signs go in as in an ordinary
    // edit.
    QTest::newRow("no mask takes anything") << ""
                                            << ""
                                            << "" << 0 << 0 << QStringList{"hello -1"} << "hello -1";
}

void MaskEditTest::typing()
{
    QFETCH(QString, mask);
    QFETCH(QString, placeholder);
    QFETCH(QString, initial);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);

    FieldDialog d;
    // The mask comes first because SetText() checks against it. The initial text of a row must
    // therefore fit that row's mask, or the test stops here.
    QVERIFY(d.field.SetMask(mask, placeholder));
    d.field.UpdateLayout();
    QVERIFY(d.field.SetText(initial));
    QVERIFY(d.Show());
    d.FocusField();
    // The selection is set after the focus has moved, directly before the keys, so that a focus
    // change cannot disturb it.
    Select(d.field.Edit(), selStart, selLength);

    PressKeys(d.field.Edit(), keys);
    QCOMPARE(d.field.Text(), expected);
}

void MaskEditTest::paste_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selLength");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("how"); // a key sequence, or "menu" for the slot the context menu calls
    QTest::addColumn<QString>("expected");

    const QString hex = QStringLiteral("HHH");
    const QString hexPh = QStringLiteral("___");
    QTest::newRow("fitting text") << hex << hexPh << "" << 0 << 0 << "7F"
                                  << "Ctrl+V"
                                  << "7F";
    // Four characters do not fit three places. The paste is refused outright and not cut down to
    // "7FF".
    QTest::newRow("too long") << hex << hexPh << "" << 0 << 0 << "7FFF"
                              << "Ctrl+V"
                              << "";
    QTest::newRow("not hex") << hex << hexPh << "1" << 1 << 0 << "g"
                             << "Ctrl+V"
                             << "1";
    // Typed one by one, 2 and 3 would be taken: a paste is taken or refused as a whole.
    QTest::newRow("all or nothing") << hex << hexPh << "1" << 1 << 0 << "23F"
                                    << "Ctrl+V"
                                    << "1";
    // The fit is judged after the selection is taken out, so "12" goes into a field that was full.
    QTest::newRow("replaces the selection") << hex << hexPh << "FFF" << 0 << 3 << "12"
                                            << "Ctrl+V"
                                            << "12";
    // Two characters would fit the three places, so it is the line break that causes the refusal,
    // and the valid 7 goes with it.
    QTest::newRow("line break refused") << hex << hexPh << "" << 0 << 0 << "7\n"
                                        << "Ctrl+V"
                                        << "";
    // Same clip as the "too long" row, through the other paste shortcut, to show that the check
    // does not hang on Ctrl+V.
    QTest::newRow("Shift+Insert checked too") << hex << hexPh << "" << 0 << 0 << "7FFF"
                                              << "Shift+Ins"
                                              << "";
    QTest::newRow("menu paste refused as a whole") << hex << hexPh << "1" << 1 << 0 << "23F"
                                                   << "menu"
                                                   << "1";
    // The clip alone is not what is judged: "2.5" inserted behind the 1 gives "12.5", which fits
    // DD.D.
    QTest::newRow("menu paste fitting") << "DD.D"
                                        << "__._"
                                        << "1" << 1 << 0 << "2.5"
                                        << "menu"
                                        << "12.5";
    QTest::newRow("no mask takes anything") << ""
                                            << ""
                                            << "" << 0 << 0 << "any text"
                                            << "Ctrl+V"
                                            << "any text";
}

void MaskEditTest::paste()
{
    QFETCH(QString, mask);
    QFETCH(QString, placeholder);
    QFETCH(QString, initial);
    QFETCH(int, selStart);
    QFETCH(int, selLength);
    QFETCH(QString, clip);
    QFETCH(QString, how);
    QFETCH(QString, expected);

    FieldDialog d;
    QVERIFY(d.field.SetMask(mask, placeholder));
    d.field.UpdateLayout();
    QVERIFY(d.field.SetText(initial));
    QVERIFY(d.Show());
    d.FocusField();
    Select(d.field.Edit(), selStart, selLength);
    QGuiApplication::clipboard()->setText(clip);
    // Reading the clipboard back separates a platform clipboard that did not take the text from a
    // field that refused it. Without this, rows that expect a refusal could pass for the wrong
    // reason.
    QCOMPARE(QGuiApplication::clipboard()->text(), clip);

    // The context menu calls the paste() slot without a key event, so a check made while handling
    // keys would miss it. The other rows build a token such as "<Ctrl+V>" for PressKeys().
    if (how == QLatin1String("menu"))
        d.field.Edit()->paste();
    else
        PressKeys(d.field.Edit(), {QLatin1Char('<') + how + QLatin1Char('>')});
    QCOMPARE(d.field.Text(), expected);
}

void MaskEditTest::inputMethodCommit_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("expected");

    // One commit of several characters: each is filtered as if typed, in a "HHH" field.
    QTest::newRow("refused characters dropped") << ""
                                                << "7g8F"
                                                << "78F";
    // Characters go in until the three places are full and the rest is dropped, giving "123". The
    // same text pasted would be refused as a whole.
    QTest::newRow("stops filling at three") << ""
                                            << "12345"
                                            << "123";
    QTest::newRow("nothing fits") << "7FF"
                                  << "0"
                                  << "7FF";
}

void MaskEditTest::inputMethodCommit()
{
    QFETCH(QString, initial);
    QFETCH(QString, commit);
    QFETCH(QString, expected);

    FieldDialog d;
    // The range covers the full span of three hex digits, so the mask alone decides the outcome.
    d.Configure(QStringLiteral("HHH"), QStringLiteral("___"), 0, 0xFFF);
    QVERIFY(d.field.SetText(initial));
    QVERIFY(d.Show());
    d.FocusField();
    // The cursor goes to the end, so the commit is added behind the initial text.
    d.field.Edit()->setCursorPosition(initial.size());

    // The event is sent straight to the edit, which takes the place of a real input method and
    // delivers several characters at once.
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(d.field.Edit(), &event);
    QCOMPARE(d.field.Text(), expected);
}

void MaskEditTest::enterStaysWithTheField_data()
{
    QTest::addColumn<bool>("inPage");
    QTest::addColumn<bool>("inField");
    QTest::addColumn<int>("key");
    // The two counts go together: either the field reports Enter and the button stays unpressed,
    // or the plain edit lets Enter through to the button.
    QTest::addColumn<int>("expectedEnters");
    QTest::addColumn<int>("expectedClicks");

    QTest::newRow("Return in a page") << true << true << int(Qt::Key_Return) << 1 << 0;
    QTest::newRow("keypad Enter in a page") << true << true << int(Qt::Key_Enter) << 1 << 0;
    QTest::newRow("Return straight in a dialog") << false << true << int(Qt::Key_Return) << 1 << 0;
    // Shows that the dialog here does press its default button for an ordinary edit.
    QTest::newRow("plain edit in a dialog presses it") << false << false << int(Qt::Key_Return) << 0 << 1;
}

void MaskEditTest::enterStaysWithTheField()
{
    QFETCH(bool, inPage);
    QFETCH(bool, inField);
    QFETCH(int, key);
    QFETCH(int, expectedEnters);
    QFETCH(int, expectedClicks);

    QList<MaskedField*> owners; // outlives the dialog, whose edit reports into it
    FieldDialog d(inPage);
    d.Configure(QStringLiteral("DDDDD"), QStringLiteral("_____"), 1, 65535);
    QVERIFY(d.Show());
    connect(d.field.Edit(), &MaskedLineEdit::editEnter, this, [&owners](MaskedField* owner) { owners.append(owner); });
    // The button is watched directly, since an Enter that slipped past the field would show up as
    // a click on the default button.
    QSignalSpy clicks(d.button, &QPushButton::clicked);

    // The cast gives both branches of the conditional one type, as the field's edit and the plain
    // edit are different classes.
    QWidget* target = inField ? static_cast<QWidget*>(d.field.Edit()) : d.other;
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, static_cast<Qt::Key>(key));

    QCOMPARE(owners.size(), expectedEnters);
    if (expectedEnters > 0)
        QCOMPARE(owners.first(), &d.field);
    QCOMPARE(clicks.size(), expectedClicks);
    // Enter could also close the dialog without a click, so its visibility is checked separately.
    if (expectedClicks == 0)
        QVERIFY(d.dialog.isVisible());
}

void MaskEditTest::leavingReportsAndPaintsTheVerdict_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("expectedValid");

    const QString hex = QStringLiteral("HHH");
    const QString hexPh = QStringLiteral("___");
    // 0x800 is 2048, one above the limit of 2047. Three hex digits pass the mask, so the range is
    // what fails it.
    QTest::newRow("800 beyond 0x7FF") << hex << hexPh << 0.0 << double(0x7FF) << "800" << false;
    QTest::newRow("7FF at the top") << hex << hexPh << 0.0 << double(0x7FF) << "7FF" << true;
    // An empty field is valid even with a minimum of 1, so it is not read as 0, which would be out
    // of range.
    QTest::newRow("empty field") << hex << hexPh << 1.0 << double(0x7FF) << "" << true;
    // A minus with no digits counts as 0, which lies within -1 to 65535.
    QTest::newRow("lone minus reads 0") << "SDDDDD"
                                        << "______" << -1.0 << 65535.0 << "-" << true;
    QTest::newRow("minus two below -1") << "SDDDDD"
                                        << "______" << -1.0 << 65535.0 << "-2" << false;
    // The mask accepts 0, and the verdict comes from the minimum alone.
    QTest::newRow("0 below 1") << "DDDDD"
                               << "_____" << 1.0 << 65535.0 << "0" << false;
}

void MaskEditTest::leavingReportsAndPaintsTheVerdict()
{
    QFETCH(QString, mask);
    QFETCH(QString, placeholder);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, typed);
    QFETCH(bool, expectedValid);

    QStringList events; // outlive the dialog, whose edit reports into them
    QList<MaskedField*> owners;
    FieldDialog d;
    d.Configure(mask, placeholder, min, max);
    QVERIFY(d.Show());
    MaskedLineEdit* edit = d.field.Edit();
    connect(edit, &MaskedLineEdit::editFocused, this, [&](MaskedField* owner) {
        events.append(QStringLiteral("focused"));
        owners.append(owner);
    });
    connect(edit, &MaskedLineEdit::editValidated, this, [&](bool valid, MaskedField* owner) {
        events.append(QStringLiteral("validated %1").arg(int(valid)));
        owners.append(owner);
    });

    // The verdict belongs to leaving the field, so the order is focus, type, then move the focus
    // away. The comparison below would show an extra entry if typing itself reported a verdict.
    d.FocusField();
    QTest::keyClicks(edit, typed);
    d.FocusOther();

    QCOMPARE(events, (QStringList{"focused", QStringLiteral("validated %1").arg(int(expectedValid))}));
    // Both signals must name the compound itself, which is how a receiver tells which field
    // reported.
    QCOMPARE(owners, (QList<MaskedField*>{&d.field, &d.field}));
    QCOMPARE(edit->IsInvalid(), !expectedValid);
    // Red shows 3 px of its 5 px pen inside the field; black shows 1 px.
    const QImage image = edit->grab().toImage();
    // Half way down, the left edge is clear of the corners, and the columns read lie left of the
    // text's 5 px margin.
    const int midY = image.height() / 2;
    QCOMPARE(image.pixelColor(0, midY), expectedValid ? kBlack : kRed);
    // Column 2 tells the two frames apart: it is the last red column of an invalid field, but
    // already background behind the 1 px black line. Column 3 is background in both cases.
    QCOMPARE(image.pixelColor(2, midY), expectedValid ? kWhite : kRed);
    QCOMPARE(image.pixelColor(3, midY), kWhite);
    // The third pixel from the right in the second row lies within the red frame at the top and
    // right, but inside the black outline, so it proves that the frame goes round.
    QCOMPARE(image.pixelColor(image.width() - 3, 1), expectedValid ? kWhite : kRed);
}

void MaskEditTest::focusClearsTheRedFrame()
{
    FieldDialog d;
    d.Configure(QStringLiteral("HHH"), QStringLiteral("___"), 0, 0x7FF);
    QVERIFY(d.Show());
    // The field has not had the focus yet, so the red frame comes from SetText() judging the text
    // itself and not from leaving the field.
    QVERIFY(d.field.SetText(QStringLiteral("800")));
    QCOMPARE(Pixel(d.field.Edit(), 2, 10), kRed);

    d.FocusField();
    // The text is still the out-of-range "800". Entering the field lifts the flag without changing
    // the text, and the frame goes back to the thin black one.
    QVERIFY(!d.field.Edit()->IsInvalid());
    QCOMPARE(Pixel(d.field.Edit(), 2, 10), kWhite);
    QCOMPARE(Pixel(d.field.Edit(), 0, 10), kBlack);
}

void MaskEditTest::dimmedColours_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("expectedBackground");
    QTest::addColumn<QColor>("expectedText");

    QTest::newRow("editable") << false << true << kWhite << kBlack;
    QTest::newRow("read-only") << true << true << kReadOnlyGrey << kReadOnlyText;
    QTest::newRow("disabled") << false << false << kReadOnlyGrey << kReadOnlyText;
}

void MaskEditTest::dimmedColours()
{
    QFETCH(bool, readOnly);
    QFETCH(bool, enabled);
    QFETCH(QColor, expectedBackground);
    QFETCH(QColor, expectedText);

    FieldDialog d;
    d.Configure(QStringLiteral("DDDDD"), QStringLiteral("_____"), 0, 99999);
    QVERIFY(d.field.SetText(QStringLiteral("88888")));
    MaskedLineEdit* edit = d.field.Edit();
    edit->setReadOnly(readOnly);
    edit->setEnabled(enabled);
    // Show() puts the focus on the plain edit, so the picture below is of a field without the
    // focus and has no cursor drawn in it.
    QVERIFY(d.Show());

    const QImage image = edit->grab().toImage();
    // Inside the 1 px outline, in the 5 px margins round the text.
    QCOMPARE(image.pixelColor(2, image.height() / 2), expectedBackground);
    QCOMPARE(image.pixelColor(image.width() - 3, 1), expectedBackground);
    // The band leaves out 5 px at the sides and 2 px at top and bottom. The outline would
    // otherwise count as ink, and being dark it could win over the grey text.
    const QColor ink = DarkestPixel(image, QRect(5, 2, image.width() - 10, image.height() - 4));
    // Smoothed glyphs may not reach the exact text colour, so each channel may differ by up to 8.
    // On failure the colour found is printed.
    QVERIFY2(qAbs(ink.red() - expectedText.red()) <= 8 && qAbs(ink.green() - expectedText.green()) <= 8 &&
                 qAbs(ink.blue() - expectedText.blue()) <= 8,
             qPrintable(ink.name()));
}

void MaskEditTest::setText_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<bool>("expectedRed");

    // Each field starts as "42" (decimal) or "7F" (hex), range 0 to 0x7FF.
    QTest::newRow("1 fits DDDDD") << "DDDDD"
                                  << "_____"
                                  << "1" << true << "1" << false;
    QTest::newRow("x refused") << "DDDDD"
                               << "_____"
                               << "x" << false << "42" << false;
    QTest::newRow("six digits refused") << "DDDDD"
                                        << "_____"
                                        << "123456" << false << "42" << false;
    // Empty text fits the mask and is not flagged, so SetText() can be used to clear a field.
    QTest::newRow("empty fits") << "DDDDD"
                                << "_____"
                                << "" << true << "" << false;
    // Mask and range are treated differently: text that breaks the mask is refused and the old
    // text stays, while text out of range is taken, returns true and turns the field red.
    QTest::newRow("800 taken and flagged") << "HHH"
                                           << "___"
                                           << "800" << true << "800" << true;
}

void MaskEditTest::setText()
{
    QFETCH(QString, mask);
    QFETCH(QString, placeholder);
    QFETCH(QString, text);
    QFETCH(bool, expectedResult);
    QFETCH(QString, expectedText);
    QFETCH(bool, expectedRed);

    FieldDialog d;
    d.Configure(mask, placeholder, 0, 0x7FF);
    // The starting text differs from the one under test, so a refusal is visible as the old text
    // still standing.
    QVERIFY(d.field.SetText(mask == QLatin1String("HHH") ? QStringLiteral("7F") : QStringLiteral("42")));

    QCOMPARE(d.field.SetText(text), expectedResult);
    QCOMPARE(d.field.Text(), expectedText);
    QCOMPARE(d.field.Edit()->IsInvalid(), expectedRed);
    // The dialog is not shown in this test. The flag and the colour must be right as soon as
    // SetText() returns, with no focus change.
    QCOMPARE(Pixel(d.field.Edit(), 2, 10), expectedRed ? kRed : kWhite);
}

void MaskEditTest::setRange_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<double>("expectedMin");
    QTest::addColumn<double>("expectedMax");
    QTest::addColumn<bool>("expectedRed");

    // The field holds 9 within 0 to 100.
    QTest::newRow("equal bounds refused") << 5.0 << 5.0 << false << 0.0 << 100.0 << false;
    QTest::newRow("inverted bounds refused") << 6.0 << 5.0 << false << 0.0 << 100.0 << false;
    // Nothing is typed here: the 9 was valid up to 100 and is judged again when the maximum drops
    // to 5.
    QTest::newRow("narrower range flags the text") << 0.0 << 5.0 << true << 0.0 << 5.0 << true;
    // The bounds belong to the range, so 9 is still valid with a minimum of 9.
    QTest::newRow("range still holding the text") << 9.0 << 10.0 << true << 9.0 << 10.0 << false;
}

void MaskEditTest::setRange()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(bool, expectedResult);
    QFETCH(double, expectedMin);
    QFETCH(double, expectedMax);
    QFETCH(bool, expectedRed);

    FieldDialog d;
    d.Configure(QStringLiteral("DDDDD"), QStringLiteral("_____"), 0, 100);
    QVERIFY(d.field.SetText(QStringLiteral("9")));

    QCOMPARE(d.field.SetRange(min, max), expectedResult);
    // A refused call must leave both old bounds in force, so 0 and 100 are expected after 5 to 5
    // as well as after 6 to 5.
    QCOMPARE(d.field.Edit()->Engine().Min(), expectedMin);
    QCOMPARE(d.field.Edit()->Engine().Max(), expectedMax);
    QCOMPARE(Pixel(d.field.Edit(), 2, 10), expectedRed ? kRed : kWhite);
}

void MaskEditTest::tipAboveTheFocusedField_data()
{
    QTest::addColumn<QPoint>("moveTo"); // where the page has moved the field since Init; (-1,-1) not at all
    QTest::addColumn<QPoint>("expectedEditPos");

    // (-1, -1) means that the test does not move the edit. The second row moves it after Init(),
    // which shows that the tip follows the edit's present place and not the one given to Init().
    QTest::newRow("where Init put it") << QPoint(-1, -1) << QPoint(20, 80);
    QTest::newRow("after the page moved it") << QPoint(150, 120) << QPoint(150, 120);
}

void MaskEditTest::tipAboveTheFocusedField()
{
    QFETCH(QPoint, moveTo);
    QFETCH(QPoint, expectedEditPos);

    FieldDialog d;
    d.Configure(QStringLiteral("HHH"), QStringLiteral("___"), 0, 0x7FF);
    d.field.EnableTip();
    // The trailing blanks, tab and line break stay in TipText() but are trimmed from what the tip
    // shows and from its accessible name.
    d.field.SetTipText(QStringLiteral("Range:0~0x7FF \t\n"));
    // A sibling made after the tip, where the tip will show: the tip must come out on top of it.
    auto* label = new QLabel(QStringLiteral("Id/Address"), d.page);
    // The label covers y 40 to 79, just above the field at y 80, so in the first row it would hide
    // a tip that stayed below it.
    label->setGeometry(0, 40, 320, 40);
    if (moveTo != QPoint(-1, -1))
        d.field.Edit()->move(moveTo);
    QVERIFY(d.Show());
    RangeTip* tip = d.field.Tip();
    QVERIFY(tip);
    QCOMPARE(d.field.TipText(), QStringLiteral("Range:0~0x7FF \t\n"));
    QCOMPARE(tip->Text(), QStringLiteral("Range:0~0x7FF"));
    QCOMPARE(tip->accessibleName(), QStringLiteral("Range:0~0x7FF"));
    // Setting a text must not show the tip; it appears when the field gets the focus.
    QVERIFY(!tip->isVisible());

    d.FocusField();
    QVERIFY(tip->IsTipVisible());
    QVERIFY(tip->isVisible());
    // The tip is a child of the page and not a window of its own, so its geometry and the edit's
    // position are in the same coordinates.
    QCOMPARE(tip->parentWidget(), d.page);
    const QRect box = tip->geometry();
    QCOMPARE(box.size(), tip->BoxSize());
    QCOMPARE(box.left(), expectedEditPos.x());
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the first row
    // below it. For an edit at y 80 the tip ends in row 79.
    QCOMPARE(box.bottom() + 1, expectedEditPos.y()); // touches the edit's top edge
    QCOMPARE(tip->Position(), box.topLeft());
    // Qt keeps sibling widgets in stacking order, with the topmost last. The tip was made before
    // the label, so it must have been raised to come after it in this list.
    const QObjectList siblings = d.page->children();
    QVERIFY(siblings.indexOf(tip) > siblings.indexOf(label));

    d.FocusOther();
    QVERIFY(!tip->IsTipVisible());
    QVERIFY(!tip->isVisible());
}

void MaskEditTest::noTipShown_data()
{
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("tipText");

    QTest::newRow("empty tip text") << true << "";
    // Blanks and line breaks alone count as no text, because the text is trimmed before use.
    QTest::newRow("blank tip text") << true << "  \r\n";
    QTest::newRow("tip not enabled") << false << "Range:1~65535";
}

void MaskEditTest::noTipShown()
{
    QFETCH(bool, enable);
    QFETCH(QString, tipText);

    FieldDialog d;
    d.Configure(QStringLiteral("DDDDD"), QStringLiteral("_____"), 1, 65535);
    if (enable)
        d.field.EnableTip();
    d.field.SetTipText(tipText);
    QVERIFY(d.Show());

    d.FocusField();
    // The tip object is there even when EnableTip() was not called, so its presence does not mean
    // that it will show.
    QVERIFY(d.field.Tip());
    QVERIFY(!d.field.Tip()->IsTipVisible());
    QVERIFY(!d.field.Tip()->isVisible());
}

void MaskEditTest::secondShowAtLeavesTheTip()
{
    QWidget page;
    page.resize(300, 200);
    RangeTip tip;
    QVERIFY(tip.Create(&page, MaskedField::kTipPointSize, MaskedField::kTipMargin, MaskedField::kTipMargin));
    page.show();

    // ShowAt() reports whether it put the tip up. Without a text it returns false, and the first
    // successful call follows once a text is set.
    QVERIFY(!tip.ShowAt(QPoint(10, 10))); // no text yet
    tip.SetText(QStringLiteral("Range:1~65535"));
    QVERIFY(tip.ShowAt(QPoint(10, 20)));
    // While the tip is up, a second call returns false and leaves it at (10, 20). To move it, call
    // Hide() first, as done below.
    QVERIFY(!tip.ShowAt(QPoint(50, 60)));
    QCOMPARE(tip.Position(), QPoint(10, 20));
    QCOMPARE(tip.pos(), QPoint(10, 20));

    tip.Hide();
    QVERIFY(tip.ShowAt(QPoint(50, 60)));
    QCOMPARE(tip.pos(), QPoint(50, 60));
}

void MaskEditTest::tipPainting()
{
    QWidget page;
    page.resize(300, 200);
    RangeTip tip;
    // The fixed size and margins keep the box independent of the values that MaskedField uses.
    QVERIFY(tip.Create(&page, 14, 2, 2));
    // A full stop leaves the top of the text box blank.
    tip.SetText(QStringLiteral("."));
    page.show();
    QVERIFY(tip.ShowAt(QPoint(30, 40)));

    const QImage image = tip.grab().toImage();
    QCOMPARE(image.size(), tip.BoxSize());
    // The 3 px outline pen is centred on the edge: 2 px of it lie inside.
    QCOMPARE(image.pixelColor(0, 0), kTipOutline);
    QCOMPARE(image.pixelColor(1, 1), kTipOutline);
    // The second pixel from the right and bottom edges is checked as well, so the outline has to
    // be 2 px deep at the far corner too.
    QCOMPARE(image.pixelColor(image.width() - 2, image.height() - 2), kTipOutline);
    // The first pixel inside the outline, which has to show the fill and no part of a glyph.
    QCOMPARE(image.pixelColor(2, 2), kTipFill);
}

void MaskEditTest::menuUndo_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<bool>("expectedUndo");

    // A masked field offers no undo in the menu, in line with Ctrl+Z being refused in the typing
    // test. Without a mask the entry works as usual.
    QTest::newRow("masked") << "DDDDD"
                            << "_____" << false;
    QTest::newRow("no mask") << ""
                             << "" << true;
}

void MaskEditTest::menuUndo()
{
    QFETCH(QString, mask);
    QFETCH(QString, placeholder);
    QFETCH(bool, expectedUndo);

    FieldDialog d;
    QVERIFY(d.field.SetMask(mask, placeholder));
    QVERIFY(d.Show());
    d.FocusField();
    // Typing first gives an ordinary edit something to undo. A disabled entry then comes from the
    // mask and not from an empty history.
    QTest::keyClicks(d.field.Edit(), QStringLiteral("12"));

    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), d.field.Edit()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(d.field.Edit(), &event);
    // The menu is found as the active popup, which may take a few turns of the event loop to
    // appear, so the check is repeated until it does or time runs out.
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    // A QPointer becomes null if the menu deletes itself, so it does not dangle once the menu
    // closes.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* undo = nullptr;
    for (QAction* action : menu->actions()) {
        // The entry is looked up by its translated text. startsWith() is needed because the
        // shortcut can follow in the same string.
        if (action->text().startsWith(QLineEdit::tr("&Undo")))
            undo = action;
    }
    QVERIFY(undo);
    QCOMPARE(undo->isEnabled(), expectedUndo);
    // Closes the popup so that it does not stay active and take the input of the next row.
    menu->close();
}

void MaskEditTest::destroyingTheCompound()
{
    // Declared before the page, which owns the edit, so the list is still there while the edit is
    // being destroyed.
    QList<MaskedField*> owners;
    QWidget page;
    page.resize(300, 200);
    QPointer<MaskedLineEdit> edit;
    QPointer<RangeTip> tip;
    {
        // The inner block ends the compound's life while the page lives on, which separates what
        // the compound owns from what the page owns.
        MaskedField field;
        field.Init(&page, 20, 80, 80, 22);
        field.EnableTip();
        field.SetTipText(QStringLiteral("Range:1~65535"));
        edit = field.Edit();
        tip = field.Tip();
        QVERIFY(tip);
    }
    // The tip is destroyed together with the compound, while the edit stays as a child of the
    // page. Its owner pointer must be cleared, or later signals would pass on a dangling pointer.
    QVERIFY(!tip);
    QVERIFY(edit);
    QCOMPARE(edit->m_owner, nullptr);

    // The edit outlives its compound in the page's tree and still works, reporting no owner.
    connect(edit, &MaskedLineEdit::editValidated, this, [&owners](bool, MaskedField* owner) { owners.append(owner); });
    auto* other = new QLineEdit(&page);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Entering and then leaving the edit triggers the verdict. One entry holding a null owner
    // shows that the signal is still sent, so receivers must be ready for a null pointer.
    edit->setFocus();
    other->setFocus();
    QCOMPARE(owners, QList<MaskedField*>{nullptr});
}

QTEST_MAIN(MaskEditTest)
#include "MaskEditTest.moc"

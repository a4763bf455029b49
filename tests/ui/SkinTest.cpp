// The skin: image premultiplication, dialog units, the skinned frame (geometry, painting, hover,
// close, move, caption menu and its window commands, keyboard move, missing images), the page base (Enter and Esc) and
// the image button.

// Mouse events go through the window system path, so enter and leave events, the implicit grab of
// a press and cursor handling behave as they do for a user.
#define QTEST_QPA_MOUSE_HANDLING

#include "controls/ImageButton.h"
#include "controls/PageBase.h"
#include "controls/QtAppPaths.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtImageUtil.h"
#include "controls/QtMessageBox.h"
#include "controls/SkinnedWindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(SkinnedWindow::FrameHit)

// Test images: an opaque red close button and a tile in which every pixel differs, so a sampled
// frame pixel tells which tile pixel, and so which brush origin, was used.
static constexpr int kCloseSize = 20;
static constexpr int kTileSize = 8;
static const QColor kCloseColour(255, 0, 0);

static QColor TileColour(int x, int y)
{
    return QColor(20 + 25 * (x % kTileSize), 20 + 25 * (y % kTileSize), 200);
}

static void WriteSolidImage(const QString& path, QSize size, const QColor& colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QVERIFY(image.save(path));
}

// Qt drops a move to the position the pointer already has, and every test's window opens at the
// same place; a step through the window's corner makes the move a real one.
static void MovePointerTo(QWidget* widget, QPoint pos)
{
    QTest::mouseMove(widget->window(), QPoint(0, 0));
    QTest::mouseMove(widget, pos);
}

static QRgb RawPixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// A page that records its layout calls and may let one control take Enter.
class RecordingPage : public PageBase
{
public:
    using PageBase::PageBase;
    void LayoutControls(int cx, int cy) override { m_lastLayout = QSize(cx, cy); }
    bool WantsEnterKey(QObject* target) const override { return target != nullptr && target == m_enterTaker; }

    QSize m_lastLayout;
    QObject* m_enterTaker = nullptr;
};

class SkinTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void premultiplyRule_data();
    void premultiplyRule();
    void premultiplyLeavesPremultipliedImage();
    void loadSkinImage();

    void mapDialogRect_data();
    void mapDialogRect();

    void frameHitTest_data();
    void frameHitTest();
    void titleCentredInCaptionBand();
    void framePaintsPatternAndWhiteClient();
    void closeHoverEdgeAndCursor();
    void leftPress_data();
    void leftPress();
    void captionDragMovesWindow();
    void rightClickOnCaption_data();
    void rightClickOnCaption();
    void captionMenuOffersWindowCommands();
    void windowCommands_data();
    void windowCommands();
    void keyboardMove_data();
    void keyboardMove();
    void missingImages();

    void pageSwallowsEnterAndEsc_data();
    void pageSwallowsEnterAndEsc();
    void pageControlMayTakeEnter();
    void pageBackgroundAndLayout();

    void buttonStateImage_data();
    void buttonStateImage();
    void buttonHoverClearedOnFocusOut();
    void buttonBlendsPremultipliedImage();
    void buttonKeepsFirstBackground();
    void buttonCaption();
    void buttonAccessibility();

private:
    std::unique_ptr<SkinnedWindow> ShownFrame(QSize size);
    QString TestImage(const QString& name) const { return m_imageDir.filePath(name); }

    std::unique_ptr<QTemporaryDir> m_moduleDir;
    QDir m_imageDir;
    QStringList m_messages;
};

void SkinTest::init()
{
    m_moduleDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_moduleDir->isValid());
    QVERIFY(QDir(m_moduleDir->path()).mkdir(QStringLiteral("images")));
    m_imageDir = QDir(m_moduleDir->filePath(QStringLiteral("images")));

    WriteSolidImage(TestImage(QStringLiteral("close.png")), QSize(kCloseSize, kCloseSize), kCloseColour);
    QImage tile(kTileSize, kTileSize, QImage::Format_ARGB32);
    for (int y = 0; y < kTileSize; ++y)
        for (int x = 0; x < kTileSize; ++x)
            tile.setPixelColor(x, y, TileColour(x, y));
    QVERIFY(tile.save(TestImage(QStringLiteral("BkDlg.png"))));
    WriteSolidImage(TestImage(QStringLiteral("normal.png")), QSize(16, 16), QColor(255, 0, 0));
    WriteSolidImage(TestImage(QStringLiteral("hover.png")), QSize(16, 16), QColor(0, 255, 0));
    WriteSolidImage(TestImage(QStringLiteral("pressed.png")), QSize(16, 16), QColor(0, 0, 255));
    WriteSolidImage(TestImage(QStringLiteral("disabled.png")), QSize(16, 16), QColor(128, 128, 128));

    SetModuleDirectory(m_moduleDir->path());
    m_messages.clear();
    SetMessageBoxHook([this](const QString& text) { m_messages << text; });
}

void SkinTest::cleanup()
{
    SetMessageBoxHook({});
    SetModuleDirectory(QString());
    m_moduleDir.reset();
}

std::unique_ptr<SkinnedWindow> SkinTest::ShownFrame(QSize size)
{
    auto frame = std::make_unique<SkinnedWindow>();
    frame->resize(size);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get()))
        return nullptr;
    return frame;
}

// ---- premultiplication ----

void SkinTest::premultiplyRule_data()
{
    QTest::addColumn<QRgb>("straight");
    QTest::addColumn<QRgb>("premultiplied");
    QTest::newRow("half alpha") << qRgba(200, 100, 50, 128) << qRgba(100, 50, 25, 128);
    QTest::newRow("alpha 0 clears the colour") << qRgba(200, 100, 50, 0) << qRgba(0, 0, 0, 0);
    QTest::newRow("alpha 255 keeps the colour") << qRgba(200, 100, 50, 255) << qRgba(200, 100, 50, 255);
    // 128 * 254 / 255 = 127.5 and 255 * 254 / 255 = 254: rounding to nearest would give 1, 128.
    QTest::newRow("rounds down, not to nearest") << qRgba(1, 128, 255, 254) << qRgba(0, 127, 254, 254);
    QTest::newRow("white at alpha 1") << qRgba(255, 255, 255, 1) << qRgba(1, 1, 1, 1);
}

void SkinTest::premultiplyRule()
{
    QFETCH(QRgb, straight);
    QFETCH(QRgb, premultiplied);
    // Several rows and columns, so a loop that stops early or skips a row shows.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(straight);
    PremultiplyInPlace(image);
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(RawPixel(image, x, y), premultiplied);
}

void SkinTest::premultiplyLeavesPremultipliedImage()
{
    QImage image(2, 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    reinterpret_cast<QRgb*>(image.scanLine(0))[0] = qRgba(100, 50, 25, 128);
    PremultiplyInPlace(image);
    QCOMPARE(RawPixel(image, 0, 0), qRgba(100, 50, 25, 128));
}

void SkinTest::loadSkinImage()
{
    // Values where rounding down and rounding to nearest differ, so Qt's own conversion would fail.
    QImage straight(4, 4, QImage::Format_ARGB32);
    straight.fill(qRgba(1, 128, 255, 254));
    const QString path = TestImage(QStringLiteral("half.png"));
    QVERIFY(straight.save(path));

    const QImage loaded = LoadSkinImage(path);
    QCOMPARE(loaded.size(), QSize(4, 4));
    QCOMPARE(loaded.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(RawPixel(loaded, 3, 3), qRgba(0, 127, 254, 254));

    QVERIFY(LoadSkinImage(QString()).isNull());
    QVERIFY(LoadSkinImage(TestImage(QStringLiteral("absent.png"))).isNull());
}

// ---- dialog units ----

void SkinTest::mapDialogRect_data()
{
    QTest::addColumn<QRect>("dlu");
    QTest::addColumn<QSize>("baseUnits");
    QTest::addColumn<QRect>("pixels");
    // 601 * 6 / 4 = 901.5 rounds up; 400 * 13 / 8 = 650.
    QTest::newRow("main window at 6x13") << QRect(0, 0, 601, 400) << QSize(6, 13) << QRect(0, 0, 902, 650);
    // Edges 17 -> 25.5 -> 26, 76 -> 114; 39 -> 63.375 -> 63, 64 -> 104. Mapping the width alone
    // would give 88.5 -> 89.
    QTest::newRow("page button, edges mapped separately")
        << QRect(17, 39, 59, 25) << QSize(6, 13) << QRect(26, 63, 88, 41);
    // 19 * 7 / 4 = 33.25 -> 33, 38 * 7 / 4 = 66.5 -> 67; 13 * 16 / 8 = 26, 21 * 16 / 8 = 42.
    QTest::newRow("label at 7x16") << QRect(19, 13, 19, 8) << QSize(7, 16) << QRect(33, 26, 34, 16);
    // -1.5 -> -2 and -1.625 -> -2 (halves away from zero); 1.5 -> 2, 1.625 -> 2.
    QTest::newRow("negative origin") << QRect(-1, -1, 2, 2) << QSize(6, 13) << QRect(-2, -2, 4, 4);
}

void SkinTest::mapDialogRect()
{
    QFETCH(QRect, dlu);
    QFETCH(QSize, baseUnits);
    QFETCH(QRect, pixels);
    QCOMPARE(MapDialogRect(dlu, baseUnits), pixels);
}

// ---- skinned frame ----

void SkinTest::frameHitTest_data()
{
    using Hit = SkinnedWindow::FrameHit;
    QTest::addColumn<int>("width");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<Hit>("expected");
    // 400 x 300, caption 32, borders 4, close image 20 x 20: close at x 376..395, y 6..25.
    QTest::newRow("close top-left") << 400 << QPoint(376, 6) << Hit::kClose;
    QTest::newRow("close bottom-right") << 400 << QPoint(395, 25) << Hit::kClose;
    QTest::newRow("left of close") << 400 << QPoint(375, 15) << Hit::kCaption;
    QTest::newRow("below close") << 400 << QPoint(385, 26) << Hit::kCaption;
    QTest::newRow("right of close, in the band") << 400 << QPoint(396, 15) << Hit::kCaption;
    QTest::newRow("caption top-left corner") << 400 << QPoint(0, 0) << Hit::kCaption;
    QTest::newRow("caption last row") << 400 << QPoint(200, 31) << Hit::kCaption;
    QTest::newRow("client first pixel") << 400 << QPoint(4, 32) << Hit::kClient;
    QTest::newRow("client last pixel") << 400 << QPoint(395, 295) << Hit::kClient;
    QTest::newRow("left border") << 400 << QPoint(3, 100) << Hit::kBorder;
    QTest::newRow("right border") << 400 << QPoint(396, 100) << Hit::kBorder;
    QTest::newRow("bottom border") << 400 << QPoint(200, 296) << Hit::kBorder;
    QTest::newRow("beyond the window") << 400 << QPoint(400, 10) << Hit::kOutside;
    // After a resize the close button follows the right edge.
    QTest::newRow("resized: close moved") << 500 << QPoint(476, 6) << Hit::kClose;
    QTest::newRow("resized: old close place") << 500 << QPoint(380, 15) << Hit::kCaption;
}

void SkinTest::frameHitTest()
{
    QFETCH(int, width);
    QFETCH(QPoint, pos);
    QFETCH(SkinnedWindow::FrameHit, expected);
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    frame->resize(width, 300);
    QTRY_COMPARE(frame->width(), width);
    QCOMPARE(frame->HitTest(pos), expected);
}

void SkinTest::titleCentredInCaptionBand()
{
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    QCOMPARE(frame->Caption(), QStringLiteral("Dialog"));

    frame->SetCaption(QStringLiteral("QM5172-x USB to CAN Bus Demo AP"));
    const QRect title = frame->TitleRect();
    const QFontMetrics metrics(frame->font());
    QCOMPARE(title.width(), metrics.horizontalAdvance(frame->Caption()));
    QVERIFY2(qAbs(title.left() + title.width() / 2 - 200) <= 1, "title not centred horizontally");
    QVERIFY2(qAbs(title.top() + title.height() / 2 - 16) <= 1, "title not centred in the caption band");

    frame->SetCaption(QString());
    QVERIFY(frame->TitleRect().isEmpty());
}

void SkinTest::framePaintsPatternAndWhiteClient()
{
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    frame->SetCaption(QString());
    const QImage shot = frame->grab().toImage();
    // The tile repeats from the window's top-left corner, in the band and in every border.
    for (const QPoint p : {QPoint(0, 0), QPoint(8, 0), QPoint(13, 5), QPoint(1, 100), QPoint(398, 150),
                           QPoint(200, 297), QPoint(150, 31)})
        QCOMPARE(shot.pixelColor(p), TileColour(p.x(), p.y()));
    QCOMPARE(shot.pixelColor(frame->CloseRect().center()), kCloseColour);
    QCOMPARE(shot.pixelColor(4, 32), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(200, 150), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(395, 295), QColor(Qt::white));
}

void SkinTest::closeHoverEdgeAndCursor()
{
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    const QRect close = frame->CloseRect();
    QCOMPARE(close, QRect(376, 6, kCloseSize, kCloseSize));
    // The raised edge lies one pixel outside the close image.
    const QPoint edgeTop(close.center().x(), close.top() - 1);
    const QPoint edgeRight(close.right() + 1, close.center().y());
    const auto edgeShown = [&] {
        const QImage shot = frame->grab().toImage();
        return shot.pixelColor(edgeTop) != TileColour(edgeTop.x(), edgeTop.y()) &&
               shot.pixelColor(edgeRight) != TileColour(edgeRight.x(), edgeRight.y());
    };
    QVERIFY(!edgeShown());

    MovePointerTo(frame.get(), close.center());
    QTRY_VERIFY(frame->IsCloseHovered());
    QCOMPARE(frame->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(edgeShown());

    QTest::mouseMove(frame.get(), QPoint(100, 16));
    QTRY_VERIFY(!frame->IsCloseHovered());
    QCOMPARE(frame->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!edgeShown());

    // Leaving the window straight from the close button.
    QTest::mouseMove(frame.get(), close.center());
    QTRY_VERIFY(frame->IsCloseHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(frame.get(), &leave);
    QVERIFY(!frame->IsCloseHovered());
    QCOMPARE(frame->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!edgeShown());
}

void SkinTest::leftPress_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("closes");
    QTest::newRow("close button") << QPoint(386, 16) << true;
    QTest::newRow("caption band") << QPoint(100, 16) << false;
    QTest::newRow("client area") << QPoint(200, 150) << false;
    QTest::newRow("border") << QPoint(2, 150) << false;
}

void SkinTest::leftPress()
{
    QFETCH(QPoint, pos);
    QFETCH(bool, closes);
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    QTest::mousePress(frame.get(), Qt::LeftButton, {}, pos);
    QCOMPARE(frame->isVisible(), !closes);
    // Through the window: a closed widget no longer takes mouse events of its own.
    QTest::mouseRelease(frame->windowHandle(), Qt::LeftButton, {}, pos);
}

void SkinTest::captionDragMovesWindow()
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QSKIP("the window manager moves the window on this platform");
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    frame->move(50, 60);
    QTRY_COMPARE(frame->pos(), QPoint(50, 60));

    QTest::mousePress(frame.get(), Qt::LeftButton, {}, QPoint(100, 16));
    QTest::mouseMove(frame.get(), QPoint(130, 36));
    QTRY_COMPARE(frame->pos(), QPoint(80, 80));
    QTest::mouseRelease(frame.get(), Qt::LeftButton, {}, QPoint(100, 16));
    QVERIFY(frame->isVisible());

    // Without the button held the window stays put.
    QTest::mouseMove(frame.get(), QPoint(150, 20));
    QTest::qWait(20);
    QCOMPARE(frame->pos(), QPoint(80, 80));
}

void SkinTest::rightClickOnCaption_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("requestsMenu");
    QTest::newRow("caption band") << QPoint(100, 16) << true;
    QTest::newRow("close button") << QPoint(386, 16) << true;
    QTest::newRow("client area") << QPoint(200, 150) << false;
    QTest::newRow("border") << QPoint(2, 150) << false;
}

void SkinTest::rightClickOnCaption()
{
    QFETCH(QPoint, pos);
    QFETCH(bool, requestsMenu);
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    QSignalSpy spy(frame.get(), &SkinnedWindow::captionMenuRequested);
    QTest::mouseClick(frame.get(), Qt::RightButton, {}, pos);
    QVERIFY(frame->isVisible());
    QCOMPARE(spy.count(), requestsMenu ? 1 : 0);
    if (requestsMenu)
        QCOMPARE(spy.at(0).at(0).toPoint(), frame->mapToGlobal(pos));
}

static QStringList ActionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

void SkinTest::captionMenuOffersWindowCommands()
{
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    QMenu* menu = frame->CaptionMenu();
    QCOMPARE(ActionTexts(menu), QStringList({"&Move", "Mi&nimize", "-", "&Close"}));
    QVERIFY(!menu->accessibleName().isEmpty());
    QCOMPARE(frame->CloseAction()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));

    // A right click on the caption opens it where the pointer is.
    QTest::mouseClick(frame.get(), Qt::RightButton, {}, QPoint(100, 16));
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->pos(), frame->mapToGlobal(QPoint(100, 16)));
    menu->close();
}

// A line edit in the active window, holding the focus; null when the window cannot be activated.
static QLineEdit* FocusedEdit(QWidget* window)
{
    auto* edit = new QLineEdit(window);
    edit->setGeometry(20, 50, 100, 20);
    edit->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    edit->setFocus();
    return edit;
}

void SkinTest::windowCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("closed");
    QTest::newRow("Minimize") << "Minimize" << true << false;
    QTest::newRow("Close") << "Close" << false << true;
    QTest::newRow("Alt+F4") << "Alt+F4" << false << true;
    QTest::newRow("Alt+Space opens the menu") << "Alt+Space" << false << false;
}

void SkinTest::windowCommands()
{
    QFETCH(QString, command);
    QFETCH(bool, minimized);
    QFETCH(bool, closed);
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    // The keys work from a control inside the window, as a user would press them.
    QLineEdit* edit = FocusedEdit(frame.get());
    QVERIFY(edit);

    if (command == "Minimize")
        frame->MinimizeAction()->trigger();
    else if (command == "Close")
        frame->CloseAction()->trigger();
    else if (command == "Alt+F4")
        QTest::keyClick(edit, Qt::Key_F4, Qt::AltModifier);
    else
        QTest::keyClick(edit, Qt::Key_Space, Qt::AltModifier);

    QTRY_COMPARE(frame->isMinimized(), minimized);
    QTRY_COMPARE(frame->isVisible(), !closed);
    if (command == "Alt+Space") {
        QTRY_COMPARE(QApplication::activePopupWidget(), frame->CaptionMenu());
        QCOMPARE(frame->CaptionMenu()->pos(), frame->mapToGlobal(QPoint(4, 32)));
        frame->CaptionMenu()->close();
    }
    QVERIFY(edit->text().isEmpty());
}

void SkinTest::keyboardMove_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QPoint>("moved");
    constexpr int step = SkinnedWindow::kKeyboardMoveStep;
    QTest::newRow("arrows, then Enter keeps the place")
        << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_A, Qt::Key_Return} << QPoint(2 * step, step);
    QTest::newRow("left and up") << QList<int>{Qt::Key_Left, Qt::Key_Up, Qt::Key_Up, Qt::Key_Enter}
                                 << QPoint(-step, -2 * step);
    QTest::newRow("Esc puts it back") << QList<int>{Qt::Key_Right, Qt::Key_Down, Qt::Key_Escape} << QPoint(0, 0);
}

void SkinTest::keyboardMove()
{
    QFETCH(QList<int>, keys);
    QFETCH(QPoint, moved);
    auto frame = ShownFrame(QSize(400, 300));
    QVERIFY(frame);
    QLineEdit* edit = FocusedEdit(frame.get());
    QVERIFY(edit);
    frame->move(200, 150);
    const QPoint start = frame->pos();

    frame->MoveAction()->trigger();
    QVERIFY(frame->IsKeyboardMoving());
    // Sent the way the platform delivers keys: to the keyboard's grabber, else the focus widget.
    for (const int key : keys)
        QTest::keyClick(static_cast<QWidget*>(nullptr), static_cast<Qt::Key>(key));
    QVERIFY(!frame->IsKeyboardMoving());
    QCOMPARE(frame->pos(), start + moved);
    // The keys moved the window and reached no control.
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(QWidget::keyboardGrabber(), nullptr);

    // Ctrl steps a single pixel; a click ends the move where the window is, even on a control.
    frame->MoveAction()->trigger();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Right, Qt::ControlModifier);
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!frame->IsKeyboardMoving());
    QCOMPARE(frame->pos(), start + moved + QPoint(1, 0));
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
}

void SkinTest::missingImages()
{
    QTemporaryDir emptyModule;
    QVERIFY(emptyModule.isValid());
    SetModuleDirectory(emptyModule.path());

    SkinnedWindow frame;
    frame.resize(400, 300);
    const QDir module(emptyModule.path());
    QCOMPARE(m_messages, QStringList({module.filePath(QStringLiteral("images/close.png")),
                                      module.filePath(QStringLiteral("images/BkDlg.png"))}));
    QVERIFY(frame.CloseRect().isEmpty());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            QVERIFY(frame.HitTest(QPoint(x, y)) != SkinnedWindow::FrameHit::kClose);

    frame.SetCaption(QString());
    const QImage shot = frame.grab().toImage();
    const QColor yellow(255, 255, 0);
    for (const QPoint p : {QPoint(1, 1), QPoint(386, 16), QPoint(1, 150), QPoint(200, 298)})
        QCOMPARE(shot.pixelColor(p), yellow);
    QCOMPARE(shot.pixelColor(200, 150), QColor(Qt::white));

    // Nothing to press: a click where the close button would be leaves the window open.
    QTest::mouseClick(&frame, Qt::LeftButton, {}, QPoint(386, 16));
    QVERIFY(frame.isVisible());
    // The window still closes: its caption menu has Close, and Alt+F4 works.
    QVERIFY(ActionTexts(frame.CaptionMenu()).contains(QStringLiteral("&Close")));
    frame.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    QTest::keyClick(&frame, Qt::Key_F4, Qt::AltModifier);
    QTRY_VERIFY(!frame.isVisible());
}

// ---- page base ----

void SkinTest::pageSwallowsEnterAndEsc_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("defaultClicks");
    QTest::addColumn<int>("pageReturnPressed");
    QTest::addColumn<bool>("rejected");
    QTest::newRow("Return in a page edit") << int(Qt::Key_Return) << "pageEdit" << 0 << 0 << false;
    QTest::newRow("keypad Enter in a page edit") << int(Qt::Key_Enter) << "pageEdit" << 0 << 0 << false;
    QTest::newRow("Esc in a page edit") << int(Qt::Key_Escape) << "pageEdit" << 0 << 0 << false;
    QTest::newRow("Return on the default button") << int(Qt::Key_Return) << "pageButton" << 0 << 0 << false;
    QTest::newRow("Esc on the page itself") << int(Qt::Key_Escape) << "page" << 0 << 0 << false;
    QTest::newRow("Return in a control added later") << int(Qt::Key_Return) << "nestedEdit" << 0 << 0 << false;
    QTest::newRow("Esc in a control added later") << int(Qt::Key_Escape) << "nestedEdit" << 0 << 0 << false;
    // Other keys still work, and keys outside the page reach the dialog as usual: these rows show
    // that the rows above would fail if the page let the keys through.
    QTest::newRow("Space still presses a page button") << int(Qt::Key_Space) << "pageButton" << 1 << 0 << false;
    QTest::newRow("Return outside the page") << int(Qt::Key_Return) << "outsideEdit" << 1 << 0 << false;
    QTest::newRow("Esc outside the page") << int(Qt::Key_Escape) << "outsideEdit" << 0 << 0 << true;
}

void SkinTest::pageSwallowsEnterAndEsc()
{
    QFETCH(int, key);
    QFETCH(QString, target);
    QFETCH(int, defaultClicks);
    QFETCH(int, pageReturnPressed);
    QFETCH(bool, rejected);

    QDialog dialog;
    dialog.resize(300, 200);
    auto* page = new PageBase(&dialog);
    page->setGeometry(0, 0, 300, 150);
    auto* pageButton = new QPushButton(QStringLiteral("OK"), page);
    pageButton->setDefault(true);
    pageButton->setAutoDefault(true);
    auto* pageEdit = new QLineEdit(page);
    pageEdit->move(0, 40);
    auto* outsideEdit = new QLineEdit(&dialog);
    outsideEdit->move(0, 160);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Created after the page is already on screen.
    auto* box = new QGroupBox(QStringLiteral("Group"), page);
    auto* nestedEdit = new QLineEdit(box);
    box->move(0, 80);
    box->show();

    const QHash<QString, QWidget*> targets{{QStringLiteral("page"), page},
                                           {QStringLiteral("pageButton"), pageButton},
                                           {QStringLiteral("pageEdit"), pageEdit},
                                           {QStringLiteral("nestedEdit"), nestedEdit},
                                           {QStringLiteral("outsideEdit"), outsideEdit}};
    QSignalSpy clicks(pageButton, &QPushButton::clicked);
    QSignalSpy returns(pageEdit, &QLineEdit::returnPressed);
    QSignalSpy nestedReturns(nestedEdit, &QLineEdit::returnPressed);
    QSignalSpy rejects(&dialog, &QDialog::rejected);

    QTest::keyClick(targets.value(target), Qt::Key(key));
    QCOMPARE(clicks.count(), defaultClicks);
    QCOMPARE(returns.count() + nestedReturns.count(), pageReturnPressed);
    QCOMPARE(rejects.count() == 1, rejected);
    QCOMPARE(dialog.isVisible(), !rejected);
}

void SkinTest::pageControlMayTakeEnter()
{
    QDialog dialog;
    auto* page = new RecordingPage(&dialog);
    auto* taker = new QLineEdit(page);
    auto* other = new QLineEdit(page);
    other->move(0, 40);
    auto* defaultButton = new QPushButton(QStringLiteral("OK"), page);
    defaultButton->move(0, 80);
    defaultButton->setDefault(true);
    page->m_enterTaker = taker;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QSignalSpy takerReturns(taker, &QLineEdit::returnPressed);
    QSignalSpy otherReturns(other, &QLineEdit::returnPressed);
    QSignalSpy rejects(&dialog, &QDialog::rejected);

    QTest::keyClick(taker, Qt::Key_Return);
    QCOMPARE(takerReturns.count(), 1);
    QTest::keyClick(other, Qt::Key_Return);
    QCOMPARE(otherReturns.count(), 0);
    // The hook is about Enter only.
    QTest::keyClick(taker, Qt::Key_Escape);
    QCOMPARE(rejects.count(), 0);
    QVERIFY(dialog.isVisible());
}

void SkinTest::pageBackgroundAndLayout()
{
    QWidget window;
    window.resize(400, 300);
    QPalette grey = window.palette();
    grey.setColor(QPalette::Window, QColor(90, 90, 90));
    window.setPalette(grey);
    window.setAutoFillBackground(true);
    auto* page = new RecordingPage(&window);
    page->setGeometry(10, 10, 200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(page->m_lastLayout, QSize(200, 100));

    page->resize(321, 207);
    QCOMPARE(page->m_lastLayout, QSize(321, 207));

    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.pixelColor(15, 15), QColor(Qt::white));
    QCOMPARE(shot.pixelColor(5, 5), QColor(90, 90, 90));
}

// ---- image button ----

enum class ButtonSetup
{
    Idle,
    Hover,
    HoverPressed,
    KeyboardDown
};
Q_DECLARE_METATYPE(ButtonSetup)

static const QColor kButtonParentColour(10, 20, 30);

void SkinTest::buttonStateImage_data()
{
    QTest::addColumn<bool>("imagesSet");
    QTest::addColumn<bool>("withDisabledImage");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<ButtonSetup>("setup");
    QTest::addColumn<QColor>("expected");
    const QColor normal(255, 0, 0), hover(0, 255, 0), pressed(0, 0, 255), disabled(128, 128, 128);
    QTest::newRow("normal") << true << true << true << ButtonSetup::Idle << normal;
    QTest::newRow("hover") << true << true << true << ButtonSetup::Hover << hover;
    QTest::newRow("pressed under the pointer") << true << true << true << ButtonSetup::HoverPressed << pressed;
    QTest::newRow("pushed by keyboard, not hovered") << true << true << true << ButtonSetup::KeyboardDown << normal;
    QTest::newRow("disabled image") << true << true << false << ButtonSetup::Idle << disabled;
    QTest::newRow("disabled falls back to normal") << true << false << false << ButtonSetup::Idle << normal;
    QTest::newRow("disabled ignores hover") << true << false << false << ButtonSetup::Hover << normal;
    QTest::newRow("no images: background only") << false << false << true << ButtonSetup::Hover << kButtonParentColour;
}

void SkinTest::buttonStateImage()
{
    QFETCH(bool, imagesSet);
    QFETCH(bool, withDisabledImage);
    QFETCH(bool, enabled);
    QFETCH(ButtonSetup, setup);
    QFETCH(QColor, expected);

    QWidget parent;
    parent.resize(200, 100);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, kButtonParentColour);
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    auto* button = new ImageButton(QStringLiteral("Trace"), &parent);
    button->setGeometry(20, 20, 80, 40);
    if (imagesSet)
        button->SetImages(TestImage(QStringLiteral("normal.png")), TestImage(QStringLiteral("hover.png")),
                          TestImage(QStringLiteral("pressed.png")),
                          withDisabledImage ? TestImage(QStringLiteral("disabled.png")) : QString());
    button->setEnabled(enabled);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    const QPoint centre = button->rect().center();
    if (setup == ButtonSetup::Hover || setup == ButtonSetup::HoverPressed) {
        MovePointerTo(button, centre);
        if (enabled)
            QTRY_VERIFY(button->IsHovered());
    }
    if (setup == ButtonSetup::HoverPressed) {
        QTest::mousePress(button, Qt::LeftButton, {}, centre);
        QVERIFY(button->isDown());
    }
    if (setup == ButtonSetup::KeyboardDown)
        button->setDown(true);

    const QImage shot = button->grab().toImage();
    QCOMPARE(shot.pixelColor(centre), expected);
    if (setup == ButtonSetup::HoverPressed)
        QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
}

void SkinTest::buttonHoverClearedOnFocusOut()
{
    QWidget parent;
    parent.resize(200, 100);
    auto* button = new ImageButton(QStringLiteral("Trace"), &parent);
    button->setGeometry(20, 20, 80, 40);
    auto* edit = new QLineEdit(&parent);
    edit->move(0, 70);
    button->SetImages(TestImage(QStringLiteral("normal.png")), TestImage(QStringLiteral("hover.png")),
                      TestImage(QStringLiteral("pressed.png")), QString());
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    parent.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&parent));

    button->setFocus();
    QTRY_VERIFY(button->hasFocus());
    MovePointerTo(button, button->rect().center());
    QTRY_VERIFY(button->IsHovered());
    edit->setFocus();
    QTRY_VERIFY(!button->hasFocus());
    QVERIFY(!button->IsHovered());
    QCOMPARE(button->grab().toImage().pixelColor(button->rect().center()), QColor(255, 0, 0));

    // Leaving clears it as well.
    QTest::mouseMove(button, button->rect().center() + QPoint(1, 0));
    QTRY_VERIFY(button->IsHovered());
    QTest::mouseMove(&parent, QPoint(150, 90));
    QTRY_VERIFY(!button->IsHovered());
}

void SkinTest::buttonBlendsPremultipliedImage()
{
    // Half-transparent red over white: premultiplied once and blended per pixel this gives
    // (255, 127, 127); premultiplied twice, (191, 127, 127); not blended, a dark red.
    QImage half(16, 16, QImage::Format_ARGB32);
    half.fill(qRgba(255, 0, 0, 128));
    QVERIFY(half.save(TestImage(QStringLiteral("half-red.png"))));

    QWidget parent;
    parent.resize(120, 80);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::white);
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    auto* button = new ImageButton(QStringLiteral("Trace"), &parent);
    button->setGeometry(10, 10, 64, 32);
    const QString path = TestImage(QStringLiteral("half-red.png"));
    button->SetImages(path, path, path, QString());
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    const QColor centre = button->grab().toImage().pixelColor(button->rect().center());
    QVERIFY2(qAbs(centre.red() - 255) <= 1 && qAbs(centre.green() - 127) <= 1 && qAbs(centre.blue() - 127) <= 1,
             qPrintable(centre.name()));
}

void SkinTest::buttonKeepsFirstBackground()
{
    // An image with transparent edges: only the middle is opaque red.
    QImage framed(16, 16, QImage::Format_ARGB32);
    framed.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            framed.setPixelColor(x, y, QColor(255, 0, 0));
    QVERIFY(framed.save(TestImage(QStringLiteral("framed.png"))));

    QWidget parent;
    parent.resize(200, 100);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(0, 128, 0));
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    auto* button = new ImageButton(QStringLiteral("Trace"), &parent);
    button->setGeometry(20, 20, 64, 64);
    const QString path = TestImage(QStringLiteral("framed.png"));
    button->SetImages(path, path, path, QString());
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    QImage shot = button->grab().toImage();
    QCOMPARE(shot.pixelColor(2, 2), QColor(0, 128, 0));
    QCOMPARE(shot.pixelColor(32, 32), QColor(255, 0, 0));

    pal.setColor(QPalette::Window, QColor(0, 0, 200));
    parent.setPalette(pal);
    shot = button->grab().toImage();
    QCOMPARE(shot.pixelColor(2, 2), QColor(0, 128, 0));
    QCOMPARE(parent.grab().toImage().pixelColor(5, 5), QColor(0, 0, 200));
}

void SkinTest::buttonCaption()
{
    // Red caption on a white button; the text wraps to two lines in 60 px, and the button is one
    // and a half lines tall, so the second line would be cut: it is left out.
    QWidget parent;
    parent.resize(200, 200);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::white);
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    auto* button = new ImageButton(QStringLiteral("Acceptance Filter"), &parent);
    const QFontMetrics metrics(button->font());
    const int lineHeight = metrics.height();
    const int wrapWidth = qMax(metrics.horizontalAdvance(QStringLiteral("Acceptance")),
                               metrics.horizontalAdvance(QStringLiteral("Filter"))) +
                          4;
    QVERIFY(wrapWidth < metrics.horizontalAdvance(button->text()));
    button->setGeometry(10, 10, wrapWidth, lineHeight * 3 / 2);
    button->SetCaptionColour(QColor(255, 0, 0));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    const auto redRows = [&] {
        const QImage shot = button->grab().toImage();
        QList<int> rows;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 120 && c.blue() < 120) {
                    rows << y;
                    break;
                }
            }
        return rows;
    };
    QVERIFY(redRows().isEmpty());

    button->SetDrawCaption(true);
    const QList<int> rows = redRows();
    QVERIFY(!rows.isEmpty());
    // The block of two lines starts (height - 2 lines) / 2 above the top, so the first line ends a
    // quarter line above the bottom; the cut second line would have put ink below that.
    const int firstLineBottom = (button->height() - 2 * lineHeight) / 2 + lineHeight;
    QVERIFY2(rows.last() < firstLineBottom, qPrintable(QString::number(rows.last())));
}

void SkinTest::buttonAccessibility()
{
    QWidget parent;
    auto* button = new ImageButton(&parent);
    button->SetCaption(QStringLiteral("Acceptance Filter"));
    button->setGeometry(0, 0, 80, 30);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    QCOMPARE(button->accessibleName(), QStringLiteral("Acceptance Filter"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Acceptance Filter"));

    button->SetCaption(QStringLiteral("Trace"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Trace"));

    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(clicks.count(), 1);
}

QTEST_MAIN(SkinTest)
#include "SkinTest.moc"

#pragma once
// The skinned frame of the main window: a frameless top-level window that paints its own caption
// band, borders and close button from the skin images, draws the title centred in the band, paints
// the client area white and does its own hit testing for moving and closing. Lives on the GUI thread.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QAction;
class QMenu;

class SkinnedWindow : public QWidget
{
    Q_OBJECT
public:
    // What a window position falls on. Outside is any point beyond the window's rectangle.
    enum class FrameHit
    {
        kClient,
        kCaption,
        kClose,
        kBorder,
        kOutside
    };

    explicit SkinnedWindow(QWidget* parent = nullptr);

    // Pure geometry: answers from the frame widths and the close rectangle only.
    FrameHit HitTest(QPoint windowPos) const;

    // The title drawn in the caption band; the main window copies its window title here.
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);

    // Window coordinates (origin at the window's top-left corner), empty when there is nothing there.
    QRect CloseRect() const { return m_closeRect; }
    QRect TitleRect() const { return m_titleRect; }
    QFont TitleFont() const;
    bool IsCloseHovered() const { return m_closeHover; }

    // The desktop offers no window menu for a frameless window, so the caption has its own: Move,
    // Minimize and Close (Alt+F4, which works anywhere in the window); a window appends its own
    // items. A right click on the caption band or Alt+Space opens it.
    QMenu* CaptionMenu() const { return m_captionMenu; }
    QAction* MoveAction() const { return m_moveAction; }
    QAction* MinimizeAction() const { return m_minimizeAction; }
    QAction* CloseAction() const { return m_closeAction; }
    void ShowCaptionMenu(QPoint globalPos);

    // Moving from the keyboard, as Move starts it: the arrow keys move the window (Ctrl for single
    // pixels), Enter leaves it there, Esc puts it back where it was; a click also ends the move.
    void BeginKeyboardMove();
    void EndKeyboardMove(bool keepPosition);
    bool IsKeyboardMoving() const { return m_keyboardMove; }
    static constexpr int kKeyboardMoveStep = 8;

signals:
    // A right click on the caption band, at this global position; the caption menu opens there.
    void captionMenuRequested(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateCaptionMenu();
    void LoadImages();
    void UpdateFrameGeometry();
    void SetCloseHover(bool hover);
    void PaintFrame(QPainter& painter) const;

    QString m_caption = QStringLiteral("Dialog");
    int m_frameLeft = 4;
    int m_captionHeight = 32;
    int m_frameRight = 4;
    int m_frameBottom = 4;
    QRect m_titleRect;
    QRect m_closeRect;
    bool m_closeHover = false;
    QImage m_backgroundImage;
    QImage m_closeImage;

    QMenu* m_captionMenu = nullptr;
    QAction* m_moveAction = nullptr;
    QAction* m_minimizeAction = nullptr;
    QAction* m_closeAction = nullptr;
    bool m_keyboardMove = false;
    QPoint m_moveStartPoint;

    // Manual move, for platforms that cannot move a window on the application's behalf.
    bool m_dragging = false;
    QPoint m_dragOffsetPoint;
};

#include "controls/SkinnedWindow.h"

#include "controls/QtAppPaths.h"
#include "controls/QtImageUtil.h"
#include "controls/QtMessageBox.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

static const QColor kClientColour(255, 255, 255);
static const QColor kFallbackCaptionColour(255, 255, 0);
static const QColor kTitleColour(0, 0, 0);

SkinnedWindow::SkinnedWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setContentsMargins(m_frameLeft, m_captionHeight, m_frameRight, m_frameBottom);
    // Children that leave their background transparent show the white client area.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kClientColour);
    setPalette(pal);
    // Hover over the close button needs moves without a button held.
    setMouseTracking(true);
    CreateCaptionMenu();
    LoadImages();
    UpdateFrameGeometry();
}

void SkinnedWindow::CreateCaptionMenu()
{
    m_captionMenu = new QMenu(this);
    m_captionMenu->setAccessibleName(QStringLiteral("Window"));
    m_moveAction = m_captionMenu->addAction(QStringLiteral("&Move"), this, &SkinnedWindow::BeginKeyboardMove);
    m_minimizeAction = m_captionMenu->addAction(QStringLiteral("Mi&nimize"), this, &QWidget::showMinimized);
    m_captionMenu->addSeparator();
    m_closeAction = m_captionMenu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    m_closeAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // Added to the window as well, so the shortcuts work while the menu is closed, even with the
    // skin images missing and no close button drawn.
    addAction(m_closeAction);
    auto* openMenu = new QAction(QStringLiteral("Window menu"), this);
    openMenu->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
    connect(openMenu, &QAction::triggered, this,
            [this] { ShowCaptionMenu(mapToGlobal(QPoint(m_frameLeft, m_captionHeight))); });
    addAction(openMenu);
    connect(this, &SkinnedWindow::captionMenuRequested, this, &SkinnedWindow::ShowCaptionMenu);
}

void SkinnedWindow::ShowCaptionMenu(QPoint globalPos)
{
    m_captionMenu->popup(globalPos);
    // As a desktop's own window menu does: the first item that can be chosen is current and the menu
    // has the focus, so a screen reader speaks that item at once and the arrow keys start from it.
    const QList<QAction*> actions = m_captionMenu->actions();
    const auto first = std::find_if(actions.cbegin(), actions.cend(), [](const QAction* action) {
        return !action->isSeparator() && action->isEnabled() && action->isVisible();
    });
    if (first == actions.cend())
        return;
    m_captionMenu->setActiveAction(*first);
    m_captionMenu->setFocus(Qt::PopupFocusReason);
    // While a screen reader is connected, the menu reports its new current item itself; otherwise the
    // focus event goes to whoever else listens (UI automation), so it is sent exactly once either way.
    if (!QAccessible::isActive()) {
        QAccessibleEvent focus(m_captionMenu, QAccessible::Focus);
        focus.setChild(static_cast<int>(first - actions.cbegin()));
        QAccessible::updateAccessibility(&focus);
    }
}

void SkinnedWindow::BeginKeyboardMove()
{
    if (m_keyboardMove)
        return;
    m_keyboardMove = true;
    m_moveStartPoint = pos();
    // Every key goes to the window while it moves, whichever control has the focus; so does a
    // click, which ends the move, wherever it lands.
    grabKeyboard();
    grabMouse();
}

void SkinnedWindow::EndKeyboardMove(bool keepPosition)
{
    if (!m_keyboardMove)
        return;
    m_keyboardMove = false;
    releaseKeyboard();
    releaseMouse();
    if (!keepPosition)
        move(m_moveStartPoint);
}

void SkinnedWindow::keyPressEvent(QKeyEvent* event)
{
    if (!m_keyboardMove) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int step = (event->modifiers() & Qt::ControlModifier) ? 1 : kKeyboardMoveStep;
    switch (event->key()) {
    case Qt::Key_Left:
        move(pos() + QPoint(-step, 0));
        break;
    case Qt::Key_Right:
        move(pos() + QPoint(step, 0));
        break;
    case Qt::Key_Up:
        move(pos() + QPoint(0, -step));
        break;
    case Qt::Key_Down:
        move(pos() + QPoint(0, step));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EndKeyboardMove(true);
        break;
    case Qt::Key_Escape:
        EndKeyboardMove(false);
        break;
    default:
        break;
    }
    // Nothing typed while moving reaches a control.
    event->accept();
}

void SkinnedWindow::LoadImages()
{
    // Close first, then the background: with the folder missing the user sees the messages in this order.
    const QString closePath = ImagePath(QStringLiteral("close.png"));
    m_closeImage = LoadSkinImage(closePath);
    if (m_closeImage.isNull())
        ShowMessageBox(this, closePath);
    const QString backgroundPath = ImagePath(QStringLiteral("BkDlg.png"));
    m_backgroundImage = LoadSkinImage(backgroundPath);
    if (m_backgroundImage.isNull())
        ShowMessageBox(this, backgroundPath);
}

QFont SkinnedWindow::TitleFont() const
{
    // The title is the frame's, not the client's: the application's font, whatever font the
    // window's controls are given.
    return QApplication::font(this);
}

void SkinnedWindow::SetCaption(const QString& caption)
{
    m_caption = caption;
    UpdateFrameGeometry();
    update(0, 0, width(), m_captionHeight);
}

void SkinnedWindow::UpdateFrameGeometry()
{
    const int cx = width();
    // Halves are taken separately, each rounded towards zero, so an odd image sits one pixel high.
    if (m_closeImage.isNull()) {
        m_closeRect = QRect();
    } else {
        const QSize size = m_closeImage.deviceIndependentSize().toSize();
        m_closeRect = QRect(cx - m_frameRight - size.width(), m_captionHeight / 2 - size.height() / 2, size.width(),
                            size.height());
    }
    const QFontMetrics metrics(TitleFont());
    const int textWidth = metrics.horizontalAdvance(m_caption);
    const int textHeight = textWidth > 0 ? metrics.height() : 0;
    m_titleRect = QRect(cx / 2 - textWidth / 2, m_captionHeight / 2 - textHeight / 2, textWidth, textHeight);
}

SkinnedWindow::FrameHit SkinnedWindow::HitTest(QPoint windowPos) const
{
    if (!rect().contains(windowPos))
        return FrameHit::kOutside;
    if (!m_closeRect.isEmpty() && m_closeRect.contains(windowPos))
        return FrameHit::kClose;
    if (windowPos.y() < m_captionHeight)
        return FrameHit::kCaption;
    if (contentsRect().contains(windowPos))
        return FrameHit::kClient;
    return FrameHit::kBorder;
}

void SkinnedWindow::PaintFrame(QPainter& painter) const
{
    // The pattern is anchored at the window's top-left corner, so the band and the borders line up.
    const QBrush brush = m_backgroundImage.isNull() ? QBrush(kFallbackCaptionColour) : QBrush(m_backgroundImage);
    painter.setBrushOrigin(0, 0);
    const int cx = width();
    const int cy = height();

    painter.fillRect(QRect(0, 0, cx, m_captionHeight), brush);
    if (!m_closeRect.isEmpty()) {
        if (m_closeHover) {
            // Raised 1 px edge just outside the image, so an opaque image does not hide it.
            const QRect edge = m_closeRect.adjusted(-1, -1, 0, 0);
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(edge.topLeft(), edge.topRight());
            painter.drawLine(edge.topLeft(), edge.bottomLeft());
            painter.setPen(palette().color(QPalette::Shadow));
            painter.drawLine(edge.bottomLeft() + QPoint(0, 1), edge.bottomRight() + QPoint(1, 1));
            painter.drawLine(edge.topRight() + QPoint(1, 0), edge.bottomRight() + QPoint(1, 1));
        }
        painter.drawImage(m_closeRect.topLeft(), m_closeImage);
    }
    if (!m_titleRect.isEmpty()) {
        painter.setPen(kTitleColour);
        painter.setFont(TitleFont());
        painter.drawText(m_titleRect, Qt::AlignCenter | Qt::TextSingleLine, m_caption);
    }

    painter.fillRect(QRect(0, m_captionHeight, m_frameLeft, cy - m_captionHeight), brush);
    painter.fillRect(QRect(cx - m_frameRight, m_captionHeight, m_frameRight, cy - m_captionHeight), brush);
    painter.fillRect(QRect(m_frameLeft, cy - m_frameBottom, cx - m_frameLeft - m_frameRight, m_frameBottom), brush);
}

void SkinnedWindow::paintEvent(QPaintEvent* /*event*/)
{
    // The backing store already buffers the window off screen, so the frame never flickers.
    QPainter painter(this);
    painter.fillRect(contentsRect(), kClientColour);
    PaintFrame(painter);
}

void SkinnedWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateFrameGeometry();
}

void SkinnedWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        EndKeyboardMove(true);
    if (event->type() == QEvent::FontChange) {
        UpdateFrameGeometry();
        update();
    }
}

void SkinnedWindow::SetCloseHover(bool hover)
{
    if (hover == m_closeHover)
        return;
    m_closeHover = hover;
    setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update(m_closeRect.adjusted(-1, -1, 1, 1));
}

void SkinnedWindow::mousePressEvent(QMouseEvent* event)
{
    EndKeyboardMove(true);
    const QPoint pos = event->position().toPoint();
    const FrameHit hit = HitTest(pos);
    if (event->button() == Qt::RightButton && (hit == FrameHit::kCaption || hit == FrameHit::kClose)) {
        emit captionMenuRequested(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (hit == FrameHit::kClose) {
        event->accept();
        close();
        return;
    }
    if (hit == FrameHit::kCaption) {
        event->accept();
        // The window manager moves the window best (snapping, other screens); not every platform can.
        if (QWindow* window = windowHandle(); window && window->startSystemMove())
            return;
        m_dragging = true;
        m_dragOffsetPoint = event->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        if (event->buttons() & Qt::LeftButton) {
            move(event->globalPosition().toPoint() - m_dragOffsetPoint);
            event->accept();
            return;
        }
        m_dragging = false;
    }
    SetCloseHover(HitTest(event->position().toPoint()) == FrameHit::kClose);
    QWidget::mouseMoveEvent(event);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SkinnedWindow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    SetCloseHover(false);
}

#include "controls/SkinnedWindow.h"

#include "controls/QtAppPaths.h"
#include "controls/QtImageUtil.h"
#include "controls/QtMessageBox.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

static const QColor kClientColour(255, 255, 255);
static const QColor kFallbackCaptionColour(255, 255, 0);
static const QColor kTitleColour(0, 0, 0);

SkinnedWindow::SkinnedWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setContentsMargins(m_nFrameLeft, m_nCaptionHeight, m_nFrameRight, m_nFrameBottom);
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
    m_pCaptionMenu = new QMenu(this);
    m_pCaptionMenu->setAccessibleName(QStringLiteral("Window"));
    m_pMoveAction = m_pCaptionMenu->addAction(QStringLiteral("&Move"), this, &SkinnedWindow::BeginKeyboardMove);
    m_pMinimizeAction = m_pCaptionMenu->addAction(QStringLiteral("Mi&nimize"), this, &QWidget::showMinimized);
    m_pCaptionMenu->addSeparator();
    m_pCloseAction = m_pCaptionMenu->addAction(QStringLiteral("&Close"), this, &QWidget::close);
    m_pCloseAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    // Added to the window as well, so the shortcuts work while the menu is closed, even with the
    // skin images missing and no close button drawn.
    addAction(m_pCloseAction);
    auto* openMenu = new QAction(QStringLiteral("Window menu"), this);
    openMenu->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Space));
    connect(openMenu, &QAction::triggered, this,
            [this] { ShowCaptionMenu(mapToGlobal(QPoint(m_nFrameLeft, m_nCaptionHeight))); });
    addAction(openMenu);
    connect(this, &SkinnedWindow::captionMenuRequested, this, &SkinnedWindow::ShowCaptionMenu);
}

void SkinnedWindow::ShowCaptionMenu(QPoint globalPos)
{
    m_pCaptionMenu->popup(globalPos);
}

void SkinnedWindow::BeginKeyboardMove()
{
    if (m_bKeyboardMove)
        return;
    m_bKeyboardMove = true;
    m_ptMoveStart = pos();
    // Every key goes to the window while it moves, whichever control has the focus; so does a
    // click, which ends the move, wherever it lands.
    grabKeyboard();
    grabMouse();
}

void SkinnedWindow::EndKeyboardMove(bool keepPosition)
{
    if (!m_bKeyboardMove)
        return;
    m_bKeyboardMove = false;
    releaseKeyboard();
    releaseMouse();
    if (!keepPosition)
        move(m_ptMoveStart);
}

void SkinnedWindow::keyPressEvent(QKeyEvent* event)
{
    if (!m_bKeyboardMove) {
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
    m_imgClose = LoadSkinImage(closePath);
    if (m_imgClose.isNull())
        ShowMessageBox(this, closePath);
    const QString backgroundPath = ImagePath(QStringLiteral("BkDlg.png"));
    m_imgBackground = LoadSkinImage(backgroundPath);
    if (m_imgBackground.isNull())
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
    m_strCaption = caption;
    UpdateFrameGeometry();
    update(0, 0, width(), m_nCaptionHeight);
}

void SkinnedWindow::UpdateFrameGeometry()
{
    const int cx = width();
    // Halves are taken separately, each rounded towards zero, so an odd image sits one pixel high.
    if (m_imgClose.isNull()) {
        m_rcClose = QRect();
    } else {
        const QSize size = m_imgClose.deviceIndependentSize().toSize();
        m_rcClose = QRect(cx - m_nFrameRight - size.width(), m_nCaptionHeight / 2 - size.height() / 2, size.width(),
                          size.height());
    }
    const QFontMetrics metrics(TitleFont());
    const int textWidth = metrics.horizontalAdvance(m_strCaption);
    const int textHeight = textWidth > 0 ? metrics.height() : 0;
    m_rcTitle = QRect(cx / 2 - textWidth / 2, m_nCaptionHeight / 2 - textHeight / 2, textWidth, textHeight);
}

SkinnedWindow::FrameHit SkinnedWindow::HitTest(QPoint windowPos) const
{
    if (!rect().contains(windowPos))
        return FrameHit::Outside;
    if (!m_rcClose.isEmpty() && m_rcClose.contains(windowPos))
        return FrameHit::Close;
    if (windowPos.y() < m_nCaptionHeight)
        return FrameHit::Caption;
    if (contentsRect().contains(windowPos))
        return FrameHit::Client;
    return FrameHit::Border;
}

void SkinnedWindow::PaintFrame(QPainter& painter) const
{
    // The pattern is anchored at the window's top-left corner, so the band and the borders line up.
    const QBrush brush = m_imgBackground.isNull() ? QBrush(kFallbackCaptionColour) : QBrush(m_imgBackground);
    painter.setBrushOrigin(0, 0);
    const int cx = width();
    const int cy = height();

    painter.fillRect(QRect(0, 0, cx, m_nCaptionHeight), brush);
    if (!m_rcClose.isEmpty()) {
        if (m_bCloseHover) {
            // Raised 1 px edge just outside the image, so an opaque image does not hide it.
            const QRect edge = m_rcClose.adjusted(-1, -1, 0, 0);
            painter.setPen(palette().color(QPalette::Light));
            painter.drawLine(edge.topLeft(), edge.topRight());
            painter.drawLine(edge.topLeft(), edge.bottomLeft());
            painter.setPen(palette().color(QPalette::Shadow));
            painter.drawLine(edge.bottomLeft() + QPoint(0, 1), edge.bottomRight() + QPoint(1, 1));
            painter.drawLine(edge.topRight() + QPoint(1, 0), edge.bottomRight() + QPoint(1, 1));
        }
        painter.drawImage(m_rcClose.topLeft(), m_imgClose);
    }
    if (!m_rcTitle.isEmpty()) {
        painter.setPen(kTitleColour);
        painter.setFont(TitleFont());
        painter.drawText(m_rcTitle, Qt::AlignCenter | Qt::TextSingleLine, m_strCaption);
    }

    painter.fillRect(QRect(0, m_nCaptionHeight, m_nFrameLeft, cy - m_nCaptionHeight), brush);
    painter.fillRect(QRect(cx - m_nFrameRight, m_nCaptionHeight, m_nFrameRight, cy - m_nCaptionHeight), brush);
    painter.fillRect(QRect(m_nFrameLeft, cy - m_nFrameBottom, cx - m_nFrameLeft - m_nFrameRight, m_nFrameBottom),
                     brush);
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
    if (hover == m_bCloseHover)
        return;
    m_bCloseHover = hover;
    setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update(m_rcClose.adjusted(-1, -1, 1, 1));
}

void SkinnedWindow::mousePressEvent(QMouseEvent* event)
{
    EndKeyboardMove(true);
    const QPoint pos = event->position().toPoint();
    const FrameHit hit = HitTest(pos);
    if (event->button() == Qt::RightButton && (hit == FrameHit::Caption || hit == FrameHit::Close)) {
        emit captionMenuRequested(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (hit == FrameHit::Close) {
        event->accept();
        close();
        return;
    }
    if (hit == FrameHit::Caption) {
        event->accept();
        // The window manager moves the window best (snapping, other screens); not every platform can.
        if (QWindow* window = windowHandle(); window && window->startSystemMove())
            return;
        m_bDragging = true;
        m_ptDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SkinnedWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) {
        if (event->buttons() & Qt::LeftButton) {
            move(event->globalPosition().toPoint() - m_ptDragOffset);
            event->accept();
            return;
        }
        m_bDragging = false;
    }
    SetCloseHover(HitTest(event->position().toPoint()) == FrameHit::Close);
    QWidget::mouseMoveEvent(event);
}

void SkinnedWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_bDragging) {
        m_bDragging = false;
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

#include "controls/ImageButton.h"

#include "controls/QtImageUtil.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

ImageButton::ImageButton(QWidget* parent) : QAbstractButton(parent)
{
    // The snapshot covers the whole button, so nothing below needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

ImageButton::ImageButton(const QString& caption, QWidget* parent) : ImageButton(parent)
{
    SetCaption(caption);
}

void ImageButton::SetImages(const QString& normal, const QString& hover, const QString& pressed,
                            const QString& disabled)
{
    m_images[kNormal] = LoadSkinImage(normal);
    m_images[kHover] = LoadSkinImage(hover);
    m_images[kPressed] = LoadSkinImage(pressed);
    m_images[kDisabled] = LoadSkinImage(disabled);
    m_imagesSet = true;
    update();
}

void ImageButton::SetCaption(const QString& caption)
{
    setText(caption);
    setAccessibleName(caption);
}

void ImageButton::SetDrawCaption(bool draw)
{
    m_drawCaption = draw;
    update();
}

void ImageButton::SetCaptionColour(const QColor& colour)
{
    m_clrCaption = colour;
    update();
}

QSize ImageButton::sizeHint() const
{
    if (!m_images[kNormal].isNull())
        return m_images[kNormal].deviceIndependentSize().toSize();
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()), metrics.height()) + QSize(16, 8);
}

void ImageButton::SetHover(bool hover)
{
    if (hover == m_hover)
        return;
    m_hover = hover;
    update();
}

void ImageButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // A drag that started elsewhere does not light the button up.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
        SetHover(true);
}

void ImageButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    SetHover(false);
}

void ImageButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    // While pressed the button keeps the mouse, so moves outside it still arrive here.
    const bool inside = rect().contains(event->position().toPoint());
    if (!inside)
        SetHover(false);
    else if (!(event->buttons() & Qt::LeftButton))
        SetHover(true);
}

void ImageButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    SetHover(false);
}

void ImageButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // A snapshot of another size would leave part of the button unpainted.
    if (!m_backgroundPixmap.isNull() && m_backgroundPixmap.deviceIndependentSize().toSize() != size())
        m_snapshotPending = true;
}

void ImageButton::TakeBackgroundSnapshot()
{
    m_snapshotPending = false;
    const qreal ratio = devicePixelRatioF();
    QPixmap snapshot(size() * ratio);
    snapshot.setDevicePixelRatio(ratio);
    QWidget* parent = parentWidget();
    snapshot.fill(parent ? parent->palette().color(parent->backgroundRole()) : palette().color(backgroundRole()));
    // Only the parent itself: rendering its children would paint this button into its own background.
    if (parent)
        parent->render(&snapshot, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    m_backgroundPixmap = snapshot;
}

const QImage* ImageButton::StateImage() const
{
    const auto loaded = [this](ImageSlot slot) { return m_images[slot].isNull() ? nullptr : &m_images[slot]; };
    if (!isEnabled())
        return loaded(kDisabled) ? loaded(kDisabled) : loaded(kNormal);
    if (!m_imagesSet)
        return nullptr;
    if (!m_hover)
        return loaded(kNormal);
    return m_pressed ? loaded(kPressed) : loaded(kHover);
}

void ImageButton::paintEvent(QPaintEvent* /*event*/)
{
    m_pressed = isDown();
    if (m_snapshotPending)
        TakeBackgroundSnapshot();

    QPainter painter(this);
    painter.drawPixmap(0, 0, m_backgroundPixmap);
    if (const QImage* image = StateImage()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), *image);
    }
    if (m_drawCaption)
        PaintCaption(painter);
}

void ImageButton::PaintCaption(QPainter& painter) const
{
    // Wrapped at word boundaries within the button's width, the block centred both ways; like an
    // edit control, a last line that would be cut at the bottom is left out.
    const int cx = width();
    const int cy = height();
    QTextLayout layout(text(), font(), this);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    qreal textHeight = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(cx);
        line.setPosition(QPointF(0, textHeight));
        textHeight += line.height();
    }
    layout.endLayout();

    const int top = (cy - qCeil(textHeight)) / 2;
    painter.setPen(m_clrCaption);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (top + line.y() + line.height() > cy)
            break;
        line.draw(&painter, QPointF(0, top));
    }
}

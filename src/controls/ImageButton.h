#pragma once
// An image button: shows one of four images by state (disabled, normal, hover, pressed), stretched
// over the background its parent showed when the button was first drawn, and can draw its caption
// over the image. Qt's button accessibility names it by its caption and lets it be pressed. Lives on
// the GUI thread.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPixmap>

#include <array>

class ImageButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ImageButton(QWidget* parent = nullptr);
    explicit ImageButton(const QString& caption, QWidget* parent = nullptr);

    // Four file paths; a path that is empty or cannot be loaded leaves its slot empty, silently.
    void SetImages(const QString& normal, const QString& hover, const QString& pressed, const QString& disabled);

    // Sets the text and the accessible name together, so screen readers follow the caption.
    void SetCaption(const QString& caption);

    bool DrawCaption() const { return m_drawCaption; }
    void SetDrawCaption(bool draw);
    QColor CaptionColour() const { return m_clrCaption; }
    void SetCaptionColour(const QColor& colour);

    bool IsHovered() const { return m_hover; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum ImageSlot
    {
        kDisabled = 0,
        kNormal,
        kHover,
        kPressed,
        kSlotCount
    };

    void SetHover(bool hover);
    void TakeBackgroundSnapshot();
    const QImage* StateImage() const;
    void PaintCaption(QPainter& painter) const;

    std::array<QImage, kSlotCount> m_images;
    bool m_imagesSet = false;
    bool m_drawCaption = false;
    QColor m_clrCaption{0, 0, 0};
    bool m_hover = false;
    bool m_pressed = false;
    QPixmap m_backgroundPixmap;
    bool m_snapshotPending = true;
};

#include "controls/SpinButtons.h"

#include "command/NumberText.h"

#include <QLineEdit>
#include <QToolButton>

SpinButtons::SpinButtons(QWidget* parent) : QWidget(parent)
{
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
}

void SpinButtons::SetRange(int min, int max)
{
    m_min = min;
    m_max = max;
}

void SpinButtons::Step(int delta)
{
    if (!m_buddy || !isEnabled())
        return;
    const int value = static_cast<int>(DecValue(m_buddy->text().toStdWString()));
    const int next = std::clamp(value + delta, m_min, m_max);
    m_buddy->setText(QString::number(next));
    emit stepped();
}

void SpinButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

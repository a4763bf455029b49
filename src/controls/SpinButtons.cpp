#include "controls/SpinButtons.h"

#include "command/NumberText.h"

#include <QLineEdit>
#include <QToolButton>

SpinButtons::SpinButtons(QWidget* parent) : QWidget(parent)
{
    m_pUp = new QToolButton(this);
    m_pDown = new QToolButton(this);
    m_pUp->setArrowType(Qt::UpArrow);
    m_pDown->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_pUp, m_pDown}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_pUp, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_pDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void SpinButtons::SetRange(int min, int max)
{
    m_nMin = min;
    m_nMax = max;
}

void SpinButtons::Step(int delta)
{
    if (!m_pBuddy || !isEnabled())
        return;
    const int value = static_cast<int>(DecValue(m_pBuddy->text().toStdWString()));
    const int next = std::clamp(value + delta, m_nMin, m_nMax);
    m_pBuddy->setText(QString::number(next));
    emit stepped();
}

void SpinButtons::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int half = height() / 2;
    m_pUp->setGeometry(0, 0, width(), half);
    m_pDown->setGeometry(0, half, width(), height() - half);
}

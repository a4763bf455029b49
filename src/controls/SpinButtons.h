#pragma once
// A pair of up/down arrow buttons bound to a numeric field (the buddy), counting in decimal within
// a range. A step reads the buddy's value, moves it by one inside the range, writes it back and
// then reports the step. GUI thread only.

#include <QWidget>

class QLineEdit;
class QToolButton;

class SpinButtons : public QWidget
{
    Q_OBJECT
public:
    explicit SpinButtons(QWidget* parent = nullptr);

    void SetBuddy(QLineEdit* buddy) { m_buddy = buddy; }
    void SetRange(int min, int max);
    // Moves the buddy's value by `delta` (+1 up, -1 down) within the range.
    void Step(int delta);
    QToolButton* UpButton() const { return m_up; }
    QToolButton* DownButton() const { return m_down; }

signals:
    void stepped();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLineEdit* m_buddy = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    int m_min = 0;
    int m_max = 100;
};

#pragma once
// The Operation cells' delegate: on a command row it draws a push button captioned "Delete" inside
// the cell (10 pixels in from the left and right, 1 from the top and bottom), pushed in while the
// mouse button that pressed it is down. A press asks for the row's removal (the grid asks the page
// whether the row may go); the release only lets the button up again. The input row's Operation
// cell stays plain. It knows no grid: it signals, and the grid that owns it listens.
//
// Lives on the GUI thread, owned by the grid.

#include <QStyledItemDelegate>

class DeleteButtonDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kInsetX = 10;
    static constexpr int kInsetY = 1;

    explicit DeleteButtonDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QString Caption() const { return m_caption; }
    // The table row whose button is shown pressed, or -1.
    int PressedRow() const { return m_pressedRow; }

    // Mouse button pressed over the button of `row`: shown pressed, then its removal asked for.
    void ClickDown(int row);
    // Mouse button released: the button comes up again.
    void Click();
    // The pressed cell is gone (its row was removed); nothing is pressed any more.
    void Forget() { m_pressedRow = -1; }

signals:
    // The button of `row` changed between pressed and up: its cell needs drawing again.
    void buttonChanged(int row);
    // The button of `row` was pressed: the row should go, if the page agrees. Emitted synchronously.
    void deleteRequested(int row);

private:
    QString m_caption;
    int m_pressedRow = -1;
};

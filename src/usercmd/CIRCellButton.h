#pragma once
// The Operation cells' delegate: on a command row it draws a push button captioned "Delete" inside
// the cell (10 pixels in from the left and right, 1 from the top and bottom), pushed in while the
// mouse button that pressed it is down. A press asks the page whether the row may go and removes it
// if so; the release only lets the button up again. The input row's Operation cell stays plain.
//
// Lives on the GUI thread, owned by the grid.

#include <QStyledItemDelegate>

class CKestrelCtrl;

class CIRCellButton : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kInsetX = 10;
    static constexpr int kInsetY = 1;

    explicit CIRCellButton(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QString Caption() const { return m_strCaption; }
    // The table row whose button is shown pressed, or -1.
    int PressedRow() const { return m_nPressedRow; }

    // Mouse button pressed over the button of `row`: shown pressed, then the page's delete query, and
    // the row removed when the page agrees.
    void ClickDown(CKestrelCtrl& grid, int row);
    // Mouse button released: the button comes up again.
    void Click(CKestrelCtrl& grid);
    // The pressed cell is gone (its row was removed); nothing is pressed any more.
    void Forget() { m_nPressedRow = -1; }

private:
    QString m_strCaption;
    int m_nPressedRow = -1;
};

#pragma once
// The in-place editor of a Content cell: a frameless line edit over the cell. It takes any text (a
// command line has letters besides the hex digits); the grid checks nothing, the run does. Losing the
// focus, Enter and Tab end the edit and hand the text to the grid; Esc ends it and leaves the cell as
// it was (the cell's delegate does both).
//
// Lives on the GUI thread, as a child of the grid's viewport, for the length of one edit.

#include <QLineEdit>

class InPlaceHexEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit InPlaceHexEdit(QWidget* parent = nullptr);
};

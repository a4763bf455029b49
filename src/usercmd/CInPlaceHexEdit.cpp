/*
 * Sets up a frameless, left-aligned line edit that sits inside a grid cell, with its accessible
 * name.
 */
#include "CInPlaceHexEdit.h"

#include "controls/CPageBuilder.h"

CInPlaceHexEdit::CInPlaceHexEdit(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("InPlaceEdit"));
    setAccessibleName(QStringLiteral("Content"));
    setFrame(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    CPageBuilder::NameEditMenu(this);
}

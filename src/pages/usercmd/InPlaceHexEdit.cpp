/*
 * Configures a plain line edit for use inside a cell; no input is filtered or validated here.
 */
#include "pages/usercmd/InPlaceHexEdit.h"

#include "controls/PageBuilder.h"

InPlaceHexEdit::InPlaceHexEdit(QWidget* parent) : QLineEdit(parent)
{
    setObjectName(QStringLiteral("InPlaceEdit"));
    setAccessibleName(QStringLiteral("Content"));
    setFrame(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    PageBuilder::NameEditMenu(this);
}

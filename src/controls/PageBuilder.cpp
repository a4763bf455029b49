#include "controls/PageBuilder.h"

#include "controls/ComboBoxAccessible.h"
#include "controls/MaskedField.h"
#include "controls/QtDialogUnits.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {

// A wheel turned over a list the user is not working in scrolls past it: it must not change the
// command, the bit rate or the port on its way. The event goes on to the parent instead.
class WheelNeedsFocus : public QObject
{
public:
    explicit WheelNeedsFocus(QComboBox* combo) : QObject(combo), m_combo(combo) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_combo && event->type() == QEvent::Wheel && !m_combo->hasFocus()) {
            event->ignore();
            return true;
        }
        return false;
    }

private:
    QComboBox* m_combo;
};

// Gives every item of a drop-down's popup one height, whatever the font and the style would give it.
class FixedItemHeight : public QStyledItemDelegate
{
public:
    FixedItemHeight(int height, QObject* parent) : QStyledItemDelegate(parent), m_height(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

// Whole pixels a text takes in a font: fractional advances round up, so the last glyph is never cut.
int TextWidth(const QFont& font, const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// What a button's style leaves for its caption inside `rect`.
int ButtonTextSpace(const QAbstractButton* button, const QRect& rect, QStyle::SubElement contents)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = rect;
    option.text = button->text();
    option.iconSize = button->iconSize();
    return button->style()->subElementRect(contents, &option, button).width();
}

} // namespace

PageBuilder::PageBuilder(QWidget* page, QPoint origin) : m_page(page), m_font(page->font()), m_origin(origin) {}

QRect PageBuilder::Rect(const QRect& dlu) const
{
    return DluRect(m_font, dlu.x(), dlu.y(), dlu.width(), dlu.height()).translated(m_origin);
}

QLabel* PageBuilder::Label(const char* text, const QRect& dlu, Qt::Alignment horizontal, QWidget* named) const
{
    auto* label = new QLabel(QString::fromLatin1(text), m_page);
    label->setAlignment(horizontal | Qt::AlignVCenter);
    if (named)
        label->setBuddy(named);
    const QRect r = Rect(dlu);
    const int space = r.width() - 2 * label->margin();
    label->setGeometry(Widened(r, TextWidth(label->font(), label->text()) - space, horizontal));
    return label;
}

QCheckBox* PageBuilder::Check(const char* caption, const QRect& dlu, const char* objectName) const
{
    auto* box = new QCheckBox(QString::fromLatin1(caption), m_page);
    box->setAccessibleName(box->text());
    if (objectName)
        box->setObjectName(QString::fromLatin1(objectName));
    const QRect r = Rect(dlu);
    const int space = ButtonTextSpace(box, r, QStyle::SE_CheckBoxContents);
    box->setGeometry(Widened(r, TextWidth(box->font(), box->text()) - space, Qt::AlignLeft));
    return box;
}

QPushButton* PageBuilder::Button(const char* caption, const QRect& dlu, const char* objectName) const
{
    auto* button = new QPushButton(QString::fromLatin1(caption), m_page);
    button->setAccessibleName(button->text());
    if (objectName)
        button->setObjectName(QString::fromLatin1(objectName));
    const QRect r = Rect(dlu);
    const int space = ButtonTextSpace(button, r, QStyle::SE_PushButtonContents);
    button->setGeometry(Widened(r, TextWidth(button->font(), button->text()) - space, Qt::AlignHCenter));
    return button;
}

QRect PageBuilder::Widened(QRect r, int missing, Qt::Alignment alignment)
{
    if (missing <= 0)
        return r;
    if (alignment & Qt::AlignRight)
        r.setLeft(r.left() - missing);
    else if (alignment & Qt::AlignHCenter)
        r.adjust(-missing / 2, 0, missing - missing / 2, 0);
    else
        r.setRight(r.right() + missing);
    return r;
}

void PageBuilder::FitItems(QComboBox* combo)
{
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, TextWidth(combo->font(), combo->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    // The style draws the item one pixel in from either side of the edit field.
    const int space =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() - 2;
    if (widest > space)
        combo->resize(combo->width() + widest - space, combo->height());
}

QComboBox* PageBuilder::Combo(const char* name, const QRect& dlu, int itemHeight) const
{
    ComboBoxAccessible::Install();
    auto* combo = new QComboBox(m_page);
    combo->setAccessibleName(QString::fromLatin1(name));
    combo->setObjectName(QString::fromLatin1(name));
    // A click or Tab gives it the focus; a wheel turned over it does not (and so does not turn it).
    combo->setFocusPolicy(Qt::StrongFocus);
    combo->installEventFilter(new WheelNeedsFocus(combo));
    // The combo box deletes the delegate it replaces and owns this one.
    if (itemHeight > 0)
        combo->setItemDelegate(new FixedItemHeight(itemHeight, combo));
    // Its popup list is a window of its own to a screen reader: it carries the list's name too.
    combo->view()->setAccessibleName(combo->accessibleName());
    QRect r = Rect(dlu);
    r.setHeight(std::max(r.height(), combo->sizeHint().height()));
    combo->setGeometry(r);
    return combo;
}

QLineEdit* PageBuilder::ReadOnlyEdit(const char* name, const QRect& dlu) const
{
    auto* edit = new QLineEdit(m_page);
    edit->setReadOnly(true);
    NameEditMenu(edit);
    edit->setAccessibleName(QString::fromLatin1(name));
    edit->setObjectName(QString::fromLatin1(name));
    return Place(edit, dlu);
}

MaskedLineEdit* PageBuilder::Field(MaskedField& field, const char* name, const QRect& dlu) const
{
    const QRect r = Rect(dlu);
    field.Init(m_page, r.x(), r.y(), r.width(), r.height());
    MaskedLineEdit* edit = field.Edit();
    edit->setAccessibleName(QString::fromLatin1(name));
    edit->setObjectName(QString::fromLatin1(name));
    if (m_fieldHandler)
        QObject::connect(edit, &MaskedLineEdit::editValidated, m_page,
                         [handler = m_fieldHandler](bool, MaskedField* owner) { handler(owner); });
    return edit;
}

void PageBuilder::NameEditMenu(QLineEdit* edit)
{
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit](const QPoint& pos) {
        QMenu* menu = edit->createStandardContextMenu();
        menu->setAccessibleName(edit->accessibleName());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(edit->mapToGlobal(pos));
    });
}

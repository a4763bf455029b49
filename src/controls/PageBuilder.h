#pragma once
// Creates a page's controls from its template in dialog units, the same way on every page: each
// control is a child of the page, placed by its dialog-unit rectangle (mapped with the page's font,
// shifted by the template's origin), named for screen readers and UI automation (accessible name,
// and the object name tests and automation find it by), and its usual signal wired. A short-lived
// helper of a page's constructor; GUI thread.
//
//   PageBuilder build(this);
//   build.SetFieldHandler([this](MaskedField* edit) { OnEditValidated(edit); });
//   build.Field(m_maskEdit, "Mask", {62, 27, 80, 14});
//   m_ext = build.Check("Ext", {37, 86, 30, 10}, this, &FilterPage::OnExt);

#include <QCheckBox>
#include <QFont>
#include <QPoint>
#include <QPushButton>
#include <QRect>

#include <functional>
#include <utility>

class MaskedField;
class MaskedLineEdit;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

class PageBuilder
{
public:
    // `origin`: where the template's (0, 0) lies on the page, in pixels.
    explicit PageBuilder(QWidget* page, QPoint origin = QPoint());

    // The pixels of a rectangle of the template.
    QRect Rect(const QRect& dlu) const;
    template <typename Widget> Widget* Place(Widget* widget, const QRect& dlu) const
    {
        widget->setGeometry(Rect(dlu));
        return widget;
    }

    // A caption is never cut: where the template's width cannot hold a label's, a check box's or a
    // button's caption in the page's font, the control is widened just enough, away from the side
    // its text is aligned to. With the font the template was drawn for nothing moves.

    // A label carries no names of its own: the control it names carries its text. Its text is
    // centred vertically. `named`: the control it names, linked to it (the buddy), so screen readers
    // and UI automation find the label of that control.
    QLabel* Label(const char* text, const QRect& dlu, Qt::Alignment horizontal = Qt::AlignLeft,
                  QWidget* named = nullptr) const;

    // Check boxes and push buttons are named by their caption; the object name only where given.
    QCheckBox* Check(const char* caption, const QRect& dlu, const char* objectName = nullptr) const;
    // ... and `slot` of `receiver` runs when its tick changes: by a click, the Space key or a screen
    // reader's Toggle alike (`clicked` would miss the last). Code that sets the tick itself and must
    // not run the slot again blocks the box's signals meanwhile.
    template <typename Receiver, typename Slot>
    QCheckBox* Check(const char* caption, const QRect& dlu, Receiver* receiver, Slot slot,
                     const char* objectName = nullptr) const
    {
        QCheckBox* box = Check(caption, dlu, objectName);
        QObject::connect(box, &QCheckBox::toggled, receiver, slot);
        return box;
    }
    QPushButton* Button(const char* caption, const QRect& dlu, const char* objectName = nullptr) const;
    template <typename Receiver, typename Slot>
    QPushButton* Button(const char* caption, const QRect& dlu, Receiver* receiver, Slot slot,
                        const char* objectName = nullptr) const
    {
        QPushButton* button = Button(caption, dlu, objectName);
        QObject::connect(button, &QPushButton::clicked, receiver, slot);
        return button;
    }

    // Lists and edits are named after the label beside them (or, without one, after what they hold):
    // `name` is both their accessible and their object name. A list reports that name to screen
    // readers, not its current item (ComboBoxAccessible).
    // The list is at least as tall as its style needs, whatever height the template gives it. The
    // wheel changes its item only while it has the focus. `itemHeight`: the pixels of each item of
    // its popup; 0 leaves them to the style.
    QComboBox* Combo(const char* name, const QRect& dlu, int itemHeight = 0) const;
    // Widens a drop-down (never narrows it) until its longest item shows whole; call it after
    // filling the list.
    static void FitItems(QComboBox* combo);
    QLineEdit* ReadOnlyEdit(const char* name, const QRect& dlu) const;
    // Creates the masked field's edit; its validations go to the field handler, if one is set.
    MaskedLineEdit* Field(MaskedField& field, const char* name, const QRect& dlu) const;

    // A line edit's own context menu (Copy, Select All, ...) carries the edit's name, so screen
    // readers announce which menu opened; the menu is Qt's standard one.
    static void NameEditMenu(QLineEdit* edit);

    // Every masked field created after this reports each validation (the field left, its range
    // checked) to `handler`, with the page as the connection's context.
    void SetFieldHandler(std::function<void(MaskedField*)> handler) { m_fieldHandler = std::move(handler); }

private:
    // The rectangle widened by the pixels the text lacks, keeping the aligned edge (centred text
    // grows both ways).
    static QRect Widened(QRect r, int missing, Qt::Alignment alignment);

    QWidget* m_page;
    QFont m_font;
    QPoint m_origin;
    std::function<void(MaskedField*)> m_fieldHandler;
};

#pragma once
// The walk over a window's controls that finds cut captions: every label, check box, radio button,
// push button, drawn page button, group box title, list heading and drop-down item that is wider (or,
// wrapped, taller) than the room its style gives it in its own font. Shared by the widget tests that
// look at windows at the template's size, at larger fonts and at desktop scales. Header-only.

#include "controls/ImageButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTimer>

#include <cmath>
#include <functional>

namespace caption_walk {

inline int TextWidth(const QFont& font, const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

inline QString Describe(const QWidget* w, const QString& text)
{
    const QString name = !w->accessibleName().isEmpty() ? w->accessibleName() : w->objectName();
    return QStringLiteral("%1 \"%2\" (%3)").arg(QString::fromLatin1(w->metaObject()->className()), text, name);
}

// The room a button's style leaves for its caption.
inline int ButtonRoom(const QAbstractButton* button, QStyle::SubElement element)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.iconSize = button->iconSize();
    int room = button->style()->subElementRect(element, &option, button).width();
    if (!button->icon().isNull())
        room -= button->iconSize().width() + 4;
    return room;
}

// Appends a line to `faults` for every text of `w` that does not fit.
inline void CheckWidget(const QWidget* w, QStringList& faults)
{
    const auto check = [&](const QString& text, int need, int room) {
        if (need > room)
            faults << QStringLiteral("%1 needs %2 px, has %3").arg(Describe(w, text)).arg(need).arg(room);
    };
    const QFont& font = w->font();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty())
            return;
        const QRect room =
            label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->wordWrap()) {
            check(label->text(), label->heightForWidth(label->width()), label->height());
            return;
        }
        // A label of one line is as tall as the font's character height; only its width can cut it.
        const QSize need = QFontMetrics(font).size(Qt::TextShowMnemonic, label->text());
        check(label->text(), need.width(), room.width());
    } else if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
        check(box->text(), TextWidth(font, box->text()), ButtonRoom(box, QStyle::SE_CheckBoxContents));
    } else if (const auto* radio = qobject_cast<const QRadioButton*>(w)) {
        check(radio->text(), TextWidth(font, radio->text()), ButtonRoom(radio, QStyle::SE_RadioButtonContents));
    } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        if (!button->text().isEmpty())
            check(button->text(), TextWidth(font, button->text()), ButtonRoom(button, QStyle::SE_PushButtonContents));
    } else if (const auto* page = qobject_cast<const ImageButton*>(w)) {
        if (!page->DrawCaption() || page->text().isEmpty())
            return;
        // Wrapped at word boundaries: the block must fit both ways, no word wider than the button.
        const QRect need =
            QFontMetrics(font).boundingRect(page->rect(), Qt::TextWordWrap | Qt::AlignHCenter, page->text());
        check(page->text(), need.width(), page->width());
        check(page->text(), need.height(), page->height());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        // The item is drawn one pixel in from either side of the field.
        const int room =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() -
            2;
        // Every item, since any of them may become the current one.
        for (int i = 0; i < combo->count(); ++i)
            check(combo->itemText(i), TextWidth(font, combo->itemText(i)), room);
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        check(group->title(), label.right() + 1, group->width());
    } else if (const auto* header = qobject_cast<const QHeaderView*>(w)) {
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i) || header->sectionSize(i) == 0)
                continue;
            const QString text = header->model()->headerData(i, header->orientation()).toString();
            if (!text.isEmpty())
                check(text, TextWidth(header->font(), text) + 2 * margin, header->sectionSize(i));
        }
    }
}

inline QStringList CheckWindow(const QWidget* window)
{
    QStringList faults;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isVisibleTo(window))
            CheckWidget(w, faults);
    }
    return faults;
}

// Runs `open`, which sits in a modal loop, walks the first new window that shows, then closes it.
inline QStringList CheckModal(const std::function<void()>& open,
                              const std::function<QStringList(const QWidget*)>& check = CheckWindow)
{
    QStringList faults{QStringLiteral("no window showed")};
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll.stop();
        faults = check(modal);
        modal->close();
    });
    poll.start();
    open();
    return faults;
}

} // namespace caption_walk

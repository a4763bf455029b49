#include "controls/MaskedField.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QValidator>

#include <string>
#include <utility>

namespace {

const QColor kEditableBackground(255, 255, 255);
const QColor kReadOnlyBackground(220, 220, 220);
const QColor kEditableText(0, 0, 0);
const QColor kReadOnlyText(126, 128, 131);
const QColor kNormalBorder(0, 0, 0);
const QColor kInvalidBorder(255, 0, 0);
constexpr int kNormalBorderWidth = 1;
constexpr int kInvalidBorderWidth = 5;
// QLineEdit keeps 2 px of its own between the text margin and the text: 3 + 2 gives the field's 5 px.
constexpr int kLineEditInnerMargin = 2;
constexpr int kTextMargin = 5;

const QColor kTipFill(228, 241, 251);
const QColor kTipOutline(42, 175, 239);
constexpr int kTipOutlineWidth = 3;

// A frame pen of `width` px centred on the widget's outer edge: only the part inside the widget shows,
// the centre line included (5 px show 3, 3 px show 2, 1 px shows 1).
void DrawEdgePen(QPainter& painter, const QRect& rect, const QColor& colour, int width)
{
    const int inside = (width + 1) / 2;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), inside), colour);
    painter.fillRect(QRect(rect.left(), rect.bottom() - inside + 1, rect.width(), inside), colour);
    painter.fillRect(QRect(rect.left(), rect.top(), inside, rect.height()), colour);
    painter.fillRect(QRect(rect.right() - inside + 1, rect.top(), inside, rect.height()), colour);
}

// The key filter sees typed keys only. QLineEdit runs this after every other edit a user can make
// (menu paste and cut, drops, word deletes, the X11 selection) and rolls an edit back as a whole when
// it is refused, so the text cannot leave the mask by a road the filter does not watch.
class MaskValidator : public QValidator
{
public:
    MaskValidator(const MaskEngine& engine, QObject* parent) : QValidator(parent), m_engine(engine) {}

    State validate(QString& input, int& /*pos*/) const override
    {
        return !m_engine.IsMaskOn() || m_engine.MatchMask(input.toStdWString()) ? Acceptable : Invalid;
    }

private:
    const MaskEngine& m_engine;
};

// QLineEdit counts UTF-16 units; the engine counts characters.
int CharIndex(const QString& text, int utf16Pos)
{
    return static_cast<int>(QStringView(text).left(utf16Pos).toUcs4().size());
}

QString TrimmedRight(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// RangeTip

bool RangeTip::Create(QWidget* parent, int pointSize, int vMargin, int hMargin)
{
    if (!parent || pointSize <= 0)
        return false;
    m_parent = parent;
    m_vMargin = vMargin;
    m_hMargin = hMargin;
    if (parentWidget() != parent)
        setParent(parent);
    QFont tipFont = parent->font();
    tipFont.setPointSize(pointSize);
    setFont(tipFont);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    return true;
}

bool RangeTip::ShowAt(QPoint point)
{
    if (!m_parent || m_text.isEmpty() || m_visible)
        return false;
    m_posPoint = point;
    m_visible = true;
    setGeometry(QRect(m_posPoint, BoxSize()));
    show();
    raise();
    return true;
}

void RangeTip::Hide()
{
    hide();
    m_visible = false;
}

void RangeTip::SetText(const QString& text)
{
    m_text = text;
    setAccessibleName(text);
    if (m_visible)
        resize(BoxSize());
    update();
}

QSize RangeTip::BoxSize() const
{
    // The text may hold line breaks; its height is that of all its lines.
    const QSize text = QFontMetrics(font()).boundingRect(QRect(), Qt::AlignLeft, m_text).size();
    return {text.width() + 2 * m_hMargin, text.height() + 2 * m_vMargin};
}

void RangeTip::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), kTipFill);
    DrawEdgePen(painter, rect(), kTipOutline, kTipOutlineWidth);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(rect().adjusted(m_hMargin, m_vMargin, -m_hMargin, -m_vMargin), Qt::AlignLeft | Qt::AlignTop,
                     m_text);
}

// ---------------------------------------------------------------------------------------------------
// MaskedLineEdit

MaskedLineEdit::MaskedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    // The outline is painted here; the text sits vertically centred between 5 px side margins.
    setFrame(false);
    const int margin = kTextMargin - kLineEditInnerMargin;
    setTextMargins(margin, 0, margin, 0);
    setValidator(new MaskValidator(m_engine, this));
    ApplyColours();
}

bool MaskedLineEdit::SetMask(const QString& mask, const QString& placeholder)
{
    return m_engine.SetMask(mask.toStdWString(), placeholder.toStdWString());
}

bool MaskedLineEdit::SetRange(double min, double max)
{
    if (!m_engine.SetRange(min, max, text().toStdWString()))
        return false;
    update();
    return true;
}

bool MaskedLineEdit::ClassifyMask()
{
    const bool numeric = m_engine.ClassifyMask();
    update();
    return numeric;
}

bool MaskedLineEdit::MatchMask(const QString& text) const
{
    return m_engine.MatchMask(text.toStdWString());
}

bool MaskedLineEdit::Validate()
{
    const bool valid = m_engine.Validate(text().toStdWString());
    update();
    return valid;
}

bool MaskedLineEdit::SetCheckedText(const QString& text)
{
    if (!m_engine.SetText(text.toStdWString()))
        return false;
    setText(text);
    update();
    return true;
}

MaskEditState MaskedLineEdit::CurrentState() const
{
    const QString current = text();
    int start = cursorPosition();
    int end = start;
    if (hasSelectedText()) {
        start = selectionStart();
        end = selectionEnd();
    }
    return {current.toStdWString(), CharIndex(current, start), CharIndex(current, end)};
}

bool MaskedLineEdit::AdmitsKey(const QKeyEvent* event) const
{
    // Undo and redo bypass QLineEdit's validation and cannot be checked before they act.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo))
        return false;
    // These leave the text as it is; their control characters would otherwise be refused.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll))
        return true;
    if (event->matches(QKeySequence::Cut))
        return !hasSelectedText() || m_engine.PressDelete(CurrentState()).has_value();
    switch (event->key()) {
    case Qt::Key_Backspace:
        return m_engine.TypeChar(CurrentState(), MaskEngine::kBackspace).has_value();
    case Qt::Key_Delete:
        return m_engine.PressDelete(CurrentState()).has_value();
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Keys of the dialog, which QLineEdit passes on.
        return true;
    default:
        break;
    }
    MaskEditState state = CurrentState();
    for (const wchar_t ch : event->text().toStdWString()) {
        auto after = m_engine.TypeChar(state, ch);
        if (!after)
            return false;
        state = std::move(*after);
    }
    return true;
}

void MaskedLineEdit::PasteClipboard()
{
    const QString clip = QGuiApplication::clipboard()->text();
    if (m_engine.Paste(CurrentState(), clip.toStdWString()))
        insert(clip);
}

void MaskedLineEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Accepted here, so neither a default button nor the dialog ever sees it.
        emit editEnter(m_owner);
        event->accept();
        return;
    }
    if (!m_engine.IsMaskOn() || isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteClipboard();
        event->accept();
        return;
    }
    if (!AdmitsKey(event)) {
        event->accept();
        return;
    }
    if (!m_engine.MatchMask(text().toStdWString()) && !event->matches(QKeySequence::Cut) &&
        (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
        // QLineEdit would take back an edit its validator calls invalid, and a shortened text that
        // still does not fit is invalid to it: the engine's result is applied here instead.
        const MaskEditState before = CurrentState();
        const auto after = event->key() == Qt::Key_Backspace ? m_engine.TypeChar(before, MaskEngine::kBackspace)
                                                             : m_engine.PressDelete(before);
        if (after) {
            const QString shortened = QString::fromStdWString(after->text);
            setText(shortened);
            const std::wstring head = after->text.substr(0, static_cast<size_t>(after->selStart));
            setCursorPosition(static_cast<int>(QString::fromStdWString(head).size()));
            emit textEdited(shortened);
        }
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void MaskedLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (!m_engine.IsMaskOn() || isReadOnly() || event->commitString().isEmpty() || event->replacementLength() != 0) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // An input method may commit several characters at once; each is filtered as if typed.
    MaskEditState state = CurrentState();
    std::wstring accepted;
    for (const wchar_t ch : event->commitString().toStdWString()) {
        if (auto after = m_engine.TypeChar(state, ch)) {
            state = std::move(*after);
            accepted.push_back(ch);
        }
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(QString::fromStdWString(accepted));
    QLineEdit::inputMethodEvent(&filtered);
    event->setAccepted(filtered.isAccepted());
}

void MaskedLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Back from this edit's own context menu: the user never left the field.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    emit editFocused(m_owner);
    m_engine.ClearInvalid();
    update();
    if (m_owner)
        m_owner->ShowTip(true);
}

void MaskedLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason)
        return;
    if (m_owner && m_owner->TipEnabled())
        m_owner->ShowTip(false);
    const bool valid = Validate();
    emit editValidated(valid, m_owner);
}

void MaskedLineEdit::paintEvent(QPaintEvent* event)
{
    {
        // QLineEdit's style may leave a ring of the page showing round its base.
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
    }
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    // A field the user cannot change has nothing for them to correct: it is never shown in red.
    if (ShowsInvalidFrame())
        DrawEdgePen(painter, rect(), kInvalidBorder, kInvalidBorderWidth);
    else
        DrawEdgePen(painter, rect(), kNormalBorder, kNormalBorderWidth);
}

void MaskedLineEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ReadOnlyChange)
        ApplyColours();
}

void MaskedLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    if (m_engine.IsMaskOn()) {
        // As with their keys; Qt gives its menu actions no names, only these captions.
        for (QAction* action : menu->actions()) {
            const QString caption = action->text();
            if (caption.startsWith(QLineEdit::tr("&Undo")) || caption.startsWith(QLineEdit::tr("&Redo")))
                action->setEnabled(false);
        }
    }
    // Named after the field, so screen readers announce which menu opened.
    menu->setAccessibleName(accessibleName());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MaskedLineEdit::ApplyColours()
{
    const bool dimmed = isReadOnly() || !isEnabled();
    QPalette pal = palette();
    // Every colour group, so that a disabled field takes the same colours as a read-only one.
    pal.setColor(QPalette::Base, dimmed ? kReadOnlyBackground : kEditableBackground);
    pal.setColor(QPalette::Text, dimmed ? kReadOnlyText : kEditableText);
    setPalette(pal);
    update();
}

// ---------------------------------------------------------------------------------------------------
// MaskedField

MaskedField::~MaskedField()
{
    delete m_rangeTip.data();
    if (m_edit)
        m_edit->m_owner = nullptr;
}

void MaskedField::Init(QWidget* parent, int x, int y, int width, int height)
{
    m_parent = parent;
    m_x = x;
    m_y = y;
    m_edit = new MaskedLineEdit(parent);
    m_edit->setGeometry(x, y, width, height);
    m_edit->m_owner = this;
}

void MaskedField::UpdateLayout()
{
    if (!m_edit || !m_edit->ClassifyMask())
        return;
    // raise() changes the stacking only; the tab order stays as the page set it.
    m_edit->move(m_x, m_y);
    m_edit->raise();
}

void MaskedField::MoveTo(QPoint topLeft)
{
    m_x = topLeft.x();
    m_y = topLeft.y();
    if (m_edit)
        m_edit->move(topLeft);
}

bool MaskedField::SetWholeRange(int min, int max)
{
    // The range check refuses equal bounds; half a unit either side admits the one whole number
    // between them and nothing else.
    if (min == max)
        return SetRange(min - 0.5, max + 0.5);
    return SetRange(min, max);
}

bool MaskedField::CreateTip()
{
    if (m_rangeTip)
        return true;
    if (!m_parent)
        return false;
    auto* tip = new RangeTip(m_parent);
    if (!tip->Create(m_parent, kTipPointSize, kTipMargin, kTipMargin)) {
        delete tip;
        return false;
    }
    m_rangeTip = tip;
    return true;
}

void MaskedField::EnableTip()
{
    m_tipEnabled = true;
    CreateTip();
}

void MaskedField::SetTipText(const QString& text)
{
    m_tipText = text;
    if (!CreateTip())
        return;
    m_rangeTip->SetText(TrimmedRight(text));
}

bool MaskedField::SetText(const QString& text)
{
    return m_edit && m_edit->SetCheckedText(text);
}

void MaskedField::ShowTip(bool show)
{
    if (!show) {
        if (m_rangeTip)
            m_rangeTip->Hide();
        return;
    }
    if (!m_tipEnabled || !m_rangeTip || !m_edit)
        return;
    // Where the edit is now: pages move their rows when they are resized.
    const QPoint editTopLeft = m_parent->isAncestorOf(m_edit) ? m_edit->mapTo(m_parent, QPoint(0, 0)) : m_edit->pos();
    // The box is the text's height plus both tip margins tall: its bottom edge touches the edit's top.
    m_rangeTip->ShowAt(QPoint(editTopLeft.x(), editTopLeft.y() - m_rangeTip->BoxSize().height()));
}

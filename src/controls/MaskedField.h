#pragma once
// A masked numeric field of a page: the edit (MaskedLineEdit), its range tip (RangeTip) and the
// tip's text. The page owns one per field; the edit tells the page about focus gain, focus loss
// (with the range check's verdict) and Enter through its signals, synchronously. GUI thread only.

#include "command/MaskEngine.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

class MaskedField;

// The range tip: a text in a framed, light-blue box above a field. A child of the page raised above
// its siblings rather than a popup window, so it needs no window manager and never takes the focus
// or the mouse.
class RangeTip : public QWidget
{
    Q_OBJECT
public:
    explicit RangeTip(QWidget* parent = nullptr) : QWidget(parent) {}
    // Records the parent page; the tip's font is the parent's face at pointSize points.
    bool Create(QWidget* parent, int pointSize, int vMargin, int hMargin);
    // False when the text is empty or the tip is already visible; else shows it with its top-left at
    // `point` in the parent's coordinates.
    bool ShowAt(QPoint point);
    void Hide();
    // Also the tip's accessible name.
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    bool IsTipVisible() const { return m_visible; }
    QPoint Position() const { return m_posPoint; }
    // The box the text needs, margins included.
    QSize BoxSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QWidget* m_parent = nullptr;
    bool m_visible = false;
    QPoint m_posPoint;
    int m_vMargin = 2;
    int m_hMargin = 2;
};

// The edit of a masked field: filters keys through its MaskEngine and holds every other user edit
// (paste, drop, input method) to the mask as well; paints the outline (1 px black, 5 px red while the
// last check failed and the field is enabled) and the read-only colours, keeps 5 px margins. Enter is always its own.
class MaskedLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit MaskedLineEdit(QWidget* parent = nullptr);

    bool SetMask(const QString& mask, const QString& placeholder);
    bool SetRange(double min, double max);
    bool ClassifyMask();
    bool MatchMask(const QString& text) const;
    bool Validate();
    // False, and the field keeps its text and verdict, when masking is on and the text does not fit;
    // otherwise puts the text in and checks it.
    bool SetCheckedText(const QString& text);
    bool IsInvalid() const { return m_engine.IsInvalid(); }
    // The outline is red: the last check failed, and the user can correct the field.
    bool ShowsInvalidFrame() const { return m_engine.DrawsInvalidFrame() && isEnabled(); }
    const MaskEngine& Engine() const { return m_engine; }

    MaskedField* m_owner = nullptr;

signals:
    void editFocused(MaskedField* owner);
    void editValidated(bool valid, MaskedField* owner);
    void editEnter(MaskedField* owner);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    MaskEditState CurrentState() const;
    bool AdmitsKey(const QKeyEvent* event) const;
    void PasteClipboard();
    void ApplyColours();

    MaskEngine m_engine;
};

class MaskedField
{
public:
    MaskedField() = default;
    // Deletes the tip; the edit stays in the page's tree, no longer linked to this compound.
    ~MaskedField();
    MaskedField(const MaskedField&) = delete;
    MaskedField& operator=(const MaskedField&) = delete;

    // Creates the edit on `parent` at (x, y) with the given size in pixels, linked to this compound.
    void Init(QWidget* parent, int x, int y, int width, int height);
    MaskedLineEdit* Edit() const { return m_edit; }

    bool SetMask(const QString& mask, const QString& placeholder) { return m_edit->SetMask(mask, placeholder); }
    bool SetRange(double min, double max) { return m_edit->SetRange(min, max); }
    // A field of whole numbers: a range of one value (min == max) is allowed and admits that value.
    bool SetWholeRange(int min, int max);
    // Classifies the mask; a numeric edit is moved back to its recorded place.
    void UpdateLayout();
    // The page moved the field: it is placed there and that place is recorded, so UpdateLayout keeps it.
    void MoveTo(QPoint topLeft);
    void EnableTip();
    void SetTipText(const QString& text);
    QString TipText() const { return m_tipText; }
    // False when masking is on and the text does not fit the mask; else sets it and checks it.
    bool SetText(const QString& text);
    QString Text() const { return m_edit->text(); }
    void ShowTip(bool show);
    RangeTip* Tip() const { return m_rangeTip.data(); }
    bool TipEnabled() const { return m_tipEnabled; }

    static constexpr int kTipPointSize = 14;
    static constexpr int kTipMargin = 2;

private:
    bool CreateTip();

    QWidget* m_parent = nullptr;
    int m_x = 0;
    int m_y = 0;
    bool m_tipEnabled = false;
    QString m_tipText;
    QPointer<MaskedLineEdit> m_edit; // owned by the parent page's widget tree
    QPointer<RangeTip> m_rangeTip;   // likewise, but deleted with this compound
};

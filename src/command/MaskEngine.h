#pragma once
// The rules of a masked edit, without a window: the pattern its text must keep, the key filter that
// refuses an edit which would leave the pattern, the numeric reading of the pattern and the range
// check whose verdict the frame shows.
//
// A pattern is a mask and a placeholder of the same length. An underscore in the placeholder is an
// input position; the mask letter there says what it admits:
//   D 0-9    B 0-1    H 0-9 a-f A-F    C a-z A-Z    A 0-9 a-z A-Z    S + or - (may be left out)
// Any other placeholder character is a literal, repeated in the mask. Examples:
//   ("HHH", "___")        "7FF" and "7ff" fit, "7FFF" and "g" do not
//   ("SDDDDD", "______")  "-1", "+7", "12345", "-12345" fit; "123456", "+-", "1-" do not
//   ("DD.D", "__._")      "12.5" fits, and so does "1." (a literal may be typed early)
// Any prefix of a fitting text fits, the empty text included.

#include <limits>
#include <optional>
#include <string>
#include <string_view>

// An edit's text and selection [selStart, selEnd); with nothing selected both are the caret.
struct MaskEditState
{
    std::wstring text;
    int selStart = 0;
    int selEnd = 0;
};

// Holds one masked field's pattern, range and last verdict, and decides what each key, paste or
// SetText makes of the field. The edit that owns it forwards its events and applies the results.
// Lives on the GUI thread with that edit.
class MaskEngine
{
public:
    static constexpr wchar_t kBackspace = L'\b';
    static constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

    // False, and nothing changes, unless the two strings agree position by position (class letter
    // under an underscore, the same character elsewhere). Two empty strings switch masking off.
    // Leaves the numeric classification alone: ClassifyMask redoes it.
    bool SetMask(const std::wstring& mask, const std::wstring& placeholder);
    bool MatchMask(std::wstring_view text) const;

    // Numeric: decimal or hexadecimal digits, a sign only in front, and for decimal masks at most one
    // point (never in front). Returns false at once, flags untouched, while masking is off.
    bool ClassifyMask();

    // False, and the range stays, when the bounds are equal within kEpsilon or inverted. Once the
    // mask is classified numeric, a new range re-checks the field's current text.
    bool SetRange(double min, double max, std::wstring_view currentText);

    // The range check, inclusive within kEpsilon; true when valid. An empty text, and any text of a
    // mask not classified numeric, is valid.
    bool Validate(std::wstring_view text);

    // False when masking is on and the text does not fit: the field keeps its text and verdict.
    // Otherwise the text is checked; the caller puts it into the field.
    bool SetText(std::wstring_view text);

    // The field took the focus: the red frame goes until the next check.
    void ClearInvalid() { m_invalid = 0; }

    // The state a key leaves, before any filtering: a character replaces the selection; Backspace
    // removes the selection, else the character before the caret; Delete removes the selection, else
    // the character at the caret.
    static MaskEditState ComposeText(const MaskEditState& state, wchar_t ch);
    static MaskEditState ComposeDelete(const MaskEditState& state);

    // The key filter. Nothing returned: the key is discarded. Otherwise the edit handles the key as
    // usual, and for a printable character, Backspace and Delete the state returned is what it then
    // holds. Every character is tested, control characters included, so while a mask is on the
    // clipboard and undo shortcuts that arrive as characters are discarded too. A text that does not
    // fit the mask (set before the mask narrowed) can always be shortened by Backspace and Delete.
    std::optional<MaskEditState> TypeChar(const MaskEditState& state, wchar_t ch) const;
    std::optional<MaskEditState> PressDelete(const MaskEditState& state) const;

    // Several typed characters at once (one input event): each goes through the filter on its own.
    MaskEditState TypeText(const MaskEditState& state, std::wstring_view text) const;

    // A paste or drop replaces the selection as a whole, or is refused as a whole.
    std::optional<MaskEditState> Paste(const MaskEditState& state, std::wstring_view text) const;

    // The numbers the range check reads. Hexadecimal: leading minus signs (or else plus signs)
    // removed and a minus remembered, then the unsigned 32-bit hex value, negated after a minus.
    // Decimal: the C library's text-to-double conversion as in the "C" locale (leading white space,
    // sign, digits with a point and an exponent, 0x hex floats, inf, nan), stopping at the first
    // character that does not belong; no number gives 0.
    static double SignedHexValue(std::wstring_view text);
    static double DoubleValue(std::wstring_view text);

    const std::wstring& Mask() const { return m_mask; }
    const std::wstring& Placeholder() const { return m_placeholder; }
    bool IsMaskOn() const { return m_maskOn; }
    bool IsNumeric() const { return m_numeric; }
    bool IsHex() const { return m_hex; }
    double Min() const { return m_min; }
    double Max() const { return m_max; }
    bool IsInvalid() const { return m_invalid != 0; }
    // The frame is drawn red and 5 px wide; otherwise black and 1 px.
    bool DrawsInvalidFrame() const { return m_invalid != 0 && m_numeric; }

private:
    bool FitsPosition(wchar_t ch, size_t& j) const;
    bool FitsAt(wchar_t ch, size_t j) const;
    bool Admits(const MaskEditState& after) const;
    bool AdmitsRemoval(const MaskEditState& before, const MaskEditState& after) const;

    std::wstring m_mask;
    std::wstring m_placeholder;
    bool m_maskOn = false;
    bool m_numeric = false;
    bool m_hex = false;
    // The pages always set a range; until then any finite number passes.
    double m_min = std::numeric_limits<double>::lowest();
    double m_max = std::numeric_limits<double>::max();
    int m_invalid = 0;
};

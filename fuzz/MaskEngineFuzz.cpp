// The masked edit's rules under any pattern and any sequence of keys, pastes and texts. Invariants:
// - any prefix of a text that fits the mask fits (the empty text included), and typing a fitting text
//   key by key at the end of the field is never refused;
// - while masking is on, no key, paste or SetText leaves the field with a text that does not fit;
// - a key's result keeps the selection inside the text, and a typed character replaces exactly the
//   selection;
// - SetText refuses exactly the texts that do not fit;
// - the decimal reading of the range check is the C library's strtod in the "C" locale.
//
// Input: a flags byte (bit 0: classify the mask as numeric), a pattern up to '|' (A C D H S B are input
// positions of that class, a c d h s b the upper-case letter as a literal, '_' and control characters
// are left out, anything else is a literal; no '|' means no mask), two range bytes, then operations.

#include "FuzzText.h"
#include "command/MaskEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::wstring Text(size_t n)
    {
        std::wstring text;
        while (n-- > 0 && !Empty())
            text.push_back(static_cast<wchar_t>(Byte()));
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void SetPattern(MaskEngine& engine, const uint8_t* data, size_t size)
{
    std::wstring mask, placeholder;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        switch (c) {
        case 'A':
        case 'C':
        case 'D':
        case 'H':
        case 'S':
        case 'B':
            mask.push_back(static_cast<wchar_t>(c));
            placeholder.push_back(L'_');
            break;
        case 'a':
        case 'c':
        case 'd':
        case 'h':
        case 's':
        case 'b':
            mask.push_back(static_cast<wchar_t>(c - 'a' + 'A'));
            placeholder.push_back(static_cast<wchar_t>(c - 'a' + 'A'));
            break;
        case '_':
            break;
        default:
            // Control characters are keys (Backspace, the clipboard shortcuts), never literals.
            if (data[i] < 0x20)
                break;
            mask.push_back(static_cast<wchar_t>(data[i]));
            placeholder.push_back(static_cast<wchar_t>(data[i]));
        }
    }
    FuzzCheck(engine.SetMask(mask, placeholder), "a well-formed pattern is taken", placeholder);
}

void CheckFits(const MaskEngine& engine, std::wstring_view text)
{
    if (!engine.IsMaskOn() || !engine.MatchMask(text))
        return;
    for (size_t n = 0; n < text.size(); ++n)
        FuzzCheck(engine.MatchMask(text.substr(0, n)), "a prefix of a fitting text fits", text);
    const MaskEditState typed = engine.TypeText(MaskEditState{}, text);
    FuzzCheck(typed.text == text, "typing a fitting text is never refused", text);
}

void CheckState(const MaskEngine& engine, const MaskEditState& state, const char* what)
{
    FuzzCheck(state.selStart >= 0 && state.selStart <= state.selEnd &&
                  static_cast<size_t>(state.selEnd) <= state.text.size(),
              what, state.text);
    if (engine.IsMaskOn())
        FuzzCheck(engine.MatchMask(state.text), "the field always fits the mask", state.text);
    CheckFits(engine, state.text);
}

// The decimal reading against strtod, for texts strtod reads the same way (8-bit, no NUL).
void CheckDoubleValue(std::wstring_view text)
{
    std::string narrow;
    for (const wchar_t c : text) {
        if (c <= 0 || c > 0x7F)
            return;
        narrow.push_back(static_cast<char>(c));
    }
    const double ours = MaskEngine::DoubleValue(text);
    const double theirs = std::strtod(narrow.c_str(), nullptr);
    const bool same = (std::isnan(ours) && std::isnan(theirs)) || ours == theirs ||
                      (std::fabs(ours) < 1e-300 && std::fabs(theirs) < 1e-300);
    FuzzCheck(same, "DoubleValue reads as strtod does", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    MaskEngine engine;
    size_t pos = 1;
    for (size_t bar = 1; bar < size; ++bar) {
        if (data[bar] == '|') {
            SetPattern(engine, data + 1, bar - 1);
            pos = bar + 1;
            break;
        }
    }
    if (flags & 1)
        engine.ClassifyMask();
    Reader in(data + pos, size - pos);
    const double min = static_cast<int8_t>(in.Byte()) * 37.5;
    engine.SetRange(min, min + in.Byte() * 11.25, L"");

    MaskEditState state;
    while (!in.Empty()) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
        case 0: {
            const auto ch = static_cast<wchar_t>(in.Byte());
            const auto [start, end] = std::minmax(state.selStart, state.selEnd);
            const MaskEditState composed = MaskEngine::ComposeText(state, ch);
            if (ch != MaskEngine::kBackspace && start >= 0 && static_cast<size_t>(end) <= state.text.size())
                FuzzCheck(composed.text.size() == state.text.size() - static_cast<size_t>(end - start) + 1,
                          "a character replaces the selection", composed.text);
            if (auto after = engine.TypeChar(state, ch)) {
                FuzzCheck(after->text == composed.text, "the filter passes the composed text", after->text);
                state = *after;
            }
            CheckState(engine, state, "TypeChar keeps the selection in the text");
            break;
        }
        case 1:
            if (auto after = engine.TypeChar(state, MaskEngine::kBackspace))
                state = *after;
            CheckState(engine, state, "Backspace keeps the selection in the text");
            break;
        case 2:
            if (auto after = engine.PressDelete(state))
                state = *after;
            CheckState(engine, state, "Delete keeps the selection in the text");
            break;
        case 3: {
            // Whatever an edit may report, backwards and out of range included.
            const int start = static_cast<int8_t>(in.Byte());
            const int end = static_cast<int8_t>(in.Byte());
            MaskEditState selected = state;
            selected.selStart = start;
            selected.selEnd = end;
            if (auto after = engine.TypeChar(selected, static_cast<wchar_t>(in.Byte()))) {
                state = *after;
                CheckState(engine, state, "a key on any selection keeps it in the text");
            }
            break;
        }
        case 4: {
            const std::wstring text = in.Text(in.Byte() % 12);
            if (auto after = engine.Paste(state, text))
                state = *after;
            CheckState(engine, state, "Paste keeps the selection in the text");
            CheckFits(engine, text);
            break;
        }
        case 5: {
            const std::wstring text = in.Text(in.Byte() % 12);
            const bool fits = !engine.IsMaskOn() || engine.MatchMask(text);
            FuzzCheck(engine.SetText(text) == fits, "SetText refuses exactly what does not fit", text);
            if (fits)
                state = MaskEditState{text, static_cast<int>(text.size()), static_cast<int>(text.size())};
            CheckFits(engine, text);
            break;
        }
        case 6: {
            const std::wstring text = in.Text(in.Byte() % 24);
            engine.Validate(text);
            CheckDoubleValue(text);
            MaskEngine::SignedHexValue(text);
            break;
        }
        default: {
            state = engine.TypeText(state, in.Text(in.Byte() % 12));
            CheckState(engine, state, "TypeText keeps the selection in the text");
            break;
        }
        }
    }
    engine.Validate(state.text);
    return 0;
}

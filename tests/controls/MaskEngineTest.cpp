// The masked edit's rules: pattern checks, matching, the key filter, numeric classification, the
// number conversions and the range check.

#include "command/MaskEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Supplies the readable suffix of a parameterised test's name. It works for a case struct whose
// name member converts to std::string, and GoogleTest needs the names within one instantiation to
// be unique, so a new row must not reuse a name from the same list.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// An engine set up the way the pages set up a field: pattern, classification, range.
MaskEngine MakeField(const std::wstring& mask, const std::wstring& placeholder, double min = 0, double max = 1)
{
    // The order matters: classification works on the pattern, so it follows SetMask, and the range
    // comes last because SetRange checks its text only on a classified field. The checks are
    // EXPECT rather than ASSERT since a fatal assertion can't be used in a function that returns a
    // value.
    MaskEngine engine;
    EXPECT_TRUE(engine.SetMask(mask, placeholder));
    // The result is left unchecked because some callers want a pattern that is not numeric, such
    // as "CC".
    engine.ClassifyMask();
    // An empty text counts as valid whatever the bounds are, so the field starts without an
    // invalid verdict even when the range excludes 0.
    EXPECT_TRUE(engine.SetRange(min, max, L""));
    return engine;
}

// ---- SetMask ----

struct SetMaskCase
{
    const char* name;
    std::wstring mask;
    std::wstring placeholder;
    // Expected return value of SetMask. When it is false, the test also demands that the pattern
    // set before is still the one in use.
    bool accepted;
};

// The body is empty, but the class is needed: it fixes the parameter type, and TEST_P and
// INSTANTIATE_TEST_SUITE_P are tied together through its name.
class MaskSetMaskTest : public ::testing::TestWithParam<SetMaskCase>
{
};

TEST_P(MaskSetMaskTest, StoresOnlyAPatternWhoseStringsAgree)
{
    const SetMaskCase& c = GetParam();
    MaskEngine engine;
    // Starts from a known valid pattern, so that a refused SetMask has something to preserve. With
    // a fresh engine, "kept the old pattern" and "cleared it" would look the same.
    ASSERT_TRUE(engine.SetMask(L"HH", L"__"));

    EXPECT_EQ(engine.SetMask(c.mask, c.placeholder), c.accepted);

    if (c.accepted) {
        EXPECT_EQ(engine.Mask(), c.mask);
        EXPECT_EQ(engine.Placeholder(), c.placeholder);
        // Two empty strings are an accepted pattern that turns masking off, so acceptance alone
        // does not mean that the mask is on.
        EXPECT_EQ(engine.IsMaskOn(), !c.mask.empty());
    } else {
        // The previous pattern stays in force.
        EXPECT_EQ(engine.Mask(), L"HH");
        EXPECT_EQ(engine.Placeholder(), L"__");
        EXPECT_TRUE(engine.IsMaskOn());
        // Looks past the two stored strings: matching must still follow "HH", which takes two hex
        // digits in either case.
        EXPECT_TRUE(engine.MatchMask(L"fF"));
    }
}

// The two strings must have equal length and agree position by position. An underscore in the
// placeholder marks an input position, where the mask needs one of the upper-case class letters;
// another placeholder character is a literal that the mask must repeat. So "DD.D" with "__._"
// passes, while "DD,D" with "__._" fails at index 2. In "DD" with "_D" the first D is a digit
// class and the second a plain letter D.
INSTANTIATE_TEST_SUITE_P(Mask, MaskSetMaskTest,
                         ::testing::Values(SetMaskCase{"placeholder_longer_than_mask", L"DD", L"___", false},
                                           SetMaskCase{"letter_with_empty_placeholder", L"D", L"", false},
                                           SetMaskCase{"empty_mask_with_placeholder", L"", L"_", false},
                                           SetMaskCase{"both_empty_switches_masking_off", L"", L"", true},
                                           SetMaskCase{"non_class_letter_under_underscore", L"DX", L"__", false},
                                           SetMaskCase{"class_letters_are_upper_case", L"d", L"_", false},
                                           SetMaskCase{"underscore_is_no_class", L"_", L"_", false},
                                           SetMaskCase{"literal_differs_from_placeholder", L"DD,D", L"__._", false},
                                           SetMaskCase{"class_letter_where_placeholder_has_literal", L"DDDD", L"__._",
                                                       false},
                                           SetMaskCase{"decimal_point_pattern", L"DD.D", L"__._", true},
                                           SetMaskCase{"every_class_letter", L"ACDHSB", L"______", true},
                                           SetMaskCase{"same_letter_as_literal", L"DD", L"_D", true},
                                           SetMaskCase{"signed_decimal", L"SDDDDD", L"______", true}),
                         CaseName<SetMaskCase>);

// ---- MatchMask ----

struct MatchCase
{
    const char* name;
    std::wstring text;
    bool fits;
    // Defaulted so that a row can list just name, text and verdict. ForPattern fills in the
    // pattern afterwards, so a row used without it would be tested with masking off.
    std::wstring mask = {};
    std::wstring placeholder = {};
};

// The cases of one pattern, each stamped with it.
std::vector<MatchCase> ForPattern(const std::wstring& mask, const std::wstring& placeholder,
                                  std::vector<MatchCase> cases)
{
    // The loop variable has to be a reference, otherwise the pattern would be written to copies.
    // The vector itself came in by value, so the caller's list is not touched.
    for (auto& c : cases) {
        c.mask = mask;
        c.placeholder = placeholder;
    }
    return cases;
}

class MaskMatchTest : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(MaskMatchTest, FitsThePattern)
{
    const MatchCase& c = GetParam();
    MaskEngine engine;
    // A pattern that SetMask refuses would leave masking off and make the verdicts below
    // meaningless, so the test stops here.
    ASSERT_TRUE(engine.SetMask(c.mask, c.placeholder));
    EXPECT_EQ(engine.MatchMask(c.text), c.fits);
    // The loop ends before the full length, which was checked just above, and its first round
    // tests the empty text. A row marked as fitting therefore also claims that its prefixes fit:
    // "-12345" requires "-", "-1" and so on to match.
    if (c.fits) {
        // Every prefix of a fitting text fits, so a field can be typed into from empty.
        for (size_t n = 0; n < c.text.size(); ++n)
            EXPECT_TRUE(engine.MatchMask(c.text.substr(0, n))) << "prefix of length " << n;
    }
}

// The sign position is optional but takes nothing except a sign. "12345" fits by skipping S and
// filling the five D positions; "123456" has the same length as the mask and still fails, because
// S can't hold the sixth digit. A sign after a digit or after another sign has no position left to
// go to.
INSTANTIATE_TEST_SUITE_P(MaskSigned, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(
                             L"SDDDDD", L"______",
                             {MatchCase{"minus_one", L"-1", true}, MatchCase{"plus_seven", L"+7", true},
                              MatchCase{"five_digits", L"12345", true},
                              MatchCase{"minus_and_five_digits", L"-12345", true}, MatchCase{"lone_minus", L"-", true},
                              MatchCase{"empty", L"", true}, MatchCase{"six_digits", L"123456", false},
                              MatchCase{"sign_and_six_digits", L"-123456", false},
                              MatchCase{"plus_then_minus", L"+-", false}, MatchCase{"digit_then_minus", L"1-", false},
                              MatchCase{"two_minus", L"--1", false}, MatchCase{"decimal_point", L"1.5", false}})),
                         CaseName<MatchCase>);

// H takes 0-9 and both cases of A-F. "0x1" has the right length and fails on the x, so a prefix
// can't be typed into such a field. Control characters are ordinary mismatches to MatchMask; the
// handling of Backspace as a key belongs to TypeChar.
INSTANTIATE_TEST_SUITE_P(
    MaskHex3, MaskMatchTest,
    ::testing::ValuesIn(ForPattern(L"HHH", L"___",
                                   {MatchCase{"upper", L"7FF", true}, MatchCase{"lower", L"7ff", true},
                                    MatchCase{"all_letters", L"aBc", true}, MatchCase{"four_chars", L"7FFF", false},
                                    MatchCase{"g_first", L"g", false}, MatchCase{"g_second", L"7g", false},
                                    MatchCase{"g_third", L"7Fg", false}, MatchCase{"minus", L"-1", false},
                                    MatchCase{"prefix_0x", L"0x1", false}, MatchCase{"space", L"7 F", false},
                                    MatchCase{"ctrl_v", L"7\x16", false}, MatchCase{"backspace_char", L"\b", false}})),
    CaseName<MatchCase>);

// Both texts consist of hex digits, so length alone decides: the ninth digit has no position.
INSTANTIATE_TEST_SUITE_P(MaskHex8, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(L"HHHHHHHH", L"________",
                                                        {MatchCase{"eight_digits", L"1FFFFFFF", true},
                                                         MatchCase{"nine_digits", L"1FFFFFFFF", false}})),
                         CaseName<MatchCase>);

// "100" would be a fine hex number, but it needs three positions and the mask has two.
INSTANTIATE_TEST_SUITE_P(MaskHex2, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(
                             L"HH", L"__", {MatchCase{"byte", L"fF", true}, MatchCase{"three_digits", L"100", false}})),
                         CaseName<MatchCase>);

// D is narrower than H: the letter a, which a hex position takes, is refused here.
INSTANTIATE_TEST_SUITE_P(MaskDigit, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(L"D", L"_",
                                                        {MatchCase{"digit", L"8", true},
                                                         MatchCase{"two_digits", L"12", false},
                                                         MatchCase{"hex_letter", L"a", false}})),
                         CaseName<MatchCase>);

// The mask limits characters, not values: "65535" fits because it has five digits, and "99999"
// would fit as well. Limits on the value are left to Validate.
INSTANTIATE_TEST_SUITE_P(
    MaskDec5, MaskMatchTest,
    ::testing::ValuesIn(ForPattern(L"DDDDD", L"_____",
                                   {MatchCase{"five_digits", L"65535", true}, MatchCase{"six_digits", L"655350", false},
                                    MatchCase{"minus", L"-1", false}, MatchCase{"point", L"1.5", false},
                                    MatchCase{"letter", L"x", false}})),
    CaseName<MatchCase>);

// Digit positions before the literal may stay empty, so "1." and ".5" fit, but the literal itself
// can't be skipped once text goes past it. In "125" the third character meets the point and fails.
// In "1.25" the 2 fills the last position and the 5 is left over.
INSTANTIATE_TEST_SUITE_P(MaskPoint, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(
                             L"DD.D", L"__._",
                             {MatchCase{"full", L"12.5", true}, MatchCase{"point_after_one_digit", L"1.", true},
                              MatchCase{"point_first", L".5", true}, MatchCase{"one_digit_each_side", L"1.5", true},
                              MatchCase{"point_missing", L"125", false}, MatchCase{"three_digits", L"123", false},
                              MatchCase{"two_fraction_digits", L"1.25", false}, MatchCase{"two_points", L"1..", false},
                              MatchCase{"comma", L"1,5", false}})),
                         CaseName<MatchCase>);

// A sign position inside the mask may be left out as well.
INSTANTIATE_TEST_SUITE_P(MaskInnerSign, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(
                             L"DSD", L"___",
                             {MatchCase{"with_sign", L"1-2", true}, MatchCase{"without_sign", L"12", true},
                              MatchCase{"sign_and_nothing_after", L"1+", true}, MatchCase{"sign_first", L"-1", false},
                              MatchCase{"letter_after_digit", L"1a", false}, MatchCase{"too_long", L"123", false}})),
                         CaseName<MatchCase>);

// B takes 0 or 1, C a letter, and A a letter or a digit. "01" fails at its second character
// because a digit is no letter for C. The underscore marks input positions in the placeholder, yet
// as typed text it does not count as alphanumeric.
INSTANTIATE_TEST_SUITE_P(MaskLetters, MaskMatchTest,
                         ::testing::ValuesIn(ForPattern(
                             L"BCA", L"___",
                             {MatchCase{"bit_letter_alnum", L"1zA", true}, MatchCase{"bit_letter_digit", L"0Z5", true},
                              MatchCase{"two_is_no_bit", L"2", false}, MatchCase{"digit_is_no_letter", L"01", false},
                              MatchCase{"underscore_is_not_alnum", L"1a_", false}})),
                         CaseName<MatchCase>);

// With masking off MatchMask accepts just the empty text, while TypeChar and SetText let text
// through in that state. A false result here is therefore no reason to refuse a text unless
// IsMaskOn has been checked too.
INSTANTIATE_TEST_SUITE_P(
    MaskOff, MaskMatchTest,
    ::testing::ValuesIn(ForPattern(L"", L"", {MatchCase{"empty", L"", true}, MatchCase{"any_text", L"x", false}})),
    CaseName<MatchCase>);

// ---- Key filter ----

enum class Key
{
    // Char and Backspace both reach the engine through TypeChar, Backspace as the character
    // kBackspace. Delete has no character of its own and goes through PressDelete.
    Char,
    Backspace,
    Delete
};

struct KeyCase
{
    const char* name;
    std::wstring mask;
    std::wstring placeholder;
    std::wstring text;
    // Equal values stand for a caret without a selection. The two ends may come in either order:
    // "FFF" with 3 and 1 selects the last two characters, so typing 9 gives "F9".
    int selStart;
    int selEnd;
    Key key;
    // Read only for Key::Char; the Backspace and Delete rows carry 0 here.
    wchar_t ch;
    bool accepted;
    std::wstring after; // when accepted
    int caret;          // when accepted
};

class MaskKeyTest : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(MaskKeyTest, RefusesWhatLeavesThePattern)
{
    const KeyCase& c = GetParam();
    MaskEngine engine;
    ASSERT_TRUE(engine.SetMask(c.mask, c.placeholder));
    const MaskEditState before{c.text, c.selStart, c.selEnd};

    // An empty optional means the key was refused. A key that is let through but changes nothing,
    // such as Backspace at the start, still returns a state, so callers can tell the two apart.
    std::optional<MaskEditState> result;
    switch (c.key) {
    case Key::Char:
        result = engine.TypeChar(before, c.ch);
        break;
    case Key::Backspace:
        result = engine.TypeChar(before, MaskEngine::kBackspace);
        break;
    case Key::Delete:
        result = engine.PressDelete(before);
        break;
    }

    // Has to be fatal: the lines below dereference result, which must not happen when it is empty.
    ASSERT_EQ(result.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(result->text, c.after);
        // After an accepted key the selection is collapsed, so both ends have to equal the
        // expected caret.
        EXPECT_EQ(result->selStart, c.caret);
        EXPECT_EQ(result->selEnd, c.caret);
    }
}

// A key is judged by the text it would produce, not by the character alone. Typing 1 in front of
// "7FF" would give "17FF", one character too many, and Delete on the point of "12.5" would give
// "125", which no longer fits "DD.D". Removing from an overlong text is let through although the
// result still does not fit. Replacing is not: 9 over the first four of "12345678" gives "95678",
// shorter than before but too long for "HHH".
INSTANTIATE_TEST_SUITE_P(
    Mask, MaskKeyTest,
    ::testing::Values(
        // "HHH": three hex digits, either case.
        KeyCase{"hhh_first_digit", L"HHH", L"___", L"", 0, 0, Key::Char, L'7', true, L"7", 1},
        KeyCase{"hhh_lower_f_completes_7ff", L"HHH", L"___", L"7f", 2, 2, Key::Char, L'f', true, L"7ff", 3},
        KeyCase{"hhh_out_of_range_typed", L"HHH", L"___", L"80", 2, 2, Key::Char, L'0', true, L"800", 3},
        KeyCase{"hhh_fourth_char", L"HHH", L"___", L"7FF", 3, 3, Key::Char, L'1', false, L"", 0},
        KeyCase{"hhh_fourth_char_in_front", L"HHH", L"___", L"7FF", 0, 0, Key::Char, L'1', false, L"", 0},
        KeyCase{"hhh_g_at_start", L"HHH", L"___", L"", 0, 0, Key::Char, L'g', false, L"", 0},
        KeyCase{"hhh_g_in_middle", L"HHH", L"___", L"7F", 1, 1, Key::Char, L'g', false, L"", 0},
        KeyCase{"hhh_g_at_end", L"HHH", L"___", L"7F", 2, 2, Key::Char, L'g', false, L"", 0},
        KeyCase{"hhh_nine_over_all_of_fff", L"HHH", L"___", L"FFF", 0, 3, Key::Char, L'9', true, L"9", 1},
        KeyCase{"hhh_selection_given_backwards", L"HHH", L"___", L"FFF", 3, 1, Key::Char, L'9', true, L"F9", 2},
        KeyCase{"hhh_g_over_selection", L"HHH", L"___", L"FFF", 0, 3, Key::Char, L'g', false, L"", 0},
        KeyCase{"hhh_ctrl_v_discarded", L"HHH", L"___", L"7", 1, 1, Key::Char, L'\x16', false, L"", 0},
        KeyCase{"hhh_ctrl_z_discarded", L"HHH", L"___", L"7", 1, 1, Key::Char, L'\x1A', false, L"", 0},
        // Inserting in the middle shifts the rest.
        KeyCase{"ddddd_insert_in_middle", L"DDDDD", L"_____", L"12", 1, 1, Key::Char, L'5', true, L"152", 2},
        KeyCase{"ddddd_sixth_digit", L"DDDDD", L"_____", L"65535", 5, 5, Key::Char, L'0', false, L"", 0},
        KeyCase{"d_second_digit", L"D", L"_", L"1", 1, 1, Key::Char, L'2', false, L"", 0},
        KeyCase{"d_replace_selected_digit", L"D", L"_", L"1", 0, 1, Key::Char, L'2', true, L"2", 1},
        // "SDDDDD": an optional sign in front of five digits.
        KeyCase{"signed_minus_into_empty", L"SDDDDD", L"______", L"", 0, 0, Key::Char, L'-', true, L"-", 1},
        KeyCase{"signed_minus_before_five_digits", L"SDDDDD", L"______", L"12345", 0, 0, Key::Char, L'-', true,
                L"-12345", 1},
        KeyCase{"signed_sixth_digit_after_sign", L"SDDDDD", L"______", L"-12345", 6, 6, Key::Char, L'6', false, L"", 0},
        KeyCase{"signed_sixth_digit_without_sign", L"SDDDDD", L"______", L"12345", 5, 5, Key::Char, L'6', false, L"",
                0},
        KeyCase{"signed_minus_after_digit", L"SDDDDD", L"______", L"1", 1, 1, Key::Char, L'-', false, L"", 0},
        KeyCase{"signed_minus_after_plus", L"SDDDDD", L"______", L"+", 1, 1, Key::Char, L'-', false, L"", 0},
        // "DD.D": the point may come early; the point itself cannot be taken out between digits.
        KeyCase{"point_typed_after_one_digit", L"DD.D", L"__._", L"1", 1, 1, Key::Char, L'.', true, L"1.", 2},
        KeyCase{"digit_where_point_belongs", L"DD.D", L"__._", L"12", 2, 2, Key::Char, L'3', false, L"", 0},
        KeyCase{"delete_on_the_point", L"DD.D", L"__._", L"12.5", 2, 2, Key::Delete, 0, false, L"", 0},
        KeyCase{"backspace_after_the_point", L"DD.D", L"__._", L"12.5", 3, 3, Key::Backspace, 0, false, L"", 0},
        KeyCase{"backspace_over_selected_2_5", L"DD.D", L"__._", L"12.5", 1, 4, Key::Backspace, 0, true, L"1", 1},
        KeyCase{"delete_last_digit", L"DD.D", L"__._", L"12.5", 3, 3, Key::Delete, 0, true, L"12.", 3},
        // Backspace and Delete without a selection.
        KeyCase{"backspace_removes_char_before_caret", L"DDDDD", L"_____", L"123", 2, 2, Key::Backspace, 0, true, L"13",
                1},
        KeyCase{"backspace_at_start_changes_nothing", L"DDDDD", L"_____", L"12", 0, 0, Key::Backspace, 0, true, L"12",
                0},
        KeyCase{"delete_removes_char_at_caret", L"DDDDD", L"_____", L"123", 1, 1, Key::Delete, 0, true, L"13", 1},
        KeyCase{"delete_at_end_changes_nothing", L"DDDDD", L"_____", L"12", 2, 2, Key::Delete, 0, true, L"12", 2},
        KeyCase{"delete_selection", L"HHH", L"___", L"FFF", 1, 3, Key::Delete, 0, true, L"F", 1},
        // A text longer than its mask (left from a wider mask) can be shortened, one key at a time,
        // but not lengthened, and a key that removes nothing stays harmless.
        KeyCase{"overlong_backspace_at_end", L"HHH", L"___", L"12345678", 8, 8, Key::Backspace, 0, true, L"1234567", 7},
        KeyCase{"overlong_backspace_in_middle", L"HHH", L"___", L"12345678", 4, 4, Key::Backspace, 0, true, L"1235678",
                3},
        KeyCase{"overlong_delete_at_start", L"HHH", L"___", L"12345678", 0, 0, Key::Delete, 0, true, L"2345678", 0},
        KeyCase{"overlong_delete_selection", L"HHH", L"___", L"12345678", 3, 8, Key::Delete, 0, true, L"123", 3},
        KeyCase{"overlong_typed_char_refused", L"HHH", L"___", L"12345678", 8, 8, Key::Char, L'9', false, L"", 0},
        KeyCase{"overlong_char_over_selection_must_fit", L"HHH", L"___", L"12345678", 0, 4, Key::Char, L'9', false, L"",
                0},
        // Without a mask every key passes, control characters included.
        KeyCase{"mask_off_any_char", L"", L"", L"ab", 2, 2, Key::Char, L'x', true, L"abx", 3},
        KeyCase{"mask_off_control_char", L"", L"", L"", 0, 0, Key::Char, L'\x16', true, L"\x16", 1}),
    CaseName<KeyCase>);

// TypeText acts like a series of key presses: a refused character is dropped and the next one is
// tried on the text as it stands. Paste treats its text as a unit instead.
TEST(MaskTypeText, EachCharacterIsFilteredOnItsOwn)
{
    // The default range 0 to 1 plays no part here, since typing is checked against the pattern and
    // not against the bounds. From "7G1F" the 7 goes in, G is dropped, and 1 and F follow, which
    // leaves the caret at 3.
    const MaskEngine hex = MakeField(L"HHH", L"___");
    const MaskEditState typed = hex.TypeText({L"", 0, 0}, L"7G1F");
    EXPECT_EQ(typed.text, L"71F");
    EXPECT_EQ(typed.selStart, 3);

    // The characters beyond the fifth are refused; the first five stay.
    const MaskEngine dec = MakeField(L"DDDDD", L"_____");
    EXPECT_EQ(dec.TypeText({L"", 0, 0}, L"1234567").text, L"12345");
}

struct PasteCase
{
    const char* name;
    std::wstring text;
    int selStart;
    int selEnd;
    std::wstring pasted;
    bool accepted;
    // The whole field text after the paste, not just the inserted part. It is compared only for
    // accepted rows, as is the caret.
    std::wstring after;
    int caret;
};

class MaskPasteTest : public ::testing::TestWithParam<PasteCase>
{
};

// Contrast with TypeText: one character that does not fit refuses the whole paste, so "7G" inserts
// nothing, not even the 7.
TEST_P(MaskPasteTest, ReplacesTheSelectionWholeOrNotAtAll)
{
    const PasteCase& c = GetParam();
    const MaskEngine engine = MakeField(L"HHH", L"___");
    const auto result = engine.Paste({c.text, c.selStart, c.selEnd}, c.pasted);
    // Fatal for the same reason as in the key test: result is dereferenced below.
    ASSERT_EQ(result.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(result->text, c.after);
        EXPECT_EQ(result->selStart, c.caret);
        EXPECT_EQ(result->selEnd, c.caret);
    }
}

// The check runs on the combined text. Pasting "34" behind "12" would give "1234", so it is
// refused as a whole although "123" alone would fit. The caret ends up behind the inserted part:
// "a" at position 1 of "7F" gives "7aF" with the caret at 2. An empty paste over a selection is
// accepted and simply removes it.
INSTANTIATE_TEST_SUITE_P(Mask, MaskPasteTest,
                         ::testing::Values(PasteCase{"into_empty", L"", 0, 0, L"7FF", true, L"7FF", 3},
                                           PasteCase{"in_middle", L"7F", 1, 1, L"a", true, L"7aF", 2},
                                           PasteCase{"over_selection", L"123", 0, 2, L"ab", true, L"ab3", 2},
                                           PasteCase{"too_long", L"", 0, 0, L"7FFF", false, L"", 0},
                                           PasteCase{"too_long_with_text", L"12", 2, 2, L"34", false, L"", 0},
                                           PasteCase{"bad_char_inside", L"", 0, 0, L"7G", false, L"", 0},
                                           PasteCase{"empty_over_selection", L"123", 1, 2, L"", true, L"13", 1}),
                         CaseName<PasteCase>);

// ---- ClassifyMask ----

struct ClassifyCase
{
    const char* name;
    std::wstring mask;
    std::wstring placeholder;
    // Expected from the return value of ClassifyMask and from IsNumeric afterwards, which must
    // agree.
    bool numeric;
    bool hex; // only when numeric
};

class MaskClassifyTest : public ::testing::TestWithParam<ClassifyCase>
{
};

TEST_P(MaskClassifyTest, TellsNumericAndHexPatterns)
{
    const ClassifyCase& c = GetParam();
    MaskEngine engine;
    ASSERT_TRUE(engine.SetMask(c.mask, c.placeholder));
    EXPECT_EQ(engine.ClassifyMask(), c.numeric);
    EXPECT_EQ(engine.IsNumeric(), c.numeric);
    // IsHex is compared only for numeric patterns; for the others the table makes no promise, and
    // the false in their last column is just a filler.
    if (c.numeric) {
        EXPECT_EQ(engine.IsHex(), c.hex);
    }
}

// A numeric pattern may have a sign position at the front and, if it is decimal, one point that is
// not in front. Other literals rule it out, even the letter D: "DD" with "_D" looks like two
// digits in the mask, so the placeholder has to be consulted as well. B positions hold 0 and 1 but
// do not make a number.
INSTANTIATE_TEST_SUITE_P(Mask, MaskClassifyTest,
                         ::testing::Values(ClassifyCase{"page_hex8", L"HHHHHHHH", L"________", true, true},
                                           ClassifyCase{"page_hex3", L"HHH", L"___", true, true},
                                           ClassifyCase{"page_hex2", L"HH", L"__", true, true},
                                           ClassifyCase{"page_digit", L"D", L"_", true, false},
                                           ClassifyCase{"page_dec5", L"DDDDD", L"_____", true, false},
                                           ClassifyCase{"page_signed", L"SDDDDD", L"______", true, false},
                                           ClassifyCase{"decimal_point", L"DD.D", L"__._", true, false},
                                           ClassifyCase{"signed_hex", L"SHH", L"___", true, true},
                                           ClassifyCase{"sign_not_in_front", L"DS", L"__", false, false},
                                           ClassifyCase{"point_in_front", L".DD", L".__", false, false},
                                           ClassifyCase{"two_points", L"D.D.D", L"_._._", false, false},
                                           ClassifyCase{"point_with_hex", L"H.H", L"_._", false, false},
                                           ClassifyCase{"colon_literal", L"DD:DD", L"__:__", false, false},
                                           ClassifyCase{"minus_literal", L"D-D", L"_-_", false, false},
                                           ClassifyCase{"letter_d_as_literal", L"DD", L"_D", false, false},
                                           ClassifyCase{"bits", L"BBBB", L"____", false, false},
                                           ClassifyCase{"letters", L"CC", L"__", false, false},
                                           ClassifyCase{"alphanumeric", L"AA", L"__", false, false}),
                         CaseName<ClassifyCase>);

// ClassifyMask is a separate step that the engine depends on: setting a pattern and a range is not
// enough to have values checked.
TEST(MaskClassify, RefusesWhileMaskingIsOff)
{
    MaskEngine engine;
    EXPECT_FALSE(engine.ClassifyMask());
    EXPECT_FALSE(engine.IsNumeric());

    // Until the pattern is classified, the range check passes everything.
    ASSERT_TRUE(engine.SetMask(L"HHH", L"___"));
    // The bounds are accepted and stored even though the field is not classified yet. 0x800 lies
    // just above 0x7FF, so a check that did run would fail below.
    ASSERT_TRUE(engine.SetRange(0, 0x7FF, L""));
    EXPECT_TRUE(engine.Validate(L"800"));
    EXPECT_FALSE(engine.IsInvalid());
}

// ---- Validate ----

struct ValidateCase
{
    const char* name;
    std::wstring mask;
    std::wstring placeholder;
    // Bounds are doubles for hex fields too. A double holds integers of 32 bits exactly, so even
    // 0xFFFFFFFF compares without rounding.
    double min;
    double max;
    std::wstring text;
    bool valid;
};

class MaskValidateTest : public ::testing::TestWithParam<ValidateCase>
{
};

TEST_P(MaskValidateTest, ChecksTheValueAgainstTheRange)
{
    const ValidateCase& c = GetParam();
    MaskEngine engine = MakeField(c.mask, c.placeholder, c.min, c.max);

    // Validate both returns the verdict and stores it; the next two lines read the stored copy,
    // which also decides about the frame. MakeField leaves the field valid, so an invalid verdict
    // can only come from this call.
    EXPECT_EQ(engine.Validate(c.text), c.valid);
    EXPECT_EQ(engine.IsInvalid(), !c.valid);
    EXPECT_EQ(engine.DrawsInvalidFrame(), !c.valid);

    // Gaining the focus takes the red frame away until the next check.
    engine.ClearInvalid();
    EXPECT_FALSE(engine.DrawsInvalidFrame());
}

// The text is read as hex or decimal according to the classification: "800" on "HHH" is 2048, one
// above 0x7FF. An empty text is exempt from the range, but a lone sign counts as 0 and fails a
// range starting at 1. Validate does not repeat the pattern check, so "-10" on "HHH" is read as
// -16 and tested. "123456789" needs more than 32 bits and is clamped to 0xFFFFFFFF, just above the
// row's maximum of 0xFFFFFFFE.
INSTANTIATE_TEST_SUITE_P(
    Mask, MaskValidateTest,
    ::testing::Values(
        // Identifier fields: hexadecimal, bounds inclusive.
        ValidateCase{"hhh_800_above_7ff", L"HHH", L"___", 0, 0x7FF, L"800", false},
        ValidateCase{"hhh_7ff_at_max", L"HHH", L"___", 0, 0x7FF, L"7FF", true},
        ValidateCase{"hhh_lower_case", L"HHH", L"___", 0, 0x7FF, L"7ff", true},
        ValidateCase{"hhh_zero_at_min", L"HHH", L"___", 0, 0x7FF, L"0", true},
        ValidateCase{"hhh_empty", L"HHH", L"___", 0, 0x7FF, L"", true},
        ValidateCase{"hex8_extended_max", L"HHHHHHHH", L"________", 0, 0x1FFFFFFF, L"1FFFFFFF", true},
        ValidateCase{"hex8_above_extended_max", L"HHHHHHHH", L"________", 0, 0x1FFFFFFF, L"20000000", false},
        ValidateCase{"hex8_all_ones", L"HHHHHHHH", L"________", 0, 0xFFFFFFFF, L"FFFFFFFF", true},
        ValidateCase{"hh_byte", L"HH", L"__", 0, 0xFF, L"ff", true},
        ValidateCase{"hh_below_min", L"HH", L"__", 1, 0xFF, L"00", false},
        // Counts and positions: decimal.
        ValidateCase{"d_at_max", L"D", L"_", 0, 8, L"8", true},
        ValidateCase{"d_above_max", L"D", L"_", 0, 8, L"9", false},
        ValidateCase{"ddddd_below_min", L"DDDDD", L"_____", 1, 65535, L"0", false},
        ValidateCase{"ddddd_at_min", L"DDDDD", L"_____", 1, 65535, L"1", true},
        ValidateCase{"ddddd_at_max", L"DDDDD", L"_____", 1, 65535, L"65535", true},
        ValidateCase{"ddddd_above_max", L"DDDDD", L"_____", 1, 65535, L"99999", false},
        ValidateCase{"ddddd_leading_zeros", L"DDDDD", L"_____", 1, 65535, L"00007", true},
        // An empty field is valid whatever the range.
        ValidateCase{"empty_range_excludes_zero", L"DDDDD", L"_____", 1, 65535, L"", true},
        ValidateCase{"empty_negative_range", L"SDDDDD", L"______", -5, -1, L"", true},
        // Signed decimal field, range -1 to 65535: a lone minus reads as 0.
        ValidateCase{"signed_lone_minus", L"SDDDDD", L"______", -1, 65535, L"-", true},
        ValidateCase{"signed_lone_plus", L"SDDDDD", L"______", -1, 65535, L"+", true},
        ValidateCase{"signed_minus_one", L"SDDDDD", L"______", -1, 65535, L"-1", true},
        ValidateCase{"signed_minus_two", L"SDDDDD", L"______", -1, 65535, L"-2", false},
        ValidateCase{"signed_plus_five", L"SDDDDD", L"______", -1, 65535, L"+5", true},
        ValidateCase{"signed_lone_minus_range_above_zero", L"SDDDDD", L"______", 1, 65535, L"-", false},
        // A decimal point.
        ValidateCase{"point_at_max", L"DD.D", L"__._", 0.5, 12.5, L"12.5", true},
        ValidateCase{"point_above_max", L"DD.D", L"__._", 0.5, 12.5, L"12.6", false},
        ValidateCase{"point_below_min", L"DD.D", L"__._", 0.5, 12.5, L"0.4", false},
        ValidateCase{"point_first", L"DD.D", L"__._", 0.5, 12.5, L".5", true},
        ValidateCase{"point_last", L"DD.D", L"__._", 0.5, 12.5, L"1.", true},
        // Bounds count within the double epsilon (2.22e-16), absolute.
        ValidateCase{"zero_just_under_min_within_epsilon", L"D", L"_", 1e-16, 9, L"0", true},
        ValidateCase{"zero_under_min_beyond_epsilon", L"D", L"_", 3e-16, 9, L"0", false},
        ValidateCase{"zero_just_over_max_within_epsilon", L"SDDDDD", L"______", -1, -1e-16, L"0", true},
        ValidateCase{"zero_over_max_beyond_epsilon", L"SDDDDD", L"______", -1, -3e-16, L"0", false},
        // 0.1 + 0.2 is 0.30000000000000004, 5.6e-17 above 0.3.
        ValidateCase{"rounding_within_epsilon", L"D.D", L"_._", 0.1 + 0.2, 9, L"0.3", true},
        // The same text is not near a bound 1e-15 above it.
        ValidateCase{"point_under_min_beyond_epsilon", L"D.D", L"_._", 0.3 + 1e-15, 9, L"0.3", false},
        // Texts the pages may put into a field directly: the hex check reads signs and stops at the
        // first character that is no hex digit.
        ValidateCase{"hex_minus", L"HHH", L"___", -16, 16, L"-10", true},
        ValidateCase{"hex_minus_beyond_min", L"HHH", L"___", -16, 16, L"-11", false},
        ValidateCase{"hex_minus_signs_all_removed", L"HHH", L"___", -16, 16, L"--10", true},
        ValidateCase{"hex_plus_signs_all_removed", L"HHH", L"___", -16, 16, L"++10", true},
        ValidateCase{"hex_prefix", L"HHH", L"___", 0, 0x7FF, L"0x7FF", true},
        ValidateCase{"hex_stops_at_non_digit", L"HHH", L"___", 0, 0x7FF, L"7FFG", true},
        ValidateCase{"hex_saturates_at_32_bits", L"HHH", L"___", 0, 0xFFFFFFFE, L"123456789", false}),
    CaseName<ValidateCase>);

TEST(MaskValidate, PassesEverythingWhenTheMaskIsNotNumeric)
{
    // The bounds 1 and 2 are chosen so that a check would show: letters convert to 0, which is
    // outside, so "zz" passes only because the check is skipped.
    MaskEngine engine = MakeField(L"CC", L"__", 1, 2);
    ASSERT_FALSE(engine.IsNumeric());
    EXPECT_TRUE(engine.Validate(L"zz"));
    EXPECT_FALSE(engine.IsInvalid());
}

// The stored verdict and the drawn frame are two things: the frame needs an invalid verdict and a
// numeric pattern together, so IsInvalid can be true with no frame shown.
TEST(MaskValidate, RedFrameOnlyOnANumericMask)
{
    MaskEngine engine = MakeField(L"HHH", L"___", 0, 0x7FF);
    ASSERT_FALSE(engine.Validate(L"800"));
    ASSERT_TRUE(engine.DrawsInvalidFrame());

    // Reclassified as text, the field keeps its last verdict but no longer draws it.
    ASSERT_TRUE(engine.SetMask(L"CCC", L"___"));
    // Changing the pattern calls for a new classification. Neither SetMask nor ClassifyMask resets
    // the verdict, so it is still the one reached for "800".
    ASSERT_FALSE(engine.ClassifyMask());
    EXPECT_TRUE(engine.IsInvalid());
    EXPECT_FALSE(engine.DrawsInvalidFrame());
}

// ---- SetRange ----

struct RangeCase
{
    const char* name;
    double min;
    double max;
    bool accepted;
};

class MaskRangeTest : public ::testing::TestWithParam<RangeCase>
{
};

// A usable range needs a minimum that is below the maximum, so a range holding a single value
// can't be set.
TEST_P(MaskRangeTest, RefusesEqualOrInvertedBoundsAndKeepsTheOldRange)
{
    const RangeCase& c = GetParam();
    // The old range differs from the refused rows in both bounds, so a SetRange that stored one
    // bound before refusing would be noticed.
    MaskEngine engine = MakeField(L"SDDDDD", L"______", -1, 65535);

    EXPECT_EQ(engine.SetRange(c.min, c.max, L""), c.accepted);
    EXPECT_EQ(engine.Min(), c.accepted ? c.min : -1);
    EXPECT_EQ(engine.Max(), c.accepted ? c.max : 65535);
}

// Bounds are compared with the same tolerance as values, the double epsilon of about 2.22e-16. A
// gap of 1e-16 counts as equal and is refused, while 3e-16 is enough. Negative bounds are fine as
// long as they are in order: -100 is below -1.
INSTANTIATE_TEST_SUITE_P(Mask, MaskRangeTest,
                         ::testing::Values(RangeCase{"equal_five", 5, 5, false}, RangeCase{"inverted", 6, 5, false},
                                           RangeCase{"equal_within_epsilon", 0, 1e-16, false},
                                           RangeCase{"apart_beyond_epsilon", 0, 3e-16, true},
                                           RangeCase{"ordinary", 1, 65535, true},
                                           RangeCase{"negative", -100, -1, true}),
                         CaseName<RangeCase>);

TEST(MaskRange, RefusedRangeKeepsCheckingWithTheOldOne)
{
    MaskEngine engine = MakeField(L"DDDDD", L"_____", 1, 10);
    // The two calls cover equal and inverted bounds. Had either range been stored, "7" would lie
    // above its maximum of 5 and fail below; under the old range of 1 to 10 it passes and "11"
    // does not.
    ASSERT_FALSE(engine.SetRange(5, 5, L"7"));
    ASSERT_FALSE(engine.SetRange(6, 5, L"7"));
    EXPECT_TRUE(engine.Validate(L"7"));
    EXPECT_FALSE(engine.Validate(L"11"));
}

TEST(MaskRange, NewRangeRechecksTheTextOfANumericField)
{
    MaskEngine engine = MakeField(L"HHH", L"___", 0, 0xFFF);
    // The return value tells whether the bounds were accepted, not whether the text lies within
    // them. Here it is true while the text 0x800 is marked invalid by the same call.
    ASSERT_TRUE(engine.SetRange(0, 0x7FF, L"800"));
    EXPECT_TRUE(engine.IsInvalid());
    ASSERT_TRUE(engine.SetRange(0, 0xFFF, L"800"));
    EXPECT_FALSE(engine.IsInvalid());

    // A refused range checks nothing.
    ASSERT_TRUE(engine.SetRange(0, 0x7FF, L"800"));
    // The text "1" lies within the range in force, so if a refused call still checked its text,
    // the invalid verdict from the line before would be cleared.
    ASSERT_FALSE(engine.SetRange(5, 5, L"1"));
    EXPECT_TRUE(engine.IsInvalid());
}

TEST(MaskRange, UnclassifiedFieldIsNotChecked)
{
    // MakeField is avoided on purpose, since it would classify the pattern and so switch the check
    // on.
    MaskEngine engine;
    ASSERT_TRUE(engine.SetMask(L"HHH", L"___"));
    ASSERT_TRUE(engine.SetRange(0, 0x7FF, L"800"));
    EXPECT_FALSE(engine.IsInvalid());
}

// ---- SetText and the life of a field ----

TEST(MaskSetText, RefusesATextOutsideThePatternAndKeepsTheVerdict)
{
    // The minimum of 1 makes "0" a text that fits the pattern but not the range, which is what
    // separates the two results of SetText below.
    MaskEngine engine = MakeField(L"DDDDD", L"_____", 1, 65535);
    EXPECT_TRUE(engine.SetText(L"1"));
    EXPECT_FALSE(engine.IsInvalid());

    // SetText returns whether the pattern takes the text; the range affects only the verdict. "0"
    // is therefore accepted and flagged at once.
    EXPECT_TRUE(engine.SetText(L"0"));
    EXPECT_TRUE(engine.IsInvalid());
    // The refused "x" leaves the verdict of "0" in place. Validating it anyway would not show a
    // difference here, as letters read as 0, but the text must be reported as refused.
    EXPECT_FALSE(engine.SetText(L"x"));
    EXPECT_TRUE(engine.IsInvalid());
    EXPECT_FALSE(engine.SetText(L"123456"));

    // Without a mask any text goes in.
    MaskEngine plain;
    EXPECT_TRUE(plain.SetText(L"x"));
}

TEST(MaskField, TypingOutOfRangeIsAllowedAndFlaggedWhenTheFocusLeaves)
{
    MaskEngine engine = MakeField(L"HHH", L"___", 0, 0x7FF);
    // Typing is filtered by the pattern alone, so "800" goes in although it exceeds 0x7FF.
    // Refusing it while typing would get in the way of a user who is still editing.
    MaskEditState state = engine.TypeText({L"", 0, 0}, L"800");
    ASSERT_EQ(state.text, L"800");

    // Focus lost: the check fails, the parent hears wparam 0 and the frame turns red.
    EXPECT_FALSE(engine.Validate(state.text));
    EXPECT_TRUE(engine.DrawsInvalidFrame());

    // Focus back: the red frame goes while the user corrects the text.
    engine.ClearInvalid();
    EXPECT_FALSE(engine.DrawsInvalidFrame());
    // Typing over the full selection 0 to 3 replaces "800" with "7" and puts the caret at 1. The
    // optional can be dereferenced directly because "7" fits "HHH".
    state = *engine.TypeChar({state.text, 0, 3}, L'7');
    // Continues from the returned state, so the two letters land behind the 7. The result, 0x7FF,
    // equals the maximum, which belongs to the range.
    state = engine.TypeText(state, L"FF");
    ASSERT_EQ(state.text, L"7FF");
    EXPECT_TRUE(engine.Validate(state.text));
    EXPECT_FALSE(engine.DrawsInvalidFrame());
}

// ---- Number conversions ----

struct DoubleCase
{
    const char* name;
    std::wstring text;
    // May be NAN or an infinity; the test handles NAN separately.
    double expected;
};

class MaskDoubleValueTest : public ::testing::TestWithParam<DoubleCase>
{
};

TEST_P(MaskDoubleValueTest, ReadsLikeTheCConversion)
{
    const DoubleCase& c = GetParam();
    // The conversion is static and takes just the text, so neither a pattern nor a classification
    // influences it.
    const double value = MaskEngine::DoubleValue(c.text);
    // NaN is unequal to itself, so an equality check would fail even on the right result. The
    // other values are compared exactly, without tolerance; 0 and -0 count as equal, so the sign
    // of a zero is not tested.
    if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(value)) << value;
    else
        EXPECT_EQ(value, c.expected);
}

// The conversion reads the longest valid number at the start and ignores the rest; with none
// there, the result is 0. An exponent counts only if digits follow, so "1e+" is 1. A hex prefix
// without a hex digit leaves just its 0, and "-0x1p4" is minus 1 times 2 to the 4th, -16. Overflow
// becomes an infinity with the sign kept: "0.001e312" is 1e309, above the largest double. Too
// small a value becomes 0, while the subnormal 4e-320 survives.
INSTANTIATE_TEST_SUITE_P(
    Mask, MaskDoubleValueTest,
    ::testing::Values(DoubleCase{"integer", L"65535", 65535}, DoubleCase{"fraction", L"12.5", 12.5},
                      DoubleCase{"negative", L"-1", -1}, DoubleCase{"plus", L"+7", 7},
                      DoubleCase{"lone_minus", L"-", 0}, DoubleCase{"lone_plus", L"+", 0}, DoubleCase{"empty", L"", 0},
                      DoubleCase{"lone_point", L".", 0}, DoubleCase{"point_first", L".5", 0.5},
                      DoubleCase{"point_last", L"5.", 5}, DoubleCase{"leading_white_space", L" \t-3.25", -3.25},
                      DoubleCase{"stops_at_letter", L"1.5x", 1.5}, DoubleCase{"stops_at_second_point", L"1.2.3", 1.2},
                      DoubleCase{"exponent", L"1e3", 1000}, DoubleCase{"negative_exponent", L"25E-1", 2.5},
                      DoubleCase{"exponent_without_digits", L"1e", 1}, DoubleCase{"exponent_sign_only", L"1e+", 1},
                      DoubleCase{"two_signs", L"--5", 0}, DoubleCase{"plus_minus", L"+-5", 0},
                      DoubleCase{"minus_plus", L"-+5", 0}, DoubleCase{"letters", L"abc", 0},
                      DoubleCase{"hex_float", L"0x1A", 26}, DoubleCase{"hex_float_exponent", L"-0x1p4", -16},
                      DoubleCase{"hex_prefix_alone", L"0x", 0}, DoubleCase{"hex_prefix_then_non_digit", L"0xg", 0},
                      DoubleCase{"infinity", L"inf", HUGE_VAL}, DoubleCase{"minus_infinity", L"-Infinity", -HUGE_VAL},
                      DoubleCase{"not_a_number", L"nan", NAN}, DoubleCase{"overflow", L"1e999", HUGE_VAL},
                      DoubleCase{"negative_overflow", L"-1e999", -HUGE_VAL},
                      DoubleCase{"long_mantissa_overflow", L"0.001e312", HUGE_VAL},
                      DoubleCase{"underflow", L"1e-999", 0}, DoubleCase{"hex_float_overflow", L"0x1p99999", HUGE_VAL},
                      DoubleCase{"stops_at_wide_digit", L"1\u0661", 1},
                      // U+0131 would read as '1' if cut to its low byte.
                      DoubleCase{"stops_at_non_ascii", L"1\u0131", 1}, DoubleCase{"hex_prefix_then_inf", L"0xinf", 0},
                      DoubleCase{"subnormal", L"4e-320", 4e-320},
                      DoubleCase{"shortest_round_trip", L"0.30000000000000004", 0.1 + 0.2}),
    CaseName<DoubleCase>);

struct HexCase
{
    const char* name;
    std::wstring text;
    // A double because the results run from -4294967295 to 4294967295, which a 32-bit integer
    // can't cover, signed or unsigned.
    double expected;
};

class MaskSignedHexValueTest : public ::testing::TestWithParam<HexCase>
{
};

// This is the reading that hex fields use in the range check. It takes the sign off first,
// converts the rest to an unsigned 32-bit value and applies the minus at the end.
TEST_P(MaskSignedHexValueTest, ReadsSignsThenTheUnsignedHexValue)
{
    EXPECT_EQ(MaskEngine::SignedHexValue(GetParam().text), GetParam().expected);
}

// In "-+1" the minus is taken off, "+1" converts to 1 and the result is -1; the reverse order
// behaves differently, as the row for "+-1" shows. Clamping happens before the sign is applied:
// nine F digits need 36 bits, so the magnitude stops at 4294967295 and a leading minus turns that
// into -4294967295. A lone minus has no digits and gives 0.
INSTANTIATE_TEST_SUITE_P(Mask, MaskSignedHexValueTest,
                         ::testing::Values(HexCase{"plain", L"7FF", 0x7FF}, HexCase{"minus", L"-10", -16},
                                           HexCase{"many_minus", L"---10", -16}, HexCase{"many_plus", L"++10", 16},
                                           // After the plus signs the unsigned conversion sees "-1": all ones.
                                           HexCase{"plus_then_minus", L"+-1", 4294967295.0},
                                           HexCase{"minus_then_plus", L"-+1", -1}, HexCase{"lone_minus", L"-", 0},
                                           HexCase{"saturates", L"FFFFFFFFF", 4294967295.0},
                                           HexCase{"negative_saturated", L"-FFFFFFFFF", -4294967295.0}),
                         CaseName<HexCase>);

} // namespace

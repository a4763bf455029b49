#pragma once
// The tokens of a DBC file: identifiers (section keywords such as BO_ and SG_ are identifiers too),
// numbers, strings and single punctuation characters, each with its line. Whitespace and line ends
// only separate tokens, but a token knows whether it starts its line and whether that line is
// indented, which is how the parser ends the sections that have no closing ';' (NS_'s indented list,
// BU_, the receivers of SG_).
//
//   BO_ 2566834709 EngineData: 8 Engine        identifier, number, identifier, ':', number, identifier
//   SG_ Rpm : 24|16@1+ (0.125,0) [0|8031.875] "rpm" Gauge
//   CM_ SG_ 100 Rpm "Engine \"speed\"";        a string: \" and \\ unescaped, line ends kept inside
//
// A sign starts a number only after a character that cannot end one, so `@1+`, `1-5` and `[0|-40]`
// read as 1 '+', 1 '-' 5 and 0 '|' -40. No state beyond the text; one lexer per read.

#include "command/Result.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class DbcTokenKind : uint8_t
{
    kIdentifier,
    kNumber,
    kString,
    kPunctuation,
    kEnd
};

struct DbcToken
{
    DbcTokenKind kind = DbcTokenKind::kEnd;
    std::string text; // a string's content unescaped; the token's characters otherwise
    int line = 0;
    bool startsLine = false; // nothing but whitespace before it on its line
    bool indented = false;   // starts its line after some whitespace

    bool IsPunctuation(char c) const { return kind == DbcTokenKind::kPunctuation && text.size() == 1 && text[0] == c; }
};

// The file's tokens, ending with one of kind kEnd; or "<file>:<line>: <reason>" for a string without
// its closing quote.
Result<std::vector<DbcToken>> TokenizeDbc(std::string_view text, const std::string& fileName);

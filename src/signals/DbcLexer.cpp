#include "DbcLexer.h"

namespace {

bool IsIdentifierStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsIdentifierChar(char c)
{
    return IsIdentifierStart(c) || IsDigit(c);
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

Result<std::vector<DbcToken>> TokenizeDbc(std::string_view text, const std::string& fileName)
{
    std::vector<DbcToken> tokens;
    int line = 1;
    bool lineStart = true;
    bool indent = false;
    size_t i = 0;
    // Skips a UTF-8 byte order mark, which some editors write.
    if (text.starts_with("\xEF\xBB\xBF"))
        i = 3;
    while (i < text.size()) {
        const char c = text[i];
        if (IsSpace(c)) {
            if (c == '\n') {
                ++line;
                lineStart = true;
                indent = false;
            } else if (lineStart) {
                indent = true;
            }
            ++i;
            continue;
        }
        DbcToken token;
        token.line = line;
        token.startsLine = lineStart;
        token.indented = lineStart && indent;
        lineStart = false;
        const size_t begin = i;
        const bool signStartsNumber = (c == '-' || c == '+') && i + 1 < text.size() &&
                                      (IsDigit(text[i + 1]) || text[i + 1] == '.') &&
                                      (i == 0 || !(IsIdentifierChar(text[i - 1]) || text[i - 1] == '.'));
        if (c == '"') {
            token.kind = DbcTokenKind::kString;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char s = text[i++];
                if (s == '"') {
                    closed = true;
                    break;
                }
                if (s == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
                    token.text += text[i++];
                    continue;
                }
                if (s == '\r' && i < text.size() && text[i] == '\n')
                    continue; // CR LF inside a string reads as LF
                if (s == '\n')
                    ++line;
                token.text += s;
            }
            if (!closed)
                return Failure{fileName + ":" + std::to_string(token.line) + ": string without its closing '\"'"};
        } else if (IsIdentifierStart(c)) {
            token.kind = DbcTokenKind::kIdentifier;
            while (i < text.size() && IsIdentifierChar(text[i]))
                ++i;
            token.text = text.substr(begin, i - begin);
        } else if (IsDigit(c) || signStartsNumber || (c == '.' && i + 1 < text.size() && IsDigit(text[i + 1]))) {
            token.kind = DbcTokenKind::kNumber;
            if (c == '-' || c == '+')
                ++i;
            while (i < text.size() && (IsDigit(text[i]) || text[i] == '.'))
                ++i;
            if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                size_t j = i + 1;
                if (j < text.size() && (text[j] == '-' || text[j] == '+'))
                    ++j;
                if (j < text.size() && IsDigit(text[j])) {
                    while (j < text.size() && IsDigit(text[j]))
                        ++j;
                    i = j;
                }
            }
            token.text = text.substr(begin, i - begin);
        } else {
            token.kind = DbcTokenKind::kPunctuation;
            token.text = std::string(1, c);
            ++i;
        }
        tokens.push_back(std::move(token));
    }
    DbcToken end;
    end.line = line;
    end.startsLine = true;
    tokens.push_back(std::move(end));
    return tokens;
}

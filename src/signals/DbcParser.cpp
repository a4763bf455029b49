#include "DbcParser.h"

#include "DbcLexer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <unordered_map>

namespace {

constexpr uint32_t kExtendedIdFlag = 0x80000000u;
// The pseudo message CANdb++ keeps signals in that belong to no frame.
constexpr uint32_t kIndependentSignalsId = 0xC0000000u;
// The decoder numbers a message's signals in 16 bits.
constexpr size_t kMaxSignalsPerMessage = 65535;

// Sections the decoder has no use for; each ends with ';'.
const std::set<std::string, std::less<>> kSkippedSections = {
    "EV_",           "ENVVAR_DATA_", "SGTYPE_",     "SGTYPE_VAL_", "BO_TX_BU_",       "SIG_GROUP_",     "CAT_DEF_",
    "CAT_",          "FILTER",       "BA_DEF_REL_", "BA_REL_",     "BA_DEF_DEF_REL_", "BA_DEF_SGTYPE_", "BA_SGTYPE_",
    "SIG_TYPE_REF_", "BU_SG_REL_",   "BU_EV_REL_",  "BU_BO_REL_",
};

std::string Show(const DbcToken& token)
{
    switch (token.kind) {
    case DbcTokenKind::kEnd:
        return "the end of the file";
    case DbcTokenKind::kString:
        return "\"" + token.text + "\"";
    default:
        return "'" + token.text + "'";
    }
}

} // namespace

// One pass over the tokens, filling a database; the first fault it cannot read past stops it and is
// kept as the reason.
class DbcParser
{
public:
    DbcParser(std::vector<DbcToken> tokens, SignalDatabase& database, const std::string& fileName)
        : m_tokens(std::move(tokens)), m_database(database)
    {
        m_database.m_fileName = fileName;
    }

    Status Parse()
    {
        while (Peek().kind != DbcTokenKind::kEnd && !m_error) {
            const DbcToken& token = Peek();
            if (token.kind != DbcTokenKind::kIdentifier) {
                Fail(token, "expected a section keyword, found " + Show(token));
                break;
            }
            const std::string keyword = token.text;
            if (keyword != "SG_")
                m_message = -1;
            if (keyword == "SG_")
                ParseSignal();
            else if (keyword == "BO_")
                ParseMessage();
            else if (keyword == "VERSION")
                ParseVersion();
            else if (keyword == "NS_")
                SkipIndentedList();
            else if (keyword == "BS_")
                SkipLine();
            else if (keyword == "BU_")
                ParseNodes();
            else if (keyword == "CM_")
                ParseComment();
            else if (keyword == "BA_DEF_")
                ParseAttributeDefinition();
            else if (keyword == "BA_DEF_DEF_")
                ParseAttributeDefault();
            else if (keyword == "BA_")
                ParseAttribute();
            else if (keyword == "VAL_")
                ParseValueLabels();
            else if (keyword == "VAL_TABLE_")
                ParseValueTable();
            else if (keyword == "SIG_VALTYPE_")
                ParseValueType();
            else if (keyword == "SG_MUL_VAL_")
                ParseMultiplexValues();
            else if (kSkippedSections.contains(keyword))
                SkipPastSemicolon();
            else
                SkipUnknown();
        }
        if (m_error)
            return Failure{*m_error};
        m_database.Finish();
        return {};
    }

private:
    const DbcToken& Peek() const { return m_tokens[m_at]; }
    const DbcToken& Take()
    {
        const DbcToken& token = m_tokens[m_at];
        if (token.kind != DbcTokenKind::kEnd)
            ++m_at;
        return token;
    }
    std::string Where(int line) const { return m_database.m_fileName + ":" + std::to_string(line) + ": "; }
    void Fail(const DbcToken& at, const std::string& reason)
    {
        if (!m_error)
            m_error = Where(at.line) + reason;
    }
    void Warn(int line, const std::string& text) { m_database.Warn(line, text); }

    // ---- tokens of a kind; each fails the parse and gives nothing when the next token is another ----
    std::optional<std::string> Identifier(const char* what)
    {
        if (m_error)
            return std::nullopt;
        if (Peek().kind != DbcTokenKind::kIdentifier) {
            Fail(Peek(), std::string("expected ") + what + ", found " + Show(Peek()));
            return std::nullopt;
        }
        return Take().text;
    }
    std::optional<std::string> String(const char* what)
    {
        if (m_error)
            return std::nullopt;
        if (Peek().kind != DbcTokenKind::kString) {
            Fail(Peek(), std::string("expected ") + what + " (a quoted string), found " + Show(Peek()));
            return std::nullopt;
        }
        return Take().text;
    }
    bool Punctuation(char c)
    {
        if (m_error)
            return false;
        if (!Peek().IsPunctuation(c)) {
            Fail(Peek(), std::string("expected '") + c + "', found " + Show(Peek()));
            return false;
        }
        Take();
        return true;
    }
    std::optional<double> Number(const char* what)
    {
        if (m_error)
            return std::nullopt;
        const DbcToken& token = Peek();
        double value = 0;
        if (token.kind == DbcTokenKind::kNumber) {
            std::string_view text = token.text;
            if (text.starts_with('+'))
                text.remove_prefix(1);
            const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
            if (result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value)) {
                Take();
                return value;
            }
        }
        Fail(token, std::string("expected ") + what + " (a number), found " + Show(token));
        return std::nullopt;
    }
    std::optional<uint64_t> Unsigned(const char* what, uint64_t max)
    {
        if (m_error)
            return std::nullopt;
        const DbcToken& token = Peek();
        uint64_t value = 0;
        if (token.kind == DbcTokenKind::kNumber) {
            const std::string& text = token.text;
            const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
            if (result.ec == std::errc() && result.ptr == text.data() + text.size() && value <= max) {
                Take();
                return value;
            }
        }
        Fail(token, std::string("expected ") + what + " (a whole number from 0 to " + std::to_string(max) +
                        "), found " + Show(token));
        return std::nullopt;
    }
    // A label's value: a whole number, negative ones as their two's complement.
    std::optional<uint64_t> LabelValue()
    {
        if (m_error)
            return std::nullopt;
        const DbcToken& token = Peek();
        if (token.kind == DbcTokenKind::kNumber) {
            std::string_view text = token.text;
            if (text.starts_with('+'))
                text.remove_prefix(1);
            const char* end = text.data() + text.size();
            uint64_t value = 0;
            int64_t negative = 0;
            double number = 0;
            if (const auto r = std::from_chars(text.data(), end, value); r.ec == std::errc() && r.ptr == end) {
                Take();
                return value;
            }
            if (const auto r = std::from_chars(text.data(), end, negative); r.ec == std::errc() && r.ptr == end) {
                Take();
                return static_cast<uint64_t>(negative);
            }
            if (const auto r = std::from_chars(text.data(), end, number);
                r.ec == std::errc() && r.ptr == end && number == std::trunc(number) && std::abs(number) < 0x1p63) {
                Take();
                return static_cast<uint64_t>(static_cast<int64_t>(number));
            }
        }
        Fail(token, "expected a label's value (a whole number), found " + Show(token));
        return std::nullopt;
    }
    // The message a section names by its identifier as the file writes it (bit 31 for extended).
    MessageDefinition* MessageById(uint64_t dbcId)
    {
        const auto it = m_messagesById.find(dbcId);
        return it == m_messagesById.end() ? nullptr : &m_database.m_messages[it->second];
    }
    // A signal of a message a section names, or a warning naming the section and nullptr.
    SignalDefinition* NamedSignal(const char* section, int line, uint64_t dbcId, const std::string& signalName)
    {
        MessageDefinition* message = MessageById(dbcId);
        if (!message) {
            Warn(line, std::string(section) + " for signal '" + signalName + "' of message " + std::to_string(dbcId) +
                           ", which the file does not define: not used");
            return nullptr;
        }
        const auto& index = m_signalIndexes[static_cast<size_t>(message - m_database.m_messages.data())];
        if (const auto it = index.find(signalName); it != index.end())
            return &message->signalList[it->second];
        Warn(line, std::string(section) + " for signal '" + signalName + "', which message '" + message->name +
                       "' does not have: not used");
        return nullptr;
    }
    bool AtUnindentedLineStart() const
    {
        return Peek().kind == DbcTokenKind::kEnd || (Peek().startsLine && !Peek().indented);
    }

    // ---- sections ----
    void ParseVersion()
    {
        Take();
        if (const auto version = String("the version"))
            m_database.m_version = *version;
    }
    void SkipIndentedList()
    {
        Take();
        while (!AtUnindentedLineStart())
            Take();
    }
    void SkipLine()
    {
        Take();
        while (Peek().kind != DbcTokenKind::kEnd && !Peek().startsLine)
            Take();
    }
    void SkipPastSemicolon()
    {
        const DbcToken& keyword = Take();
        while (Peek().kind != DbcTokenKind::kEnd && !Peek().IsPunctuation(';'))
            Take();
        if (Peek().kind == DbcTokenKind::kEnd)
            Fail(keyword, keyword.text + " without its closing ';'");
        Take();
    }
    void SkipUnknown()
    {
        const DbcToken& keyword = Take();
        Warn(keyword.line, "unknown section '" + keyword.text + "' skipped");
        while (!AtUnindentedLineStart())
            Take();
    }
    void ParseNodes()
    {
        Take();
        if (!Punctuation(':'))
            return;
        while (!Peek().startsLine && Peek().kind == DbcTokenKind::kIdentifier)
            m_database.m_nodes.push_back(Take().text);
        if (!Peek().startsLine)
            Fail(Peek(), "expected a node name, found " + Show(Peek()));
    }

    void ParseMessage()
    {
        const int line = Take().line;
        const auto dbcId = Unsigned("a message identifier", 0xFFFFFFFF);
        const auto name = Identifier("a message name");
        Punctuation(':');
        const auto size = Unsigned("the message size", 255);
        if (m_error)
            return;
        MessageDefinition message;
        message.name = *name;
        message.line = line;
        message.extended = (*dbcId & kExtendedIdFlag) != 0;
        message.id = static_cast<uint32_t>(*dbcId & ~kExtendedIdFlag);
        if (*dbcId == kIndependentSignalsId) {
            message.matched = false;
        } else if (message.id > MaxCanId(message.extended)) {
            Fail(m_tokens[m_at - 1],
                 "message '" + message.name + "': identifier " + std::to_string(*dbcId) +
                     (message.extended ? " is more than 29 bits"
                                       : " is more than 11 bits and has no extended flag (bit 31)"));
            return;
        }
        if (*size > kMaxFdDataLength) {
            Fail(m_tokens[m_at - 1],
                 "message '" + message.name + "': size " + std::to_string(*size) + " is more than 64 bytes");
            return;
        }
        message.size = static_cast<uint8_t>(*size);
        if (Peek().kind == DbcTokenKind::kIdentifier && !Peek().startsLine)
            message.transmitter = Take().text;
        m_message = static_cast<int>(m_database.m_messages.size());
        m_messagesById.emplace(*dbcId, m_database.m_messages.size()); // the first of a twice-used id
        m_database.m_messages.push_back(std::move(message));
        m_signalIndexes.emplace_back();
    }

    void ParseSignal()
    {
        const DbcToken& keyword = Take();
        const int line = keyword.line;
        if (m_message < 0) {
            Fail(keyword, "SG_ outside a message (no BO_ line before it)");
            return;
        }
        SignalDefinition signal;
        signal.line = line;
        if (const auto name = Identifier("a signal name"))
            signal.name = *name;
        if (!m_error && Peek().kind == DbcTokenKind::kIdentifier)
            ParseMultiplexIndicator(Take(), signal);
        Punctuation(':');
        const auto start = Unsigned("the start bit", 65535);
        Punctuation('|');
        const auto length = Unsigned("the signal length", 255);
        Punctuation('@');
        const auto order = Unsigned("the byte order (0 or 1)", 1);
        if (m_error)
            return;
        if (*length < 1 || *length > 64) {
            Fail(m_tokens[m_at - 3],
                 "signal '" + signal.name + "': length " + std::to_string(*length) + " is not 1 to 64 bits");
            return;
        }
        signal.startBit = static_cast<uint16_t>(*start);
        signal.length = static_cast<uint8_t>(*length);
        signal.byteOrder = *order == 1 ? ByteOrder::kIntel : ByteOrder::kMotorola;
        if (Peek().IsPunctuation('+') || Peek().IsPunctuation('-'))
            signal.valueType = Take().text == "-" ? SignalValueType::kSigned : SignalValueType::kUnsigned;
        else
            return Fail(Peek(), "expected '+' or '-' (unsigned or signed), found " + Show(Peek()));
        Punctuation('(');
        const auto factor = Number("the factor");
        Punctuation(',');
        const auto offset = Number("the offset");
        Punctuation(')');
        Punctuation('[');
        const auto minimum = Number("the minimum");
        Punctuation('|');
        const auto maximum = Number("the maximum");
        Punctuation(']');
        const auto unit = String("the unit");
        if (m_error)
            return;
        signal.factor = *factor;
        signal.offset = *offset;
        signal.minimum = *minimum;
        signal.maximum = *maximum;
        signal.unit = *unit;
        while (Peek().kind != DbcTokenKind::kEnd && !Peek().startsLine) {
            if (Peek().kind == DbcTokenKind::kIdentifier)
                signal.receivers.push_back(Take().text);
            else if (Peek().IsPunctuation(','))
                Take();
            else
                return Fail(Peek(), "expected a receiving node, found " + Show(Peek()));
        }
        MessageDefinition& message = m_database.m_messages[static_cast<size_t>(m_message)];
        if (message.signalList.size() >= kMaxSignalsPerMessage)
            return Fail(keyword, "message '" + message.name + "' has more than " +
                                     std::to_string(kMaxSignalsPerMessage) + " signals");
        if (!m_signalIndexes[static_cast<size_t>(m_message)].emplace(signal.name, message.signalList.size()).second)
            Warn(line, "signal '" + signal.name + "' of message '" + message.name +
                           "' is defined twice: CM_, VAL_, BA_ and SG_MUL_VAL_ go to the first");
        message.signalList.push_back(std::move(signal));
    }

    // M, mN or mNM.
    void ParseMultiplexIndicator(const DbcToken& token, SignalDefinition& signal)
    {
        const std::string& text = token.text;
        if (text == "M") {
            signal.multiplexor = true;
            return;
        }
        std::string_view digits = text;
        if (digits.size() >= 2 && digits.front() == 'm') {
            digits.remove_prefix(1);
            if (digits.back() == 'M') {
                signal.multiplexor = true;
                digits.remove_suffix(1);
            }
            uint64_t value = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (!digits.empty() && r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
                signal.multiplexed = true;
                signal.multiplexValue = value;
                return;
            }
        }
        Fail(token, "signal '" + signal.name + "': '" + text + "' is no multiplexer indicator (M, mN or mNM)");
    }

    void ParseComment()
    {
        const int line = Take().line;
        std::string target;
        if (Peek().kind == DbcTokenKind::kString) {
            m_database.m_comment = Take().text;
        } else if (const auto object = Identifier("a comment's object (BU_, BO_, SG_, EV_) or text")) {
            if (*object == "BU_" || *object == "EV_") {
                Identifier("a name");
                String("the comment"); // nodes' and environment variables' comments are not kept
            } else if (*object == "BO_") {
                const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
                const auto text = String("the comment");
                if (text) {
                    if (MessageDefinition* message = MessageById(*id))
                        message->comment = *text;
                    else
                        Warn(line,
                             "CM_ for message " + std::to_string(*id) + ", which the file does not define: not used");
                }
            } else if (*object == "SG_") {
                const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
                const auto name = Identifier("a signal name");
                const auto text = String("the comment");
                if (text)
                    if (SignalDefinition* signal = NamedSignal("CM_", line, *id, *name))
                        signal->comment = *text;
            } else {
                Fail(m_tokens[m_at - 1], "CM_: '" + *object + "' is no comment's object (BU_, BO_, SG_, EV_)");
            }
        }
        Punctuation(';');
    }

    std::optional<AttributeValue> AttributeValueToken()
    {
        if (Peek().kind == DbcTokenKind::kString) {
            AttributeValue value;
            value.isString = true;
            value.text = Take().text;
            return value;
        }
        const auto number = Number("an attribute value");
        if (!number)
            return std::nullopt;
        AttributeValue value;
        value.number = *number;
        return value;
    }

    void ParseAttributeDefinition()
    {
        Take();
        AttributeDefinition definition;
        if (Peek().kind == DbcTokenKind::kIdentifier) {
            const std::string object = Take().text;
            if (object == "BU_")
                definition.object = AttributeDefinition::Object::kNode;
            else if (object == "BO_")
                definition.object = AttributeDefinition::Object::kMessage;
            else if (object == "SG_")
                definition.object = AttributeDefinition::Object::kSignal;
            else if (object == "EV_")
                definition.object = AttributeDefinition::Object::kEnvironment;
            else
                return Fail(m_tokens[m_at - 1],
                            "BA_DEF_: '" + object + "' is no attribute's object (BU_, BO_, SG_, EV_)");
        }
        const auto name = String("the attribute's name");
        const auto type = Identifier("the attribute's type (INT, HEX, FLOAT, STRING, ENUM)");
        if (m_error)
            return;
        if (*type == "INT")
            definition.type = AttributeDefinition::Type::kInt;
        else if (*type == "HEX")
            definition.type = AttributeDefinition::Type::kHex;
        else if (*type == "FLOAT")
            definition.type = AttributeDefinition::Type::kFloat;
        else if (*type == "STRING")
            definition.type = AttributeDefinition::Type::kString;
        else if (*type == "ENUM")
            definition.type = AttributeDefinition::Type::kEnum;
        else
            return Fail(m_tokens[m_at - 1], "BA_DEF_ \"" + *name + "\": '" + *type + "' is no attribute type");
        if (definition.type == AttributeDefinition::Type::kEnum) {
            while (Peek().kind == DbcTokenKind::kString) {
                definition.enumNames.push_back(Take().text);
                if (Peek().IsPunctuation(','))
                    Take();
            }
        } else {
            while (Peek().kind == DbcTokenKind::kNumber)
                Take(); // the range, not checked against
        }
        if (!Punctuation(';'))
            return;
        m_database.m_attributeDefinitions[*name] = std::move(definition);
    }

    void ParseAttributeDefault()
    {
        const int line = Take().line;
        const auto name = String("the attribute's name");
        auto value = m_error ? std::nullopt : AttributeValueToken();
        if (!Punctuation(';'))
            return;
        const auto it = m_database.m_attributeDefinitions.find(*name);
        if (it == m_database.m_attributeDefinitions.end()) {
            Warn(line, "BA_DEF_DEF_ for attribute \"" + *name + "\", which no BA_DEF_ defines: not used");
            return;
        }
        it->second.defaultValue = std::move(value);
    }

    void ParseAttribute()
    {
        const int line = Take().line;
        const auto name = String("the attribute's name");
        if (m_error)
            return;
        AttributeMap* target = &m_database.m_networkAttributes;
        if (Peek().kind == DbcTokenKind::kIdentifier) {
            const std::string object = Take().text;
            if (object == "BU_" || object == "EV_") {
                Identifier("a name");
                target = nullptr; // nodes' and environment variables' attributes are not kept
            } else if (object == "BO_") {
                const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
                MessageDefinition* message = id ? MessageById(*id) : nullptr;
                if (id && !message)
                    Warn(line, "BA_ \"" + *name + "\" for message " + std::to_string(*id) +
                                   ", which the file does not define: not used");
                target = message ? &message->attributes : nullptr;
            } else if (object == "SG_") {
                const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
                const auto signalName = Identifier("a signal name");
                SignalDefinition* signal = m_error ? nullptr : NamedSignal("BA_", line, *id, *signalName);
                target = signal ? &signal->attributes : nullptr;
            } else {
                return Fail(m_tokens[m_at - 1], "BA_: '" + object + "' is no attribute's object (BU_, BO_, SG_, EV_)");
            }
        }
        auto value = m_error ? std::nullopt : AttributeValueToken();
        if (!Punctuation(';'))
            return;
        if (target)
            (*target)[*name] = std::move(*value);
    }

    // Pairs of a value and its label up to ';'.
    std::optional<std::vector<ValueLabel>> Labels(const char* section, int line)
    {
        std::vector<ValueLabel> labels;
        while (!m_error && !Peek().IsPunctuation(';')) {
            const auto value = LabelValue();
            const auto text = String("a label");
            if (text)
                labels.push_back(ValueLabel{*value, *text});
        }
        if (!Punctuation(';'))
            return std::nullopt;
        std::stable_sort(labels.begin(), labels.end(),
                         [](const ValueLabel& a, const ValueLabel& b) { return a.raw < b.raw; });
        const auto twice = std::adjacent_find(labels.begin(), labels.end(),
                                              [](const ValueLabel& a, const ValueLabel& b) { return a.raw == b.raw; });
        if (twice != labels.end()) {
            Warn(line, std::string(section) + ": value " + std::to_string(static_cast<int64_t>(twice->raw)) +
                           " has more than one label; the first, '" + twice->text + "', is used");
            labels.erase(std::unique(labels.begin(), labels.end(),
                                     [](const ValueLabel& a, const ValueLabel& b) { return a.raw == b.raw; }),
                         labels.end());
        }
        return labels;
    }

    void ParseValueLabels()
    {
        const int line = Take().line;
        if (Peek().kind == DbcTokenKind::kIdentifier) {
            Take(); // an environment variable's labels: not kept
            Labels("VAL_", line);
            return;
        }
        const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
        const auto name = Identifier("a signal name");
        if (m_error)
            return;
        auto labels = Labels("VAL_", line);
        if (!labels)
            return;
        if (SignalDefinition* signal = NamedSignal("VAL_", line, *id, *name))
            signal->labels = std::move(*labels);
    }

    void ParseValueTable()
    {
        const int line = Take().line;
        const auto name = Identifier("a value table's name");
        if (m_error)
            return;
        if (auto labels = Labels("VAL_TABLE_", line))
            m_database.m_valueTables[*name] = std::move(*labels);
    }

    void ParseValueType()
    {
        const int line = Take().line;
        const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
        const auto name = Identifier("a signal name");
        if (!m_error && Peek().IsPunctuation(':'))
            Take();
        const auto type = Unsigned("the value type (0, 1 or 2)", 2);
        if (!Punctuation(';'))
            return;
        if (SignalDefinition* signal = NamedSignal("SIG_VALTYPE_", line, *id, *name)) {
            if (*type == 1)
                signal->valueType = SignalValueType::kFloat32;
            else if (*type == 2)
                signal->valueType = SignalValueType::kFloat64;
        }
    }

    void ParseMultiplexValues()
    {
        const int line = Take().line;
        const auto id = Unsigned("a message identifier", 0xFFFFFFFF);
        const auto name = Identifier("a signal name");
        const auto selector = Identifier("the multiplexor's name");
        std::vector<MuxRange> ranges;
        while (!m_error && !Peek().IsPunctuation(';')) {
            const auto first = Unsigned("a multiplexor value", UINT64_MAX);
            std::optional<uint64_t> last;
            // "3-5" reads as 3 '-' 5; "3 -5" as 3 and -5.
            if (Peek().IsPunctuation('-')) {
                Take();
                last = Unsigned("a multiplexor value", UINT64_MAX);
            } else if (Peek().kind == DbcTokenKind::kNumber && Peek().text.starts_with('-')) {
                m_tokens[m_at].text.erase(0, 1);
                last = Unsigned("a multiplexor value", UINT64_MAX);
            } else {
                Fail(Peek(), "expected a range of multiplexor values (first-last), found " + Show(Peek()));
            }
            if (m_error)
                return;
            if (*last < *first)
                return Fail(m_tokens[m_at - 1], "multiplexor range " + std::to_string(*first) + "-" +
                                                    std::to_string(*last) + " runs backwards");
            ranges.push_back(MuxRange{*first, *last});
            if (Peek().IsPunctuation(','))
                Take();
        }
        if (!Punctuation(';'))
            return;
        if (SignalDefinition* signal = NamedSignal("SG_MUL_VAL_", line, *id, *name)) {
            if (!signal->selectorName.empty() && signal->selectorName != *selector) {
                Warn(line, "SG_MUL_VAL_ for signal '" + signal->name + "' names multiplexor '" + *selector +
                               "' after '" + signal->selectorName + "': not used");
                return;
            }
            signal->selectorName = *selector;
            signal->selectorLine = line;
            signal->selectorValues.insert(signal->selectorValues.end(), ranges.begin(), ranges.end());
        }
    }

    std::vector<DbcToken> m_tokens;
    size_t m_at = 0;
    SignalDatabase& m_database;
    std::optional<std::string> m_error;
    int m_message = -1; // the message SG_ lines belong to
    std::unordered_map<uint64_t, size_t> m_messagesById;
    std::vector<std::unordered_map<std::string, size_t>> m_signalIndexes; // per message: name -> first index
};

Result<SignalDatabase> ParseDbc(std::string_view text, const std::string& fileName)
{
    auto tokens = TokenizeDbc(text, fileName);
    if (!tokens)
        return Failure{tokens.Reason()};
    SignalDatabase database;
    DbcParser parser(std::move(*tokens), database, fileName);
    if (const Status status = parser.Parse(); !status)
        return Failure{status.Reason()};
    return database;
}

Result<SignalDatabase> LoadDbcFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Failure{path + ": cannot be opened: " + std::strerror(errno)};
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxDbcFileBytes)
            return Failure{path + ": more than " + std::to_string(kMaxDbcFileBytes >> 20) +
                           " MiB, too large for a DBC file"};
    }
    if (in.bad())
        return Failure{path + ": cannot be read: " + std::strerror(errno)};
    return ParseDbc(text, path);
}

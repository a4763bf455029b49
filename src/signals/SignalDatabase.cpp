#include "SignalDatabase.h"

#include <algorithm>
#include <bitset>
#include <charconv>
#include <cmath>

namespace {

// Pairs of signals the overlap check compares at most per database: a hostile file with thousands of
// signals in one message is checked this far, and a warning says where it stopped.
constexpr size_t kMaxOverlapComparisons = size_t{1} << 22;
constexpr int kMaxMessageBits = kMaxFdDataLength * 8;
// How far up a chain of multiplexors the overlap check looks (real files nest two or three deep).
constexpr size_t kMaxMultiplexDepth = 32;

std::string Hex(uint32_t value)
{
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text = "0x";
    for (const char* c = buffer; c != result.ptr; ++c)
        text += static_cast<char>(*c >= 'a' ? *c - 'a' + 'A' : *c);
    return text;
}

std::string Quoted(std::string_view name)
{
    // Appended piece by piece: "'" + std::string(...) trips GCC 12's bogus -Wrestrict at -O3 (GCC bug
    // 105329).
    std::string quoted(1, '\'');
    quoted.append(name);
    quoted += '\'';
    return quoted;
}

std::string MessageName(const MessageDefinition& message)
{
    return Quoted(message.name) + " (" + Hex(message.id) + (message.extended ? " extended" : "") + ")";
}

// The bits a signal covers, numbered byte * 8 + bit in byte; bits past 64 bytes are left out.
std::bitset<kMaxMessageBits> SignalBits(const SignalDefinition& signal)
{
    std::bitset<kMaxMessageBits> bits;
    if (signal.byteOrder == ByteOrder::kIntel) {
        for (int b = signal.startBit; b < signal.startBit + signal.length && b < kMaxMessageBits; ++b)
            bits.set(static_cast<size_t>(b));
    } else {
        const int msb = (signal.startBit / 8) * 8 + (7 - signal.startBit % 8);
        for (int at = msb; at < msb + signal.length && at < kMaxMessageBits; ++at)
            bits.set(static_cast<size_t>((at / 8) * 8 + (7 - at % 8)));
    }
    return bits;
}

// The bytes a signal needs, in its byte order's sense.
int SignalEndByte(const SignalDefinition& signal)
{
    if (signal.byteOrder == ByteOrder::kIntel)
        return (signal.startBit + signal.length - 1) / 8 + 1;
    const int msb = (signal.startBit / 8) * 8 + (7 - signal.startBit % 8);
    return (msb + signal.length - 1) / 8 + 1;
}

bool Intersect(const std::vector<MuxRange>& a, const std::vector<MuxRange>& b)
{
    for (const MuxRange& x : a)
        for (const MuxRange& y : b)
            if (x.first <= y.last && y.first <= x.last)
                return true;
    return false;
}

bool Contains(const std::vector<MuxRange>& ranges, uint64_t value)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [value](const MuxRange& r) { return value >= r.first && value <= r.last; });
}

// Two signals never in the same frame: somewhere up their chains of multiplexors, the same multiplexor
// selects them by values that do not meet.
bool Exclusive(std::span<const SignalDefinition> signalList, size_t a, size_t b)
{
    const size_t limit = kMaxMultiplexDepth;
    size_t stepsA = 0;
    for (size_t x = a; signalList[x].selector >= 0 && stepsA++ < limit;
         x = static_cast<size_t>(signalList[x].selector)) {
        size_t stepsB = 0;
        for (size_t y = b; signalList[y].selector >= 0 && stepsB++ < limit;
             y = static_cast<size_t>(signalList[y].selector)) {
            if (signalList[x].selector == signalList[y].selector &&
                !Intersect(signalList[x].selectorValues, signalList[y].selectorValues))
                return true;
        }
    }
    return false;
}

const char* ByteOrderName(ByteOrder order)
{
    return order == ByteOrder::kIntel ? "Intel" : "Motorola";
}

} // namespace

const std::string* SignalDefinition::LabelFor(uint64_t raw) const
{
    const auto it = std::lower_bound(labels.begin(), labels.end(), raw,
                                     [](const ValueLabel& label, uint64_t value) { return label.raw < value; });
    return it != labels.end() && it->raw == raw ? &it->text : nullptr;
}

int MessageDefinition::SignalIndex(std::string_view signalName) const
{
    for (size_t i = 0; i < signalList.size(); ++i)
        if (signalList[i].name == signalName)
            return static_cast<int>(i);
    return -1;
}

const SignalDefinition* MessageDefinition::FindSignal(std::string_view signalName) const
{
    const int index = SignalIndex(signalName);
    return index < 0 ? nullptr : &signalList[static_cast<size_t>(index)];
}

const MessageDefinition* SignalDatabase::Find(uint32_t id, bool extended) const
{
    if (const auto it = m_idIndex.find(id | (extended ? 0x80000000u : 0u)); it != m_idIndex.end())
        return &m_messages[it->second];
    if (extended && !m_pgnIndex.empty())
        if (const auto it = m_pgnIndex.find(J1939Pgn(id)); it != m_pgnIndex.end())
            return &m_messages[it->second];
    return nullptr;
}

const MessageDefinition* SignalDatabase::FindByName(std::string_view name) const
{
    for (const MessageDefinition& message : m_messages)
        if (message.name == name)
            return &message;
    return nullptr;
}

const std::vector<ValueLabel>* SignalDatabase::ValueTable(std::string_view name) const
{
    const auto it = m_valueTables.find(name);
    return it == m_valueTables.end() ? nullptr : &it->second;
}

const AttributeDefinition* SignalDatabase::FindAttributeDefinition(std::string_view name) const
{
    const auto it = m_attributeDefinitions.find(name);
    return it == m_attributeDefinitions.end() ? nullptr : &it->second;
}

const AttributeValue* SignalDatabase::MessageAttribute(const MessageDefinition& message, std::string_view name) const
{
    if (const auto it = message.attributes.find(name); it != message.attributes.end())
        return &it->second;
    const AttributeDefinition* definition = FindAttributeDefinition(name);
    return definition && definition->defaultValue ? &*definition->defaultValue : nullptr;
}

std::string SignalDatabase::AttributeText(std::string_view name, const AttributeValue& value) const
{
    if (value.isString)
        return value.text;
    const AttributeDefinition* definition = FindAttributeDefinition(name);
    if (definition && definition->type == AttributeDefinition::Type::kEnum && value.number >= 0 &&
        value.number < static_cast<double>(definition->enumNames.size()))
        return definition->enumNames[static_cast<size_t>(value.number)];
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.number);
    return std::string(buffer, result.ptr);
}

void SignalDatabase::Warn(int line, const std::string& text)
{
    m_warnings.push_back(m_fileName + ":" + std::to_string(line) + ": " + text);
}

void SignalDatabase::ResolveMultiplexing(MessageDefinition& message)
{
    std::vector<SignalDefinition>& list = message.signalList;
    std::vector<int> plainMultiplexors;
    std::unordered_map<std::string_view, int> nameIndex; // the first of a name
    for (size_t i = 0; i < list.size(); ++i) {
        nameIndex.emplace(list[i].name, static_cast<int>(i));
        if (list[i].multiplexor && !list[i].multiplexed)
            plainMultiplexors.push_back(static_cast<int>(i));
    }

    for (size_t i = 0; i < list.size(); ++i) {
        SignalDefinition& signal = list[i];
        const std::string what = "signal " + Quoted(signal.name) + " of message " + MessageName(message);
        if (!signal.selectorName.empty()) {
            const auto found = nameIndex.find(signal.selectorName);
            const int index = found == nameIndex.end() ? -1 : found->second;
            if (index < 0) {
                Warn(signal.selectorLine, "SG_MUL_VAL_ of " + what + " names " + Quoted(signal.selectorName) +
                                              ", no signal of the message: never decoded");
                signal.neverDecoded = true;
                continue;
            }
            if (!list[static_cast<size_t>(index)].multiplexor)
                Warn(signal.selectorLine, "SG_MUL_VAL_ of " + what + " names " + Quoted(signal.selectorName) +
                                              ", which is no multiplexor (M); taken as one");
            if (!signal.multiplexed)
                Warn(signal.selectorLine,
                     "SG_MUL_VAL_ names " + what + ", which is not multiplexed (mN); taken as one");
            signal.selector = index;
        } else if (signal.multiplexed) {
            std::string mux(1, 'm'); // not "m" + ...: GCC 12's bogus -Wrestrict at -O3
            mux += std::to_string(signal.multiplexValue);
            if (plainMultiplexors.size() == 1 && plainMultiplexors[0] != static_cast<int>(i)) {
                signal.selector = plainMultiplexors[0];
                signal.selectorValues = {MuxRange{signal.multiplexValue, signal.multiplexValue}};
            } else if (plainMultiplexors.empty()) {
                Warn(signal.line,
                     what + " is multiplexed (" + mux + ") but the message has no multiplexor (M): never decoded");
                signal.neverDecoded = true;
            } else {
                Warn(signal.line, what + " is multiplexed (" + mux + ") but the message has " +
                                      std::to_string(plainMultiplexors.size()) +
                                      " multiplexors and no SG_MUL_VAL_ says which selects it: never decoded");
                signal.neverDecoded = true;
            }
        }
    }

    // Chains of multiplexors that run in a circle, in one pass: each walk stops at a signal already
    // judged, and what it crossed takes that signal's verdict.
    enum : uint8_t
    {
        kUnseen,
        kOnWalk,
        kFine,
        kCircle
    };
    std::vector<uint8_t> verdict(list.size(), kUnseen);
    std::vector<size_t> walk;
    for (size_t i = 0; i < list.size(); ++i) {
        walk.clear();
        int at = static_cast<int>(i);
        while (at >= 0 && verdict[static_cast<size_t>(at)] == kUnseen) {
            verdict[static_cast<size_t>(at)] = kOnWalk;
            walk.push_back(static_cast<size_t>(at));
            at = list[static_cast<size_t>(at)].neverDecoded ? -1 : list[static_cast<size_t>(at)].selector;
        }
        const uint8_t end = at < 0 || verdict[static_cast<size_t>(at)] == kFine ? kFine : kCircle;
        for (const size_t w : walk)
            verdict[w] = end;
    }

    for (size_t i = 0; i < list.size(); ++i) {
        SignalDefinition& signal = list[i];
        if (signal.selector < 0 || signal.neverDecoded)
            continue;
        const SignalDefinition& selector = list[static_cast<size_t>(signal.selector)];
        const std::string what = "signal " + Quoted(signal.name) + " of message " + MessageName(message);
        if (verdict[i] == kCircle) {
            Warn(signal.line, what + ": its multiplexors select each other in a circle: never decoded");
            signal.neverDecoded = true;
        } else if (selector.valueType == SignalValueType::kFloat32 || selector.valueType == SignalValueType::kFloat64) {
            Warn(signal.line, what + ": its multiplexor " + Quoted(selector.name) + " is a float: never decoded");
            signal.neverDecoded = true;
        }
    }
}

void SignalDatabase::CheckMessage(const MessageDefinition& message)
{
    const std::vector<SignalDefinition>& list = message.signalList;
    for (const SignalDefinition& signal : list) {
        const std::string what = "signal " + Quoted(signal.name) + " of message " + MessageName(message);
        const int endByte = SignalEndByte(signal);
        if (endByte > message.size)
            Warn(signal.line, what + " (start bit " + std::to_string(signal.startBit) + ", " +
                                  std::to_string(signal.length) + " bits, " + ByteOrderName(signal.byteOrder) +
                                  ") does not fit the message's " + std::to_string(message.size) + " bytes" +
                                  (endByte > kMaxFdDataLength ? ": never decoded" : ""));
        const bool float32 = signal.valueType == SignalValueType::kFloat32;
        if ((float32 && signal.length != 32) || (signal.valueType == SignalValueType::kFloat64 && signal.length != 64))
            Warn(signal.line, what + " is a " + (float32 ? "32" : "64") + "-bit float (SIG_VALTYPE_) but " +
                                  std::to_string(signal.length) + " bits long: decoded as an unsigned integer");
    }
    CheckOverlaps(message);
    CheckMultiplexors(message);
}

void SignalDatabase::CheckOverlaps(const MessageDefinition& message)
{
    const std::vector<SignalDefinition>& list = message.signalList;
    std::vector<std::bitset<kMaxMessageBits>> bits;
    bits.reserve(list.size());
    for (const SignalDefinition& signal : list)
        bits.push_back(SignalBits(signal));
    for (size_t a = 0; a < list.size(); ++a) {
        if (list[a].neverDecoded)
            continue;
        for (size_t b = a + 1; b < list.size(); ++b) {
            if (list[b].neverDecoded)
                continue;
            if (m_overlapBudget == 0) {
                Warn(list[a].line, "message " + MessageName(message) +
                                       " has too many signals to check them all for overlaps; checked up to here");
                return;
            }
            --m_overlapBudget;
            if ((bits[a] & bits[b]).any() && !Exclusive(list, a, b))
                Warn(list[b].line, "signal " + Quoted(list[b].name) + " overlaps " + Quoted(list[a].name) +
                                       " in message " + MessageName(message));
        }
    }
}

void SignalDatabase::CheckMultiplexors(const MessageDefinition& message)
{
    const std::vector<SignalDefinition>& list = message.signalList;
    std::vector<std::vector<MuxRange>> used(list.size()); // per multiplexor: the values that select something
    std::vector<bool> selectsAny(list.size(), false);
    for (const SignalDefinition& signal : list)
        if (signal.selector >= 0) {
            const auto at = static_cast<size_t>(signal.selector);
            selectsAny[at] = true;
            used[at].insert(used[at].end(), signal.selectorValues.begin(), signal.selectorValues.end());
        }
    for (size_t m = 0; m < list.size(); ++m) {
        const SignalDefinition& multiplexor = list[m];
        if (!multiplexor.multiplexor)
            continue;
        const std::string what = "multiplexor " + Quoted(multiplexor.name) + " of message " + MessageName(message);
        if (!selectsAny[m]) {
            Warn(multiplexor.line, what + " selects no signals");
            continue;
        }
        for (const ValueLabel& label : multiplexor.labels)
            if (!Contains(used[m], label.raw))
                Warn(multiplexor.line, what + ": value " + std::to_string(label.raw) + " (" + Quoted(label.text) +
                                           ") selects no signals");
    }
}

void SignalDatabase::Finish()
{
    const AttributeDefinition* protocol = FindAttributeDefinition("ProtocolType");
    if (const auto it = m_networkAttributes.find("ProtocolType"); it != m_networkAttributes.end())
        m_j1939 = AttributeText("ProtocolType", it->second) == "J1939";
    else if (protocol && protocol->defaultValue)
        m_j1939 = AttributeText("ProtocolType", *protocol->defaultValue) == "J1939";

    m_overlapBudget = kMaxOverlapComparisons;
    for (size_t index = 0; index < m_messages.size(); ++index) {
        MessageDefinition& message = m_messages[index];
        if (const AttributeValue* cycle = MessageAttribute(message, "GenMsgCycleTime")) {
            const double ms = cycle->isString ? std::strtod(cycle->text.c_str(), nullptr) : cycle->number;
            message.cycleTimeMs = ms > 0 && ms < 4294967295.0 ? static_cast<uint32_t>(std::lround(ms)) : 0;
        }
        if (const AttributeValue* format = MessageAttribute(message, "VFrameFormat");
            format && AttributeText("VFrameFormat", *format).find("J1939") != std::string::npos)
            m_j1939 = true;
        if (!message.matched)
            continue;
        ResolveMultiplexing(message);
        CheckMessage(message);
    }

    for (size_t index = 0; index < m_messages.size(); ++index) {
        MessageDefinition& message = m_messages[index];
        message.decoder.Compile(message.signalList);
        if (!message.matched)
            continue;
        const uint32_t key = message.id | (message.extended ? 0x80000000u : 0u);
        const auto [it, added] = m_idIndex.emplace(key, static_cast<uint32_t>(index));
        if (!added) {
            const MessageDefinition& first = m_messages[it->second];
            Warn(message.line, "message " + MessageName(message) + " has the identifier of message " +
                                   Quoted(first.name) + " (line " + std::to_string(first.line) +
                                   "): its frames go to the first");
            continue;
        }
        if (m_j1939 && message.extended) {
            const auto [pgnIt, pgnAdded] = m_pgnIndex.emplace(J1939Pgn(message.id), static_cast<uint32_t>(index));
            if (!pgnAdded) {
                const MessageDefinition& first = m_messages[pgnIt->second];
                Warn(message.line, "message " + MessageName(message) + " has the PGN " + Hex(J1939Pgn(message.id)) +
                                       " of message " + Quoted(first.name) + " (line " + std::to_string(first.line) +
                                       "): frames from other source addresses go to the first");
            }
        }
    }
}

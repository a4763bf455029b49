#pragma once
// One loaded DBC file: its messages with their signals in the file's order, the value tables, the
// attributes and the warnings found while loading; and the lookup from a received frame to its
// message. Built by LoadDbcFile/ParseDbc (DbcParser.h) and read-only afterwards: safe to share
// between threads. Move-only, because each message's compiled decoder points at its signals' labels.
//
// Lookup: a frame matches the message with its identifier and the same standard/extended kind. In a
// J1939 database (ProtocolType "J1939", or a message whose VFrameFormat is a J1939 one) an extended
// frame without an exact match matches the message with the same parameter group number, whatever
// its priority and source address (and, for a PDU1 group, PF below 240, its destination).
//
// Warnings are "<file>:<line>: <warning>", one per fault: first what the parser met, in the file's
// order (labels, comments and attributes for messages or signals the file does not define, a signal
// name used twice, an unknown section), then the checks, message by message: signals that do not fit
// their message, overlapping signals (those that different multiplexor values select never overlap),
// multiplexor values that select nothing, identifiers defined twice (the first one wins).
//
//   Result<SignalDatabase> database = LoadDbcFile(path);         // or the reason, for the user
//   std::vector<DecodedSignal> values;                             // reused from frame to frame
//   if (const MessageDefinition* message = database->Find(frame)) {
//       values.resize(message->SignalCount());
//       message->Decode(frame, values);                            // values[i] is message->signalList[i]
//   }

#include "SignalDefinition.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The parameter group number of a 29-bit J1939 identifier: data page bits and PF, with PS (the
// destination address) only for PDU2 groups (PF 240 and above).
constexpr uint32_t J1939Pgn(uint32_t id)
{
    const uint32_t pf = (id >> 16) & 0xFF;
    const uint32_t pgn = (id >> 8) & 0x3FFFF;
    return pf < 240 ? (pgn & 0x3FF00) : pgn;
}

class SignalDatabase
{
public:
    SignalDatabase() = default;
    SignalDatabase(SignalDatabase&&) = default;
    SignalDatabase& operator=(SignalDatabase&&) = default;
    SignalDatabase(const SignalDatabase&) = delete;
    SignalDatabase& operator=(const SignalDatabase&) = delete;

    const std::string& FileName() const { return m_fileName; }
    const std::string& Version() const { return m_version; }
    const std::string& Comment() const { return m_comment; }
    std::span<const std::string> Nodes() const { return m_nodes; }
    std::span<const MessageDefinition> Messages() const { return m_messages; }
    std::span<const std::string> Warnings() const { return m_warnings; }
    bool IsJ1939() const { return m_j1939; }

    // The message a frame belongs to, or nullptr.
    const MessageDefinition* Find(const CanFrame& frame) const { return Find(frame.id, frame.Extended()); }
    const MessageDefinition* Find(uint32_t id, bool extended) const;
    const MessageDefinition* FindByName(std::string_view name) const;

    // A VAL_TABLE_ by name, or nullptr.
    const std::vector<ValueLabel>* ValueTable(std::string_view name) const;
    const AttributeDefinition* FindAttributeDefinition(std::string_view name) const;
    const AttributeMap& NetworkAttributes() const { return m_networkAttributes; }
    // A message's attribute: its own value, else the attribute's default; nullptr when neither.
    const AttributeValue* MessageAttribute(const MessageDefinition& message, std::string_view name) const;
    // An attribute value as text: a string as it is, an ENUM index as its name, a number as its digits.
    std::string AttributeText(std::string_view name, const AttributeValue& value) const;

private:
    friend class DbcParser;

    // After parsing: resolves multiplexing, cycle times and J1939, runs the checks, builds the lookup
    // and compiles each message's decoder.
    void Finish();
    void ResolveMultiplexing(MessageDefinition& message);
    void CheckMessage(const MessageDefinition& message);
    void CheckOverlaps(const MessageDefinition& message);
    void CheckMultiplexors(const MessageDefinition& message);
    void Warn(int line, const std::string& text);

    std::string m_fileName;
    std::string m_version;
    std::string m_comment;
    std::vector<std::string> m_nodes;
    std::vector<MessageDefinition> m_messages;
    std::map<std::string, std::vector<ValueLabel>, std::less<>> m_valueTables;
    std::map<std::string, AttributeDefinition, std::less<>> m_attributeDefinitions;
    AttributeMap m_networkAttributes;
    std::vector<std::string> m_warnings;
    bool m_j1939 = false;
    size_t m_overlapBudget = 0;                        // signal pairs the overlap check may still compare
    std::unordered_map<uint32_t, uint32_t> m_idIndex;  // id | bit 31 for extended -> message index
    std::unordered_map<uint32_t, uint32_t> m_pgnIndex; // J1939 only
};

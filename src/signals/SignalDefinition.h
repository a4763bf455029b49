#pragma once
// A message and its signals as a DBC file defines them, after loading: plain values the parser fills
// and SignalDatabase hands out read-only. Bit positions follow the DBC convention: an Intel (@1)
// signal's start bit is its least significant bit, counted from bit 0 of byte 0 upwards; a Motorola
// (@0) signal's start bit is its most significant bit in the same numbering (bit 7 of byte 0 is 7,
// bit 0 of byte 1 is 8), and the signal runs on towards bit 0 of each byte, then bit 7 of the next.
//
// Multiplexing: a multiplexor (`M`) is an integer signal whose raw value selects which multiplexed
// signals (`mN`) a frame carries. Extended multiplexing lets a multiplexed signal be a multiplexor
// itself (`mNM`) and names, in SG_MUL_VAL_, the multiplexor and the ranges of its values that select
// a signal. Either way the load resolves each multiplexed signal to the index of the signal selecting
// it and the raw values that do (`selector`, `selectorValues`), so the decoder never looks at names.
// Strings (names, units, comments, labels) are the file's bytes, often Windows-1252 in DBC files.
// Standard C++, no state of its own.

#include "MessageDecoder.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An attribute's value (BA_, BA_DEF_DEF_): a number, or a string (an ENUM's value is its index as a
// number in BA_, often its name as a string in BA_DEF_DEF_).
struct AttributeValue
{
    bool isString = false;
    double number = 0;
    std::string text;
};

// What BA_DEF_ says of an attribute: the object it belongs to, its type and an ENUM's names.
struct AttributeDefinition
{
    enum class Object : uint8_t
    {
        kNetwork,
        kNode,
        kMessage,
        kSignal,
        kEnvironment
    };
    enum class Type : uint8_t
    {
        kInt,
        kHex,
        kFloat,
        kString,
        kEnum
    };
    Object object = Object::kNetwork;
    Type type = Type::kInt;
    std::vector<std::string> enumNames;
    std::optional<AttributeValue> defaultValue; // BA_DEF_DEF_
};

using AttributeMap = std::map<std::string, AttributeValue, std::less<>>;

struct SignalDefinition
{
    std::string name;
    ByteOrder byteOrder = ByteOrder::kIntel;
    SignalValueType valueType = SignalValueType::kUnsigned;
    uint16_t startBit = 0;
    uint8_t length = 1; // 1 to 64 bits
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::vector<std::string> receivers;
    std::string comment;
    std::vector<ValueLabel> labels; // ordered by raw value, one label per value
    AttributeMap attributes;

    bool multiplexor = false;             // M or mNM
    bool multiplexed = false;             // mN or mNM
    uint64_t multiplexValue = 0;          // the N of mN
    std::string selectorName;             // the multiplexor SG_MUL_VAL_ names; empty without one
    int selectorLine = 0;                 // of that SG_MUL_VAL_
    int selector = -1;                    // the signal (index in the message) whose value selects this one; -1: none
    std::vector<MuxRange> selectorValues; // the selector's raw values that select it
    bool neverDecoded = false;            // multiplexed, but nothing that could select it (a warning says why)
    int line = 0;                         // of its SG_ line

    // The label of a raw value (DecodedSignal::raw), or nullptr.
    const std::string* LabelFor(uint64_t raw) const;
};

struct MessageDefinition
{
    std::string name;
    uint32_t id = 0; // without the extended flag
    bool extended = false;
    uint8_t size = 0; // 0 to 64 bytes
    std::string transmitter;
    std::string comment;
    std::vector<SignalDefinition> signalList; // in the file's order
    AttributeMap attributes;                  // BA_ ... BO_ values only; defaults live in the database
    uint32_t cycleTimeMs = 0;                 // GenMsgCycleTime, its default when not given; 0: none
    bool matched = true;                      // false for the pseudo message of unplaced signals
    int line = 0;                             // of its BO_ line
    MessageDecoder decoder;                   // compiled when the database is loaded

    const SignalDefinition* FindSignal(std::string_view signalName) const;
    int SignalIndex(std::string_view signalName) const; // -1 when there is none
    size_t SignalCount() const { return signalList.size(); }
    // Decodes a frame matched to this message into out, one entry per signal in the file's order;
    // out must hold SignalCount() entries. No allocation.
    void Decode(const CanFrame& frame, std::span<DecodedSignal> out) const { decoder.Decode(frame, out); }
};

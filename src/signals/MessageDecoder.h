#pragma once
// One message's decode plan: compiled once when its database loads, then run per frame with no
// allocation and no lookups by name. Each signal becomes an extractor (the bytes it needs, a shift
// and a mask for its byte order, its signedness or float kind, factor and offset, the multiplexor
// that selects it); extractors run multiplexors first, so that a multiplexed signal reads its
// selector's value from the output already written, chains of extended multiplexing included.
// Read-only after Compile: safe to run from several threads at once, each with its own output.

#include "command/CanFrame.h"

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

enum class ByteOrder : uint8_t
{
    kIntel,   // @1: little endian
    kMotorola // @0: big endian
};

enum class SignalValueType : uint8_t
{
    kUnsigned,
    kSigned,
    kFloat32, // SIG_VALTYPE_ 1
    kFloat64  // SIG_VALTYPE_ 2
};

// A value label (VAL_, VAL_TABLE_): the raw value as DecodedSignal::raw holds it (a negative value
// of a signed signal as its two's complement) and its text.
struct ValueLabel
{
    uint64_t raw = 0;
    std::string text;
};

// A closed range of a multiplexor's raw values.
struct MuxRange
{
    uint64_t first = 0;
    uint64_t last = 0;
};

// What Decode gives per signal.
struct DecodedSignal
{
    // The raw value's bits: an unsigned value, a signed one as int64 two's complement, a float's double
    // (a 32-bit float widened). Read it through the accessor of the signal's value type.
    uint64_t raw = 0;
    double physical = 0;                // raw * factor + offset
    const std::string* label = nullptr; // the raw value's label, if it has one
    bool present = false;               // false: the frame is too short for it, or its multiplexor does not select it

    uint64_t Unsigned() const { return raw; }
    int64_t Signed() const { return static_cast<int64_t>(raw); }
    double Float() const { return std::bit_cast<double>(raw); }
};

struct SignalDefinition;

class MessageDecoder
{
public:
    // Compiles the plan for a message's signals (their selectors resolved); the labels are read through
    // pointers into signalList, which must stay where it is while the plan is used.
    void Compile(std::span<const SignalDefinition> signalList);
    // out must hold as many entries as the signals compiled; each is written.
    void Decode(const CanFrame& frame, std::span<DecodedSignal> out) const;
    size_t SignalCount() const { return m_extractors.size(); }

private:
    static constexpr uint16_t kNoSelector = 0xFFFF;
    enum Flag : uint8_t
    {
        kMotorola = 0x01,
        kSigned = 0x02,
        kFloat32 = 0x04,
        kFloat64 = 0x08,
        kNever = 0x10,
        kSelectorSigned = 0x20,
    };
    struct Extractor
    {
        double factor = 1;
        double offset = 0;
        uint64_t mask = 0; // the low `length` bits
        const ValueLabel* labels = nullptr;
        uint32_t labelCount = 0;
        uint32_t rangeBegin = 0; // into m_ranges
        uint32_t rangeCount = 0;
        uint16_t output = 0;             // index of the signal in the message
        uint16_t selector = kNoSelector; // output index of the multiplexor that selects it
        uint8_t byteIndex = 0;           // first byte the signal touches
        uint8_t shift = 0;               // Intel: bit offset in that byte; Motorola: bits before the signal in it
        uint8_t length = 0;
        uint8_t neededSize = 0; // frame bytes the signal needs
        uint8_t flags = 0;
    };

    bool Selected(const Extractor& extractor, std::span<const DecodedSignal> out) const;

    std::vector<Extractor> m_extractors; // in evaluation order: selectors before what they select
    std::vector<MuxRange> m_ranges;
};

#include "MessageDecoder.h"

#include "SignalDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Room for a 64-byte frame and the ninth byte an extractor may read past its first byte.
constexpr size_t kScratchBytes = kMaxFdDataLength + 8;

uint64_t LoadLittleEndian(const uint8_t* bytes)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

uint64_t LoadBigEndian(const uint8_t* bytes)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}

const std::string* FindLabel(const ValueLabel* labels, uint32_t count, uint64_t raw)
{
    const ValueLabel* end = labels + count;
    const ValueLabel* it =
        std::lower_bound(labels, end, raw, [](const ValueLabel& label, uint64_t value) { return label.raw < value; });
    return it != end && it->raw == raw ? &it->text : nullptr;
}

// How deep each signal sits in its chain of multiplexors (0: selected by nothing), in one pass: a walk
// stops at a signal whose depth is known. A chain that runs in a circle (never decoded) starts again at
// 0 where the walk found it.
std::vector<int> SelectorDepths(std::span<const SignalDefinition> signalList)
{
    std::vector<int> depths(signalList.size(), -1);
    std::vector<bool> onWalk(signalList.size(), false);
    std::vector<size_t> walk;
    for (size_t i = 0; i < signalList.size(); ++i) {
        walk.clear();
        int at = static_cast<int>(i);
        while (at >= 0 && depths[static_cast<size_t>(at)] < 0 && !onWalk[static_cast<size_t>(at)]) {
            onWalk[static_cast<size_t>(at)] = true;
            walk.push_back(static_cast<size_t>(at));
            at = signalList[static_cast<size_t>(at)].selector;
        }
        int depth = at >= 0 && depths[static_cast<size_t>(at)] >= 0 ? depths[static_cast<size_t>(at)] : -1;
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
            depths[*it] = ++depth;
            onWalk[*it] = false;
        }
    }
    return depths;
}

} // namespace

void MessageDecoder::Compile(std::span<const SignalDefinition> signalList)
{
    m_extractors.clear();
    m_ranges.clear();
    const std::vector<int> depths = SelectorDepths(signalList);
    std::vector<std::pair<int, size_t>> order; // (depth, index): selectors first, then the file's order
    for (size_t i = 0; i < signalList.size(); ++i)
        order.emplace_back(depths[i], i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [depth, index] : order) {
        const SignalDefinition& signal = signalList[index];
        Extractor extractor;
        extractor.output = static_cast<uint16_t>(index);
        extractor.factor = signal.factor;
        extractor.offset = signal.offset;
        extractor.length = signal.length;
        extractor.mask = signal.length >= 64 ? ~uint64_t{0} : (uint64_t{1} << signal.length) - 1;
        extractor.labels = signal.labels.data();
        extractor.labelCount = static_cast<uint32_t>(signal.labels.size());

        const int start = signal.startBit;
        int lastByte = 0;
        if (signal.byteOrder == ByteOrder::kIntel) {
            extractor.byteIndex = static_cast<uint8_t>(std::min(start / 8, 255));
            extractor.shift = static_cast<uint8_t>(start % 8);
            lastByte = (start + signal.length - 1) / 8;
        } else {
            const int msb = (start / 8) * 8 + (7 - start % 8); // counted from bit 7 of byte 0
            extractor.flags |= kMotorola;
            extractor.byteIndex = static_cast<uint8_t>(std::min(start / 8, 255));
            extractor.shift = static_cast<uint8_t>(msb % 8);
            lastByte = (msb + signal.length - 1) / 8;
        }
        if (signal.length < 1 || signal.length > 64 || lastByte >= kMaxFdDataLength || signal.neverDecoded)
            extractor.flags |= kNever;
        extractor.neededSize = static_cast<uint8_t>(std::min(lastByte + 1, 255));

        if (signal.valueType == SignalValueType::kFloat32 && signal.length == 32)
            extractor.flags |= kFloat32;
        else if (signal.valueType == SignalValueType::kFloat64 && signal.length == 64)
            extractor.flags |= kFloat64;
        else if (signal.valueType == SignalValueType::kSigned)
            extractor.flags |= kSigned;

        if (signal.selector >= 0) {
            const SignalDefinition& selector = signalList[static_cast<size_t>(signal.selector)];
            extractor.selector = static_cast<uint16_t>(signal.selector);
            if (selector.valueType == SignalValueType::kSigned)
                extractor.flags |= kSelectorSigned;
            extractor.rangeBegin = static_cast<uint32_t>(m_ranges.size());
            extractor.rangeCount = static_cast<uint32_t>(signal.selectorValues.size());
            m_ranges.insert(m_ranges.end(), signal.selectorValues.begin(), signal.selectorValues.end());
        }
        m_extractors.push_back(extractor);
    }
}

bool MessageDecoder::Selected(const Extractor& extractor, std::span<const DecodedSignal> out) const
{
    const DecodedSignal& selector = out[extractor.selector];
    if (!selector.present || ((extractor.flags & kSelectorSigned) && selector.Signed() < 0))
        return false;
    const MuxRange* range = m_ranges.data() + extractor.rangeBegin;
    for (const MuxRange* end = range + extractor.rangeCount; range != end; ++range)
        if (selector.raw >= range->first && selector.raw <= range->last)
            return true;
    return false;
}

void MessageDecoder::Decode(const CanFrame& frame, std::span<DecodedSignal> out) const
{
    // The frame's bytes with zeros after them: an extractor may load eight bytes from its first one.
    const uint8_t size = std::min(frame.size, kMaxFdDataLength);
    alignas(8) uint8_t bytes[kScratchBytes];
    std::memcpy(bytes, frame.data.data(), size);
    std::memset(bytes + size, 0, kScratchBytes - size);

    for (const Extractor& extractor : m_extractors) {
        DecodedSignal& signal = out[extractor.output];
        if ((extractor.flags & kNever) || size < extractor.neededSize ||
            (extractor.selector != kNoSelector && !Selected(extractor, out))) {
            signal = DecodedSignal{};
            continue;
        }
        const uint8_t* first = bytes + extractor.byteIndex;
        const unsigned shift = extractor.shift;
        const unsigned length = extractor.length;
        uint64_t raw = 0;
        if (!(extractor.flags & kMotorola)) {
            raw = LoadLittleEndian(first) >> shift;
            if (shift + length > 64)
                raw |= uint64_t{first[8]} << (64 - shift);
        } else if (shift + length <= 64) {
            raw = LoadBigEndian(first) >> (64 - shift - length);
        } else {
            raw = (LoadBigEndian(first) << (shift + length - 64)) | (first[8] >> (72 - shift - length));
        }
        raw &= extractor.mask;

        double value = 0;
        if (extractor.flags & kFloat32) {
            value = std::bit_cast<float>(static_cast<uint32_t>(raw));
            raw = std::bit_cast<uint64_t>(value);
        } else if (extractor.flags & kFloat64) {
            value = std::bit_cast<double>(raw);
        } else if (extractor.flags & kSigned) {
            if (length < 64) {
                const uint64_t sign = uint64_t{1} << (length - 1);
                raw = (raw ^ sign) - sign;
            }
            value = static_cast<double>(static_cast<int64_t>(raw));
        } else {
            value = static_cast<double>(raw);
        }
        signal.raw = raw;
        signal.physical = value * extractor.factor + extractor.offset;
        signal.label = nullptr;
        if (extractor.labelCount != 0) {
            if (!(extractor.flags & (kFloat32 | kFloat64)))
                signal.label = FindLabel(extractor.labels, extractor.labelCount, raw);
            else if (std::abs(value) < 0x1p62 && value == std::trunc(value))
                signal.label = FindLabel(extractor.labels, extractor.labelCount,
                                         static_cast<uint64_t>(static_cast<int64_t>(value)));
        }
        signal.present = true;
    }
}

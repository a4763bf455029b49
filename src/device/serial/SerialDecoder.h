#pragma once
// Splits the byte stream the bridge sends into records and tells answers from unsolicited traffic.
// Pure logic, fed whatever chunks the port delivers; it lives on the serial I/O thread. Nothing is
// dropped: every byte leaves as part of an answer, a frame, a refusal or unrecognised text.
//
// Records end with CR (13); a BEL (7) is a record of its own and ends whatever came before it:
//   \r                      empty answer (S, s, O, l, L, C, m, M, W)
//   z\r  Z\r                transmit acknowledged; in loopback the frame follows as its echo
//   F05\r  G5A\r  v0102\r   status flags, register value, firmware version (hex, either case)
//   t1232AABB\r  T18DAF1108...\r  r1234\r  R0000ABCD0\r   frames: id digits, length 0..8, data
//   \a                      the bridge refused the command
//
// A line that stops matching the record grammar is unrecognised text up to and including its CR;
// it is passed on as soon as that is known. While an answer is expected, its letter inside such a
// line starts the answer afresh, so line noise in front of an answer does not swallow it. A valid
// start of a record is held until its CR arrives or Flush() gives up on it. Answers count only while
// the backend expects one (Expect); an answer nobody waits for is passed on as text, and so is a BEL.

#include "device/wire/WireProtocol.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

enum class SerialExpect
{
    kNone,
    kAck,          // a lone CR
    kTransmit,     // z or Z
    kTransmitEcho, // z or Z, then the looped-back frame (LoopBack mode)
    kEcho,         // the looped-back frame; the decoder moves here from TransmitEcho by itself
    kFlags,        // Fxx
    kRegister,     // Gxx
    kVersion,      // vxxxx (4 to 8 digits)
};

// Where the decoder's output goes; called on the thread that feeds the decoder.
class ISerialDecoderSink
{
public:
    virtual ~ISerialDecoderSink() = default;
    // The answer the decoder was told to expect, with its CR ("\r", "z\r", "F05\r").
    virtual void OnAnswer(std::string_view record) = 0;
    // The looped-back frame after a TransmitEcho's acknowledgement, with its CR.
    virtual void OnEcho(std::string_view record) = 0;
    // BEL while an answer was expected.
    virtual void OnRefused() = 0;
    // A t/T/r/R record nobody asked for (received traffic), with its CR.
    virtual void OnFrame(std::string_view record) = 0;
    // Bytes that are no answer and no frame, as received (may hold any byte value, NUL included).
    virtual void OnText(std::string_view bytes) = 0;
};

class SerialDecoder
{
public:
    // Longest record before its CR: T, 8 id digits, length digit, 16 data digits.
    static constexpr size_t kMaxRecordLength = kMaxFrameRecordLength - 1;

    // The answer the next record may be. A command about to go out also ends an unfinished line of
    // unrecognised bytes: what arrived before the command cannot be part of its answer.
    void Expect(SerialExpect expect);
    SerialExpect Expecting() const { return m_expect; }

    // Decodes the bytes, calling the sink in stream order. Unrecognised bytes are handed on once per
    // run, at the latest when Feed returns.
    void Feed(std::string_view bytes, ISerialDecoderSink& sink);
    // A record start is being held, waiting for more bytes.
    bool HasPartial() const { return m_recordLength > 0; }
    // Gives up on a held record start (the line stalled): it goes out as text, and decoding starts
    // afresh with the next byte.
    void Flush(ISerialDecoderSink& sink);

private:
    bool Accepts(char c) const;
    bool StartsExpectedAnswer(char c) const;
    bool Complete() const;
    void EndRecord(ISerialDecoderSink& sink);
    void Refuse(ISerialDecoderSink& sink);
    void ToText(std::string_view bytes) { m_text.append(bytes); }
    void FlushText(ISerialDecoderSink& sink);
    std::string_view Record() const { return {m_record.data(), m_recordLength}; }

    SerialExpect m_expect = SerialExpect::kNone;
    // The record being collected and its CR, once it arrives.
    std::array<char, kMaxRecordLength + 1> m_record{};
    size_t m_recordLength = 0;
    bool m_garbageLine = false; // the current line is unrecognised up to its CR
    std::string m_text;         // unrecognised bytes not yet handed on
};

/*
 * Cuts the incoming bytes into CR-ended records and sorts them into answers to the command in
 * flight, frames, and leftover text. Feed checks each byte against the record begun so far, and
 * EndRecord compares a finished record with what Expect announced. A partial record, the noise
 * state and the expectation last from one Feed to the next, so a record may arrive in pieces.
 * Expect has to come before the answer's bytes, or the answer ends up as text. Pending text is
 * flushed before each answer, frame or refusal, which keeps the sink's calls in order of arrival.
 */
#include "SerialDecoder.h"

#include "device/wire/WireProtocol.h"

namespace {

constexpr char kCr = kWireCr;
constexpr char kLf = '\n';
constexpr char kBel = kWireBel;

bool IsRecordStart(char c)
{
    switch (c) {
    case 't':
    case 'T':
    case 'r':
    case 'R':
    case 'z':
    case 'Z':
    case 'F':
    case 'G':
    case 'v':
        return true;
    default:
        return false;
    }
}

size_t IdDigits(char letter)
{
    return FrameIdDigits(IsExtendedFrameLetter(letter));
}

} // namespace

void SerialDecoder::Expect(SerialExpect expect)
{
    m_expect = expect;
    // Noise left without a CR would otherwise swallow a lone CR as its own line end, and the
    // acknowledgement would be missed.
    if (expect != SerialExpect::kNone)
        m_garbageLine = false;
}

// Tells whether a letter amid noise may begin the awaited answer: after "xx", a 'z' starts a
// record while a transmit waits, but stays text when nothing is expected.
bool SerialDecoder::StartsExpectedAnswer(char c) const
{
    switch (m_expect) {
    case SerialExpect::kTransmit:
    case SerialExpect::kTransmitEcho:
        return c == 'z' || c == 'Z';
    case SerialExpect::kEcho:
        return IsFrameLetter(c);
    case SerialExpect::kFlags:
        return c == 'F';
    case SerialExpect::kRegister:
        return c == 'G';
    case SerialExpect::kVersion:
        return c == 'v';
    default: // None; an Ack is a lone CR, which cannot be told from the end of the noise
        return false;
    }
}

// Checks one character by its position, so a malformed record is given up at the first wrong byte.
// In t1232AABB, positions 1 to 3 are the id, 4 is the length and 5 to 8 are data; a further
// character at position 9 is refused.
bool SerialDecoder::Accepts(char c) const
{
    // Only called with a record started (m_recordLength >= 1); p is where c would go.
    const size_t p = m_recordLength;
    const char letter = m_record[0];
    if (IsFrameLetter(letter)) {
        const size_t idDigits = IdDigits(letter);
        if (p <= idDigits)
            return IsHexDigit(c);
        if (p == idDigits + 1)
            return c >= '0' && c <= '0' + kMaxDataLength;
        if (IsRemoteFrameLetter(letter))
            return false;
        // The length character passed the range check above when it was stored, so the subtraction
        // cannot go negative.
        const size_t length = static_cast<size_t>(m_record[idDigits + 1] - '0');
        return p < idDigits + 2 + 2 * length && IsHexDigit(c);
    }
    switch (letter) {
    case 'F':
    case 'G':
        return p <= 2 && IsHexDigit(c);
    case 'v':
        return p <= kMaxVersionDigits && IsHexDigit(c);
    default: // z, Z: nothing may follow
        return false;
    }
}

// Decides at a CR whether the record is long enough, as Accepts only limits it from above. A t
// record of length 2 needs 3 + 2 + 4 = 9 characters, the remote form only 5.
bool SerialDecoder::Complete() const
{
    const char letter = m_record[0];
    if (IsFrameLetter(letter)) {
        const size_t idDigits = IdDigits(letter);
        // Until the length digit has arrived, its place may still hold a byte of an earlier
        // record.
        if (m_recordLength < idDigits + 2)
            return false;
        const size_t length = static_cast<size_t>(m_record[idDigits + 1] - '0');
        return m_recordLength == idDigits + 2 + (IsRemoteFrameLetter(letter) ? 0 : 2 * length);
    }
    switch (letter) {
    case 'z':
    case 'Z':
        return m_recordLength == 1;
    case 'F':
    case 'G':
        return m_recordLength == 3;
    case 'v':
        return m_recordLength >= 1 + kMinVersionDigits;
    default:
        return false;
    }
}

void SerialDecoder::Feed(std::string_view bytes, ISerialDecoderSink& sink)
{
    for (const char c : bytes) {
        if (c == kBel) {
            // A BEL ends whatever came before it on the line.
            ToText(Record());
            m_recordLength = 0;
            m_garbageLine = false;
            if (m_expect != SerialExpect::kNone)
                Refuse(sink);
            else
                m_text.push_back(c);
            continue;
        }
        if (m_garbageLine) {
            // No record is open during noise, so the letter lands at index 0. If what follows does
            // not fit, the line falls back to noise.
            if (StartsExpectedAnswer(c)) {
                m_garbageLine = false;
                m_record[m_recordLength++] = c;
                continue;
            }
            m_text.push_back(c);
            if (c == kCr)
                m_garbageLine = false;
            continue;
        }
        if (m_recordLength == 0) {
            // A CR with nothing before it is a whole record, the plain acknowledgement, and is
            // ended at once.
            if (c == kCr || IsRecordStart(c)) {
                m_record[m_recordLength++] = c;
                if (c == kCr)
                    EndRecord(sink);
            } else {
                m_text.push_back(c);
                // A stray LF (a CR LF line end) does not spoil the record after it.
                m_garbageLine = c != kLf;
            }
            continue;
        }
        if (c == kCr) {
            // A record cut short, such as t12 and a CR, becomes text together with its CR. The
            // line is over, so the next byte may start a record.
            if (Complete()) {
                m_record[m_recordLength++] = c;
                EndRecord(sink);
            } else {
                ToText(Record());
                m_text.push_back(c);
                m_recordLength = 0;
            }
            continue;
        }
        if (Accepts(c)) {
            m_record[m_recordLength++] = c;
            continue;
        }
        // The rest of the line is noise up to its CR, so hex digits or letters in the remainder
        // are not mistaken for a new frame.
        ToText(Record());
        m_text.push_back(c);
        m_recordLength = 0;
        m_garbageLine = true;
    }
    // Only text goes out here; a partial record stays for the next Feed.
    FlushText(sink);
}

void SerialDecoder::Flush(ISerialDecoderSink& sink)
{
    ToText(Record());
    m_recordLength = 0;
    FlushText(sink);
}

void SerialDecoder::EndRecord(ISerialDecoderSink& sink)
{
    // m_record holds the record with its CR.
    const std::string_view record = Record();
    // Only the length is reset. The view still reads the bytes in m_record, which hold until the
    // next record is stored.
    m_recordLength = 0;
    const char letter = record[0];

    SerialExpect wanted = SerialExpect::kNone;
    SerialExpect next = SerialExpect::kNone;
    switch (letter) {
    case kCr:
        wanted = SerialExpect::kAck;
        break;
    case 'z':
    case 'Z':
        // Either letter acknowledges either width: adapters differ, and the frame went out.
        if (m_expect == SerialExpect::kTransmitEcho) {
            wanted = SerialExpect::kTransmitEcho;
            // The acknowledgement is only half of the outcome: after z the next frame goes to
            // OnEcho, whatever its id, and frames after that go to OnFrame again.
            next = SerialExpect::kEcho;
        } else {
            wanted = SerialExpect::kTransmit;
        }
        break;
    case 'F':
        wanted = SerialExpect::kFlags;
        break;
    case 'G':
        wanted = SerialExpect::kRegister;
        break;
    case 'v':
        wanted = SerialExpect::kVersion;
        break;
    default: // a frame
        FlushText(sink);
        if (m_expect == SerialExpect::kEcho) {
            m_expect = SerialExpect::kNone;
            sink.OnEcho(record);
        } else {
            sink.OnFrame(record);
        }
        return;
    }
    // An answer nobody asked for is kept as text and leaves the expectation standing, so a stray
    // CR does not end a wait for flags.
    if (m_expect != wanted) {
        ToText(record);
        return;
    }
    FlushText(sink);
    // Updated before the sink is called, so an Expect made from within OnAnswer would not be
    // overwritten.
    m_expect = next;
    sink.OnAnswer(record);
}

void SerialDecoder::Refuse(ISerialDecoderSink& sink)
{
    FlushText(sink);
    m_expect = SerialExpect::kNone;
    sink.OnRefused();
}

void SerialDecoder::FlushText(ISerialDecoderSink& sink)
{
    if (m_text.empty())
        return;
    sink.OnText(m_text);
    m_text.clear();
}

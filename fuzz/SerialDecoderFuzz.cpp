// The serial receive decoder fed any bytes in any chunks, with the answers the backend expects set
// between chunks and stalled records given up now and then, as the I/O thread does. Invariants:
// - nothing is lost or made up: answers, echoes, frames, texts and one BEL per refusal, put together
//   in the order they came out, are exactly the bytes fed;
// - every answer is the record that was expected, every frame and echo a well-formed t/T/r/R record,
//   a refusal only comes while an answer is expected;
// - the chunking does not matter: splitting the same chunks further gives the same output (texts
//   joined, since a text is handed on per Feed).
//
// Input: two bytes seed the schedule (chunk sizes, Expect, Flush), the rest is the byte stream.

#include "FuzzText.h"
#include "device/serial/SerialDecoder.h"

#include <random>
#include <string>
#include <vector>

namespace {

struct Event
{
    enum Kind
    {
        Answer,
        Echo,
        Refused,
        Frame,
        Text,
    } kind;
    std::string bytes;
    SerialExpect expected; // what the decoder expected just before the event
    bool operator==(const Event& other) const { return kind == other.kind && bytes == other.bytes; }
};

class Recorder final : public ISerialDecoderSink
{
public:
    explicit Recorder(const SerialDecoder& decoder) : m_decoder(decoder) {}

    void OnAnswer(std::string_view record) override { Add(Event::Answer, record); }
    void OnEcho(std::string_view record) override { Add(Event::Echo, record); }
    void OnRefused() override { Add(Event::Refused, "\a"); }
    void OnFrame(std::string_view record) override { Add(Event::Frame, record); }
    void OnText(std::string_view bytes) override
    {
        FuzzCheck(!bytes.empty(), "no empty text is handed on");
        if (!events.empty() && events.back().kind == Event::Text)
            events.back().bytes.append(bytes);
        else
            Add(Event::Text, bytes);
    }

    // The decoder's expectation before it handles the next byte; it changes only inside Feed.
    void NoteExpect() { m_expect = m_decoder.Expecting(); }

    std::vector<Event> events;

private:
    void Add(Event::Kind kind, std::string_view bytes)
    {
        events.push_back({kind, std::string(bytes), m_expect});
        m_expect = m_decoder.Expecting();
    }

    const SerialDecoder& m_decoder;
    SerialExpect m_expect = SerialExpect::kNone;
};

struct Step
{
    size_t length;
    bool setExpect;
    SerialExpect expect;
    bool flush; // after the chunk
};

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool AllHex(std::string_view text)
{
    for (const char c : text)
        if (!IsHex(c))
            return false;
    return true;
}

bool IsFrameRecord(std::string_view r)
{
    if (r.size() < 2 || r.back() != '\r')
        return false;
    const char letter = r[0];
    if (letter != 't' && letter != 'T' && letter != 'r' && letter != 'R')
        return false;
    const size_t idDigits = (letter == 't' || letter == 'r') ? 3 : 8;
    if (r.size() < idDigits + 3 || !AllHex(r.substr(1, idDigits)))
        return false;
    const char length = r[idDigits + 1];
    if (length < '0' || length > '8')
        return false;
    const size_t data = (letter == 'r' || letter == 'R') ? 0 : 2 * static_cast<size_t>(length - '0');
    return r.size() == idDigits + 3 + data && AllHex(r.substr(idDigits + 2, data));
}

bool IsExpectedAnswer(std::string_view r, SerialExpect expect)
{
    switch (expect) {
    case SerialExpect::kAck:
        return r == "\r";
    case SerialExpect::kTransmit:
    case SerialExpect::kTransmitEcho:
        return r == "z\r" || r == "Z\r";
    case SerialExpect::kFlags:
        return r.size() == 4 && r[0] == 'F' && AllHex(r.substr(1, 2)) && r[3] == '\r';
    case SerialExpect::kRegister:
        return r.size() == 4 && r[0] == 'G' && AllHex(r.substr(1, 2)) && r[3] == '\r';
    case SerialExpect::kVersion:
        return r.size() >= 6 && r.size() <= 10 && r[0] == 'v' && AllHex(r.substr(1, r.size() - 2)) && r.back() == '\r';
    default:
        return false;
    }
}

std::vector<Event> Run(std::string_view stream, const std::vector<Step>& steps, std::minstd_rand* splitter)
{
    SerialDecoder decoder;
    Recorder sink(decoder);
    size_t pos = 0;
    for (const Step& step : steps) {
        if (step.setExpect)
            decoder.Expect(step.expect);
        const std::string_view chunk = stream.substr(pos, step.length);
        pos += chunk.size();
        // The same chunk in smaller pieces, with nothing else happening between them.
        size_t at = 0;
        while (at < chunk.size()) {
            const size_t piece = splitter ? 1 + (*splitter)() % chunk.size() : chunk.size();
            sink.NoteExpect();
            decoder.Feed(chunk.substr(at, piece), sink);
            at += std::min(piece, chunk.size() - at);
        }
        if (step.flush) {
            decoder.Flush(sink);
            FuzzCheck(!decoder.HasPartial(), "nothing is held after Flush");
        }
    }
    decoder.Flush(sink);
    return sink.events;
}

void CheckEvents(std::string_view stream, const std::vector<Event>& events)
{
    std::string joined;
    for (const Event& e : events) {
        joined += e.bytes;
        switch (e.kind) {
        case Event::Answer:
            FuzzCheck(IsExpectedAnswer(e.bytes, e.expected), "an answer is the record expected");
            break;
        case Event::Echo:
            FuzzCheck(e.expected == SerialExpect::kEcho, "an echo only after a loopback acknowledgement");
            FuzzCheck(IsFrameRecord(e.bytes), "an echo is a well-formed frame record");
            break;
        case Event::Frame:
            FuzzCheck(IsFrameRecord(e.bytes), "a frame is a well-formed frame record");
            break;
        case Event::Refused:
            FuzzCheck(e.expected != SerialExpect::kNone, "a refusal only while an answer is expected");
            break;
        case Event::Text:
            break;
        }
    }
    FuzzCheck(joined == stream, "every byte comes out once, in order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::minstd_rand schedule(data[0] | data[1] << 8 | 1u << 16);
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<Step> steps;
    for (size_t covered = 0; covered < stream.size();) {
        Step step;
        step.length = 1 + schedule() % 40;
        step.setExpect = schedule() % 3 == 0;
        step.expect = static_cast<SerialExpect>(schedule() % 8);
        step.flush = schedule() % 8 == 0;
        covered += step.length;
        steps.push_back(step);
    }

    const std::vector<Event> events = Run(stream, steps, nullptr);
    CheckEvents(stream, events);
    std::minstd_rand splitter(static_cast<unsigned>(size) + 1);
    FuzzCheck(Run(stream, steps, &splitter) == events, "the chunking does not change the output");
    return 0;
}

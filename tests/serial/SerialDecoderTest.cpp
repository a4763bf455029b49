// The serial decoder fed the bytes a bridge may send, in whatever chunks the port delivers them:
// records split and joined, answers among unsolicited frames, BEL, the loopback echo, and garbage.

#include "device/serial/SerialDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One call the decoder made on its sink: which method, and the bytes it passed, terminator
// included.
struct Out
{
    enum Kind
    {
        Answer,
        Echo,
        Refused,
        Frame,
        Text,
    } kind;
    std::string text;

    // Compares kind and text, which lets a whole vector of events be checked at once, order
    // included.
    bool operator==(const Out& other) const = default;
};

// GoogleTest uses this operator to print events when a comparison fails. The names are indexed by
// Kind, so both lists must keep the same order.
std::ostream& operator<<(std::ostream& os, const Out& out)
{
    static const char* const kNames[] = {"Answer", "Echo", "Refused", "Frame", "Text"};
    os << kNames[out.kind] << "(\"";
    // Control bytes are written as escapes so that a CR or BEL shows up in the failure message:
    // byte 0x13 prints as \x13. The casts to unsigned char matter where char is signed: 0xF0 would
    // be -16 there, pass the test for less than 32 and print as a long sign-extended number. With
    // the cast it is 240 and is written as it is.
    for (const char c : out.text) {
        if (c == '\r')
            os << "\\r";
        else if (c == '\a')
            os << "\\a";
        else if (c == '\n')
            os << "\\n";
        else if (static_cast<unsigned char>(c) < 32)
            os << "\\x" << std::hex << int(static_cast<unsigned char>(c)) << std::dec;
        else
            os << c;
    }
    return os << "\")";
}

// Records the decoder's calls in the order they arrive. Each view is copied into a string, so an
// event does not depend on the buffer it was decoded from. OnRefused gets no bytes, so its BEL is
// filled in here.
struct Collector : ISerialDecoderSink
{
    std::vector<Out> out;
    void OnAnswer(std::string_view record) override { out.push_back({Out::Answer, std::string(record)}); }
    void OnEcho(std::string_view record) override { out.push_back({Out::Echo, std::string(record)}); }
    void OnRefused() override { out.push_back({Out::Refused, "\a"}); }
    void OnFrame(std::string_view record) override { out.push_back({Out::Frame, std::string(record)}); }
    void OnText(std::string_view bytes) override { out.push_back({Out::Text, std::string(bytes)}); }
};

// One row of the table below: what the decoder is told to expect before the first byte, the input,
// the events it must produce, and what it must still be waiting for at the end.
struct DecodeCase
{
    const char* name;
    SerialExpect expect;
    // Each string is one call to Feed, so the cuts between them are part of the case.
    std::vector<std::string> chunks;
    std::vector<Out> events;
    // kNone once the answer has come or been refused. It differs where the exchange is incomplete:
    // an acknowledged loopback transmit leaves kEcho, and the cut-off answer "F0\r" leaves kFlags
    // standing.
    SerialExpect expectAfter;
};

class SerialDecoderCases : public testing::TestWithParam<DecodeCase>
{
};

// Expect is called just once, before all chunks, so a case covers a single command at most. Flush
// is not called either: bytes still held at the end would be missing from the events, and the
// check on HasPartial reports them.
TEST_P(SerialDecoderCases, Decodes)
{
    const DecodeCase& c = GetParam();
    SerialDecoder decoder;
    decoder.Expect(c.expect);
    Collector sink;
    for (const std::string& chunk : c.chunks)
        decoder.Feed(chunk, sink);
    EXPECT_EQ(sink.out, c.events);
    EXPECT_EQ(decoder.Expecting(), c.expectAfter);
    EXPECT_FALSE(decoder.HasPartial()) << "every case ends on a record boundary";
}

using E = SerialExpect;
// A bare CR is a complete answer when kAck is expected; with nothing expected the same byte is
// text.
const Out kEmptyAck{Out::Answer, "\r"};

// A frame record is a letter, the hex identifier (three digits after t and r, eight after T and
// R), a length digit, the data and a CR; r and R carry a length but no data. So t1232AABB is
// identifier 123 with bytes AA and BB, while t1231AABB has a byte too many and must come out as
// text. A line already known to be garbage is given out as each chunk ends, so it can yield
// several Text events. A possible frame is held until it completes or fails, so the overlong one
// yields a single Text event.
INSTANTIATE_TEST_SUITE_P(
    SerialDecoder, SerialDecoderCases,
    testing::Values(
        // Records and chunks.
        DecodeCase{
            "frame_split_across_chunks", E::kNone, {"t12", "32AA", "BB\r"}, {{Out::Frame, "t1232AABB\r"}}, E::kNone},
        DecodeCase{
            "frame_split_before_its_cr", E::kNone, {"T18DAF1101FF", "\r"}, {{Out::Frame, "T18DAF1101FF\r"}}, E::kNone},
        DecodeCase{"several_records_in_one_chunk",
                   E::kNone,
                   {"t1230\rT18DAF11080102030405060708\rr1234\rR0000ABCD0\r"},
                   {{Out::Frame, "t1230\r"},
                    {Out::Frame, "T18DAF11080102030405060708\r"},
                    {Out::Frame, "r1234\r"},
                    {Out::Frame, "R0000ABCD0\r"}},
                   E::kNone},
        DecodeCase{"lower_case_hex_is_a_frame", E::kNone, {"t1ab2aabb\r"}, {{Out::Frame, "t1ab2aabb\r"}}, E::kNone},
        // Answers.
        DecodeCase{"empty_answer", E::kAck, {"\r"}, {kEmptyAck}, E::kNone},
        DecodeCase{"status_answer_split", E::kFlags, {"F", "0", "5\r"}, {{Out::Answer, "F05\r"}}, E::kNone},
        DecodeCase{"register_answer", E::kRegister, {"G5A\r"}, {{Out::Answer, "G5A\r"}}, E::kNone},
        DecodeCase{"version_with_more_digits", E::kVersion, {"v00010203\r"}, {{Out::Answer, "v00010203\r"}}, E::kNone},
        DecodeCase{"answer_interleaved_with_frames",
                   E::kFlags,
                   {"t1230\rF0", "5\rt3211AA\r"},
                   {{Out::Frame, "t1230\r"}, {Out::Answer, "F05\r"}, {Out::Frame, "t3211AA\r"}},
                   E::kNone},
        DecodeCase{"frame_before_the_ack_is_traffic",
                   E::kTransmit,
                   {"t3210\rz\r"},
                   {{Out::Frame, "t3210\r"}, {Out::Answer, "z\r"}},
                   E::kNone},
        DecodeCase{"extended_ack_for_a_standard_frame", E::kTransmit, {"Z\r"}, {{Out::Answer, "Z\r"}}, E::kNone},
        // The loopback echo: the frame after z belongs to the answer, not to the traffic.
        DecodeCase{"loopback_echo_after_z",
                   E::kTransmitEcho,
                   {"z\rt1232AABB\r"},
                   {{Out::Answer, "z\r"}, {Out::Echo, "t1232AABB\r"}},
                   E::kNone},
        DecodeCase{"loopback_echo_in_pieces",
                   E::kTransmitEcho,
                   {"z", "\r", "t123", "2AABB\r"},
                   {{Out::Answer, "z\r"}, {Out::Echo, "t1232AABB\r"}},
                   E::kNone},
        DecodeCase{"loopback_ack_waits_for_its_echo", E::kTransmitEcho, {"z\r"}, {{Out::Answer, "z\r"}}, E::kEcho},
        DecodeCase{"frame_after_the_echo_is_traffic",
                   E::kTransmitEcho,
                   {"z\rr1234\rt3210\r"},
                   {{Out::Answer, "z\r"}, {Out::Echo, "r1234\r"}, {Out::Frame, "t3210\r"}},
                   E::kNone},
        // BEL.
        DecodeCase{"bel_refuses_the_expected_answer", E::kAck, {"\a"}, {{Out::Refused, "\a"}}, E::kNone},
        DecodeCase{"bel_after_the_ack_refuses_the_echo",
                   E::kTransmitEcho,
                   {"z\r\a"},
                   {{Out::Answer, "z\r"}, {Out::Refused, "\a"}},
                   E::kNone},
        DecodeCase{"bel_nobody_waits_for_is_text", E::kNone, {"\a"}, {{Out::Text, "\a"}}, E::kNone},
        DecodeCase{
            "bel_ends_a_started_record", E::kAck, {"t12\a"}, {{Out::Text, "t12"}, {Out::Refused, "\a"}}, E::kNone},
        DecodeCase{"bel_ends_a_garbage_line",
                   E::kVersion,
                   {"xy\a", "v0102\r"},
                   {{Out::Text, "xy"}, {Out::Refused, "\a"}, {Out::Text, "v0102\r"}},
                   E::kNone},
        // What is neither answer nor frame is passed on as received.
        DecodeCase{"garbage_without_cr", E::kNone, {"hello"}, {{Out::Text, "hello"}}, E::kNone},
        DecodeCase{"garbage_line_then_frame",
                   E::kNone,
                   {"xyz\rt1230\r"},
                   {{Out::Text, "xyz\r"}, {Out::Frame, "t1230\r"}},
                   E::kNone},
        DecodeCase{"garbage_line_spans_chunks_and_swallows_its_cr",
                   E::kAck,
                   {"q", "t1230", "\r", "\r"},
                   {{Out::Text, "q"}, {Out::Text, "t1230"}, {Out::Text, "\r"}, kEmptyAck},
                   E::kNone},
        DecodeCase{"noise_before_the_expected_answer_resyncs",
                   E::kVersion,
                   {"x#q", "v0102\r"},
                   {{Out::Text, "x#q"}, {Out::Answer, "v0102\r"}},
                   E::kNone},
        DecodeCase{"noise_holding_the_answer_letter_resyncs_at_the_real_answer",
                   E::kFlags,
                   {"qF+", "F05\r"},
                   {{Out::Text, "qF+"}, {Out::Answer, "F05\r"}},
                   E::kNone},
        DecodeCase{"noise_before_the_ack_of_a_transmit",
                   E::kTransmit,
                   {"@@z\r"},
                   {{Out::Text, "@@"}, {Out::Answer, "z\r"}},
                   E::kNone},
        DecodeCase{"answer_letter_in_noise_is_text_when_nothing_is_expected",
                   E::kNone,
                   {"qv0102\r"},
                   {{Out::Text, "qv0102\r"}},
                   E::kNone},
        DecodeCase{"unasked_answers_are_text", E::kNone, {"F05\rz\r\r"}, {{Out::Text, "F05\rz\r\r"}}, E::kNone},
        DecodeCase{"answer_of_another_kind_is_text",
                   E::kVersion,
                   {"F05\rv0102\r"},
                   {{Out::Text, "F05\r"}, {Out::Answer, "v0102\r"}},
                   E::kNone},
        DecodeCase{"length_digit_out_of_range", E::kNone, {"t1239AA\r"}, {{Out::Text, "t1239AA\r"}}, E::kNone},
        DecodeCase{"more_data_than_its_length", E::kNone, {"t1231AABB\r"}, {{Out::Text, "t1231AABB\r"}}, E::kNone},
        DecodeCase{"fewer_data_than_its_length", E::kNone, {"t1232AA\r"}, {{Out::Text, "t1232AA\r"}}, E::kNone},
        DecodeCase{"remote_frame_with_data", E::kNone, {"r1231AA\r"}, {{Out::Text, "r1231AA\r"}}, E::kNone},
        DecodeCase{"short_record", E::kFlags, {"F0\r"}, {{Out::Text, "F0\r"}}, E::kFlags},
        DecodeCase{"non_hex_identifier", E::kNone, {"t12G0\r"}, {{Out::Text, "t12G0\r"}}, E::kNone},
        DecodeCase{"overlong_extended_frame",
                   E::kNone,
                   {"T18DAF1108", "0102030405060708", "09\r"},
                   {{Out::Text, "T18DAF1108010203040506070809\r"}},
                   E::kNone},
        DecodeCase{"lf_after_cr_does_not_spoil_the_next_record",
                   E::kNone,
                   {"t1230\r\nt1230\r"},
                   {{Out::Frame, "t1230\r"}, {Out::Text, "\n"}, {Out::Frame, "t1230\r"}},
                   E::kNone},
        DecodeCase{"nul_bytes_are_kept",
                   E::kNone,
                   {std::string("a\0b\r", 4)},
                   {{Out::Text, std::string("a\0b\r", 4)}},
                   E::kNone}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(SerialDecoder, NoiseFromBeforeACommandDoesNotSwallowItsAck)
{
    // Line noise with no CR, then the command goes out: the CR that follows is the command's answer,
    // not the end of the noise.
    SerialDecoder decoder;
    Collector sink;
    // The order of these calls is the point of the test. In the table's garbage_line_spans_chunks
    // case Expect comes before the noise, and the first CR ends the garbage line; here Expect
    // comes after it, so the decoder must drop its garbage state and take the CR as the answer.
    // The k also ends the hex escape before it, since it is no hex digit.
    decoder.Feed("\x13\xF0k", sink);
    decoder.Expect(SerialExpect::kAck);
    decoder.Feed("\r", sink);
    EXPECT_EQ(sink.out, (std::vector<Out>{{Out::Text, "\x13\xF0k"}, kEmptyAck}));
}

TEST(SerialDecoder, FlushGivesUpAHeldRecordAndStartsAfresh)
{
    SerialDecoder decoder;
    Collector sink;
    decoder.Feed("t12", sink);
    EXPECT_TRUE(sink.out.empty()) << "a valid start waits for the rest";
    EXPECT_TRUE(decoder.HasPartial());
    // Flush must hand out the held "t12" as text and also clear it. If it stayed in the decoder,
    // the next record would be read as "t12t1230\r" and no frame would come out.
    decoder.Flush(sink);
    EXPECT_FALSE(decoder.HasPartial());
    decoder.Feed("t1230\r", sink);
    EXPECT_EQ(sink.out, (std::vector<Out>{{Out::Text, "t12"}, {Out::Frame, "t1230\r"}}));
}

// Everything that goes in comes out, whatever the bytes and however they are cut: the outputs,
// joined, are the input (BEL included: with nothing expected it is text).
TEST(SerialDecoder, NoByteIsLostInRandomBytesCutAnywhere)
{
    // std::mt19937 yields the same sequence for a given seed on every platform, so a failure can
    // be repeated; the trace adds the seed to the message.
    for (const uint32_t seed : {1u, 2u, 3u, 42u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Random bytes, with record-like pieces mixed in so that every state is visited.
        static const char* const kPieces[] = {
            "t1232AABB\r", "T18DAF1101FF\r", "r1234\r", "z\r", "F05\r", "\r", "\a", "t12", "\n"};
        std::string input;
        // About one step in three appends a whole piece, the others one random byte. Purely random
        // bytes would hardly ever form a valid frame. The last piece may carry the input a little
        // past 20000 bytes.
        while (input.size() < 20000) {
            if (random() % 3 == 0)
                input += kPieces[random() % std::size(kPieces)];
            else
                input.push_back(static_cast<char>(random()));
        }
        SerialDecoder decoder;
        Collector sink;
        for (size_t at = 0; at < input.size();) {
            // Chunks are 1 to 40 bytes long, cut to what is left at the end, so both cuts inside a
            // record and several records in one chunk occur.
            const size_t n = std::min<size_t>(1 + random() % 40, input.size() - at);
            decoder.Feed(std::string_view(input).substr(at, n), sink);
            at += n;
        }
        // The input may stop inside a record. Without the flush those held bytes would be missing
        // from the joined text.
        decoder.Flush(sink);
        std::string joined;
        size_t frames = 0;
        for (const Out& out : sink.out) {
            // Expect is not called in this test, so even "z\r" and "F05\r" must come out as text,
            // and a BEL cannot count as a refusal.
            ASSERT_NE(out.kind, Out::Answer) << "nothing was expected";
            ASSERT_NE(out.kind, Out::Refused);
            joined += out.text;
            frames += out.kind == Out::Frame;
        }
        EXPECT_EQ(joined, input);
        // A decoder that passed everything on as text would also give back the input, so at least
        // one frame must have been recognised.
        EXPECT_GT(frames, 0u);
    }
}

// The same bytes give the same frames and text whether they come at once or byte by byte.
TEST(SerialDecoder, ChunkingDoesNotChangeTheResult)
{
    // Mixes frames, a garbage line, an answer nobody asked for, a BEL and a stray LF, and ends
    // inside a record so that the flush has something to give out.
    const std::string input = "t1230\rxyz\rF05\rT18DAF1101FF\r\a\nr1234\rt12";
    auto decode = [&](size_t chunk) {
        SerialDecoder decoder;
        Collector sink;
        // substr shortens the last piece by itself: the 38 bytes in chunks of 7 make five full
        // chunks and one of 3.
        for (size_t at = 0; at < input.size(); at += chunk)
            decoder.Feed(std::string_view(input).substr(at, chunk), sink);
        decoder.Flush(sink);
        // Text runs may be cut differently; join neighbouring ones.
        std::vector<Out> merged;
        for (const Out& out : sink.out) {
            // Fed byte by byte, "xyz\r" may arrive as several Text events, fed whole as one.
            // Merging stops at any other event, so text before and after a frame stays apart and
            // the order is still compared.
            if (out.kind == Out::Text && !merged.empty() && merged.back().kind == Out::Text)
                merged.back().text += out.text;
            else
                merged.push_back(out);
        }
        return merged;
    };
    const std::vector<Out> whole = decode(input.size());
    // The uncut result is checked against a written list first; otherwise the loop below would
    // pass if every chunk size gave the same wrong events.
    EXPECT_EQ(whole, (std::vector<Out>{{Out::Frame, "t1230\r"},
                                       {Out::Text, "xyz\rF05\r"},
                                       {Out::Frame, "T18DAF1101FF\r"},
                                       {Out::Text, "\a\n"},
                                       {Out::Frame, "r1234\r"},
                                       {Out::Text, "t12"}}));
    // None of these sizes matches the 13 bytes of the extended frame, so it is always split, at
    // different places for different sizes.
    for (size_t chunk : {1u, 2u, 3u, 7u})
        EXPECT_EQ(decode(chunk), whole) << "chunks of " << chunk;
}

} // namespace

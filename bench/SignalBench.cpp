// Signal decoding rate: a generated database of 100 messages with 10 signals each (Intel and Motorola,
// signed and unsigned, a factor and an offset, labels on some), frames with random bytes; each frame
// looked up and decoded. Reports signals per second (items_per_second).

#include "signals/DbcParser.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kMessages = 100;
constexpr int kSignalsPerMessage = 10;

std::string GeneratedDbc()
{
    std::string text = "VERSION \"\"\nBU_: N\n";
    for (int m = 0; m < kMessages; ++m) {
        const bool motorola = m % 2 == 1;
        text += "BO_ " + std::to_string(0x100 + m) + " Message" + std::to_string(m) + ": 8 N\n";
        for (int s = 0; s < kSignalsPerMessage; ++s) {
            // Six bits each, from bit 0 (Intel) or from bit 7 of byte 0 on (Motorola), crossing bytes.
            const int linear = s * 6;
            const int start = motorola ? (linear / 8) * 8 + (7 - linear % 8) : linear;
            text += " SG_ S" + std::to_string(s) + " : " + std::to_string(start) + "|6@" + (motorola ? "0" : "1") +
                    (s % 3 == 0 ? "-" : "+") + " (0.5,-3) [0|0] \"unit\" N\n";
        }
    }
    for (int m = 0; m < kMessages; m += 4)
        text += "VAL_ " + std::to_string(0x100 + m) + " S1 0 \"Zero\" 1 \"One\" 2 \"Two\" 63 \"Max\";\n";
    return text;
}

void BM_DecodeFrames(benchmark::State& state)
{
    Result<SignalDatabase> database = ParseDbc(GeneratedDbc(), "generated.dbc");
    if (!database || !database->Warnings().empty()) {
        state.SkipWithError("the generated database does not load cleanly");
        return;
    }
    std::mt19937 rng(7);
    std::vector<CanFrame> frames;
    for (int i = 0; i < 4096; ++i) {
        uint8_t bytes[8];
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng());
        frames.push_back(CanFrame::Classic(0x100 + rng() % kMessages, false, false, 8, bytes));
    }
    std::vector<DecodedSignal> out(kSignalsPerMessage);
    size_t i = 0;
    int64_t decoded = 0;
    for (auto _ : state) {
        const CanFrame& frame = frames[i++ & 4095];
        const MessageDefinition* message = database->Find(frame);
        message->Decode(frame, out);
        benchmark::DoNotOptimize(out.data());
        decoded += static_cast<int64_t>(message->SignalCount());
    }
    state.SetItemsProcessed(decoded);
}
BENCHMARK(BM_DecodeFrames);

void BM_LoadDatabase(benchmark::State& state)
{
    const std::string text = GeneratedDbc();
    for (auto _ : state) {
        Result<SignalDatabase> database = ParseDbc(text, "generated.dbc");
        benchmark::DoNotOptimize(database.Ok());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadDatabase);

} // namespace

BENCHMARK_MAIN();

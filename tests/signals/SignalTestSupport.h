#pragma once
// Helpers of the signal tests: databases from text or the fixtures, frames from hex.

#include "signals/DbcParser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

inline std::string SignalFixture(const char* name)
{
    return std::string(KESTREL_TEST_DATA_DIR) + "/signals/" + name;
}

// A frame of the bytes written as hex pairs ("10 27 2C"): classic up to 8 bytes, FD beyond.
inline CanFrame FrameOf(uint32_t id, bool extended, std::string_view hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    const auto length = static_cast<uint8_t>(bytes.size());
    return length <= 8 ? CanFrame::Classic(id, extended, false, length, bytes.data())
                       : CanFrame::MakeFd(id, extended, false, length, bytes.data());
}

// The database of a text, which must load.
inline SignalDatabase LoadText(std::string_view text, const std::string& name = "test.dbc")
{
    Result<SignalDatabase> database = ParseDbc(text, name);
    EXPECT_TRUE(database.Ok()) << database.Reason();
    if (!database)
        return SignalDatabase{};
    return std::move(database).Value();
}

inline SignalDatabase LoadFixture(const char* name)
{
    Result<SignalDatabase> database = LoadDbcFile(SignalFixture(name));
    EXPECT_TRUE(database.Ok()) << database.Reason();
    if (!database)
        return SignalDatabase{};
    return std::move(database).Value();
}

// Decodes a frame through the database, into one entry per signal of its message.
inline std::vector<DecodedSignal> DecodeFrame(const SignalDatabase& database, const CanFrame& frame)
{
    const MessageDefinition* message = database.Find(frame);
    EXPECT_NE(message, nullptr) << "no message for id " << frame.id;
    if (!message)
        return {};
    std::vector<DecodedSignal> out(message->SignalCount());
    message->Decode(frame, out);
    return out;
}

#pragma once
// Reads the command lines of the tool's small programs (kestrelbus-cli, kestrelbus-sim): options in
// order, each with its value where it takes one. A bad argument throws UsageError with the reason.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

struct UsageError
{
    std::string reason;
};

class ArgReader
{
public:
    ArgReader(int argc, char** argv) : m_args(argv + 1, argv + argc) {}

    // Moves to the next option; false when none is left.
    bool Next() { return ++m_pos < m_args.size(); }
    const std::string& Option() const { return m_args[m_pos]; }

    // The value that follows the current option, for an option whose value may be left out: taken
    // when the next argument is no option.
    std::optional<std::string> OptionalValue()
    {
        if (m_pos + 1 >= m_args.size() || m_args[m_pos + 1].starts_with("-"))
            return std::nullopt;
        return m_args[++m_pos];
    }

    // The value that follows the current option.
    const std::string& Value()
    {
        if (m_pos + 1 >= m_args.size())
            throw UsageError{m_args[m_pos] + " needs a value"};
        return m_args[++m_pos];
    }

    // The value as a decimal number within [min, max].
    long long Integer(long long min, long long max)
    {
        const std::string& option = m_args[m_pos];
        const std::string& text = Value();
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max)
            throw UsageError{option + " expects a number from " + std::to_string(min) + " to " + std::to_string(max) +
                             ", not '" + text + "'"};
        return value;
    }

    // The value as an unsigned decimal count up to max (which may exceed what Integer can hold).
    uint64_t Count(uint64_t max)
    {
        const std::string& option = m_args[m_pos];
        const std::string& text = Value();
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > max)
            throw UsageError{option + " expects a number from 0 to " + std::to_string(max) + ", not '" + text + "'"};
        return value;
    }

private:
    std::vector<std::string> m_args;
    size_t m_pos = static_cast<size_t>(-1);
};

#include "SignalText.h"

#include <charconv>

void AppendPhysicalValue(std::string& out, double value)
{
    char buffer[32]; // the longest shortest form, "-2.2250738585072014e-308", is 24
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string PhysicalValueText(double value)
{
    std::string text;
    AppendPhysicalValue(text, value);
    return text;
}

void AppendCsvField(std::string& out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string CsvField(std::string_view field)
{
    std::string text;
    AppendCsvField(text, field);
    return text;
}

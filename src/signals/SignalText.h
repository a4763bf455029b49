#pragma once
// Decoded values as text for the CSV exports: a physical value as the shortest decimal that reads back
// to the same double, and RFC 4180 quoting of a field. No state; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

// Appends the shortest decimal form of value that reads back to the same double ("0.1", "1e+20",
// "-3"); "nan", "inf" and "-inf" for the values that have no digits.
void AppendPhysicalValue(std::string& out, double value);
std::string PhysicalValueText(double value);
// The same text written at out, which has room for kMaxPhysicalValueText characters; returns its end.
// firstDecimals, a guess at how many decimals the value takes (DecimalsOf the signal's factor and
// offset), makes it faster when right and changes nothing when wrong.
inline constexpr size_t kMaxPhysicalValueText = 32;
inline constexpr int kMaxFewDecimals = 9;
char* WritePhysicalValue(char* out, double value, int firstDecimals);
// The decimals of value's shortest text (0 for a whole number and the scientific form), at most
// kMaxFewDecimals: the guess for the values of a signal whose factor or offset it is.
int DecimalsOf(double value);

// Appends field as one CSV field: as it is, or between double quotes with its quotes doubled when it
// holds a comma, a double quote, a CR or an LF.
void AppendCsvField(std::string& out, std::string_view field);
std::string CsvField(std::string_view field);

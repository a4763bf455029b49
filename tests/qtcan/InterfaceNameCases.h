#pragma once
// CAN interface names the tool refuses, with the words it refuses them in: one table for the backend,
// kestrelbus-cli and kestrelbus-sim --virtualcan, which must refuse alike.

#include <ostream>
#include <string>
#include <vector>

struct InterfaceNameCase
{
    std::string label; // the test's name
    std::string port;  // as given to --port
    int error;         // the CanInterfaceError code
    // The reason after "Cannot connect to PORT: ". Inexact cases go on in the plugin's own words, which
    // depend on its Qt version: only this start is ours.
    std::string problem;
    bool exact;
    // A plugin the case needs (empty: virtualcan, which every test here needs).
    std::string plugin;
    // Refused by ZXCAN_OpenCom, before any thread starts; else when the channel opens the interface.
    bool refusedAtOpen;
};

// gtest shows a failing case by its port name.
inline void PrintTo(const InterfaceNameCase& c, std::ostream* os)
{
    *os << c.port;
}

std::vector<InterfaceNameCase> InterfaceNameCases();
// The virtualcan part of the table (kestrelbus-sim --virtualcan takes those names without the prefix).
std::vector<InterfaceNameCase> VirtualCanNameCases();
// Whether the plugin is here for these tests to use (not under AddressSanitizer: see there).
bool HasCanPlugin(const std::string& plugin);
// Whether message holds the case's reason after head, exactly or (inexact cases) as its start.
bool HoldsProblem(const std::string& message, const std::string& head, const InterfaceNameCase& c);

#pragma once
// kestrelbus-sim --virtualcan: the simulated nodes' traffic (or --rate bursts), classic or as CAN FD
// frames (--fd), put on a virtual CAN bus (Qt's virtualcan plugin) instead of a pseudo-terminal, so a tool can watch
// traffic on virtualcan:can0 with no hardware. Runs until the stop pipe becomes readable.

#include <cstdint>
#include <string>

struct VirtualCanFeedResult
{
    // The exit status: 0; 1 when the bus could not be joined or went away; 2 when the interface name
    // was refused (said on stderr, nothing sent).
    int status = 0;
    uint64_t framesSent = 0;
    uint64_t framesDropped = 0; // frames the bus would not take
};

// interfaceName: can0, can1, or tcp://127.0.0.1:PORT/canN for a bus of its own, checked as the CLI
// checks virtualcan:<interfaceName>. Prints "virtualcan:<interfaceName>" on stdout once joined.
// stopFd: readable when it is time to stop. fd: the bus carries CAN FD and every frame goes as one
// (SimFdFrame: 64 bytes, bit rate switch).
VirtualCanFeedResult RunVirtualCanFeed(int argc, char** argv, const std::string& interfaceName, uint32_t seed,
                                       uint32_t rate, int stopFd, bool fd = false);

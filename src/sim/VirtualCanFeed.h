#pragma once
// kestrelbus-sim --virtualcan: the simulated nodes' traffic (or --rate bursts) put on a virtual CAN
// bus (Qt's virtualcan plugin) instead of a pseudo-terminal, so a tool can watch traffic on
// virtualcan:can0 with no hardware. Runs until the stop pipe becomes readable.

#include <cstdint>
#include <string>

struct VirtualCanFeedResult
{
    int status = 0; // the exit status: 0, or 1 when the bus could not be joined or went away
    uint64_t framesSent = 0;
    uint64_t framesDropped = 0; // frames the bus would not take
};

// interfaceName: can0, can1, or tcp://host:port/canN for a bus of its own. Prints
// "virtualcan:<interfaceName>" on stdout once joined. stopFd: readable when it is time to stop.
VirtualCanFeedResult RunVirtualCanFeed(int argc, char** argv, const std::string& interfaceName, uint32_t seed,
                                       uint32_t rate, int stopFd);

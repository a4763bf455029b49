// The COM list's rules: enumeration limits, order, kept selection and the bridge's USB ids.

#include "device/PortList.h"

#include <gtest/gtest.h>

namespace {

// Answers with whatever a test puts in ports; left unset, it acts as a source that cannot be read.
struct FixedSource : IPortSource
{
    std::optional<std::vector<std::wstring>> ports;
    std::optional<std::vector<std::wstring>> Enumerate() override { return ports; }
};

TEST(PortList, SortedIgnoringCaseAsText)
{
    FixedSource source;
    source.ports = std::vector<std::wstring>{L"COM3", L"COM10", L"COM2"};
    // The order is by characters, not by number: COM10 precedes COM2 because '1' sorts before '2'.
    EXPECT_EQ(SortedPortNames(EnumeratePorts(source)), (std::vector<std::wstring>{L"COM10", L"COM2", L"COM3"}));
    source.ports = std::vector<std::wstring>{L"/dev/ttyUSB1", L"Simulated bridge", L"/dev/ttyACM0"};
    EXPECT_EQ(SortedPortNames(EnumeratePorts(source)),
              (std::vector<std::wstring>{L"/dev/ttyACM0", L"/dev/ttyUSB1", L"Simulated bridge"}));
}

TEST(PortList, CanInterfacesFollowThePortsSortedAndOnce)
{
    FixedSource source;
    source.ports = std::vector<std::wstring>{L"Simulated bridge", L"/dev/ttyACM0"};
    // The interfaces are passed out of order and with virtualcan:can0 twice; they must come out
    // sorted, each once, after the ports.
    EXPECT_EQ(ComListNames(EnumeratePorts(source),
                           {L"virtualcan:can1", L"socketcan:can0", L"virtualcan:can0", L"virtualcan:can0"}),
              (std::vector<std::wstring>{L"/dev/ttyACM0", L"Simulated bridge", L"socketcan:can0", L"virtualcan:can0",
                                         L"virtualcan:can1"}));
    source.ports.reset(); // the ports cannot be read: the interfaces still show
    EXPECT_EQ(ComListNames(EnumeratePorts(source), {L"virtualcan:can0"}),
              std::vector<std::wstring>{L"virtualcan:can0"});
}

TEST(PortList, NetworkInterfaceEventsAreToldByTheirPath)
{
    // Virtual and USB-attached interfaces both have a net directory in their path. The tty path
    // below also runs through usb, so the bus alone must not decide.
    EXPECT_TRUE(IsNetworkDevicePath("/devices/virtual/net/vcan0"));
    EXPECT_TRUE(IsNetworkDevicePath("/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/net/can0"));
    EXPECT_FALSE(IsNetworkDevicePath("/devices/pci0000:00/usb1/1-1/1-1:1.0/tty/ttyACM0#VID_7A3E&PID_5172"));
    EXPECT_FALSE(IsNetworkDevicePath(""));
}

TEST(PortList, UnreadableSourceCountsMinusOne)
{
    FixedSource source;
    // ports was never set, so enumeration fails. The count of -1 tells this apart from a source
    // that was read and had no ports, as the names are empty either way.
    const PortList list = EnumeratePorts(source);
    EXPECT_EQ(list.count, -1);
    EXPECT_TRUE(list.names.empty());
}

TEST(PortList, SlotLimitsSkipLongNamesAndStopAt256)
{
    FixedSource source;
    // These two sit on either side of the length limit: 81 characters are skipped, 80 are kept.
    std::vector<std::wstring> names{std::wstring(81, L'x'), std::wstring(80, L'y')};
    for (int i = 0; i < 300; ++i)
        names.push_back(L"/dev/ttyS" + std::to_wstring(i));
    source.ports = names;
    const PortList list = EnumeratePorts(source);
    EXPECT_EQ(list.count, 256);
    EXPECT_EQ(list.names.front(), std::wstring(80, L'y'));
    // The skipped name takes no slot. The 80-character name fills the first of the 256, leaving
    // 255 for ttyS0 to ttyS254.
    EXPECT_EQ(list.names.back(), L"/dev/ttyS254");
}

TEST(PortList, SelectionKeptWhileThePortExists)
{
    const std::vector<std::wstring> sorted{L"COM10", L"COM2", L"COM3"};
    // The result is an index into the sorted list, not into the order of enumeration.
    EXPECT_EQ(ChoosePortSelection(sorted, L"COM3"), 2) << "kept wherever it now stands";
    EXPECT_EQ(ChoosePortSelection(sorted, L"com2"), 1) << "compared ignoring case";
    EXPECT_EQ(ChoosePortSelection(sorted, L"COM7"), 0) << "a vanished port gives way to the first";
    EXPECT_EQ(ChoosePortSelection({}, L"COM7"), -1) << "no port, no selection";
}

struct IdCase
{
    // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    std::string path;
    bool matches;
};

class BridgeIdTest : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(BridgeIdTest, MatchesOnTheLow16BitsOfTheFirstPair)
{
    EXPECT_EQ(MatchesBridgeIds(GetParam().path), GetParam().matches);
}

// The vendor 17A3E matches because its low 16 bits are 7A3E. 000007A3E has the same value but nine
// digits, one more than is accepted. In first_pair_decides a matching pair follows, yet the
// leading 0403 and 6001 already settle the answer as false.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeIdTest,
                         ::testing::Values(IdCase{"exact", "\\\\?\\USB#VID_7A3E&PID_5172#0001", true},
                                           IdCase{"vendor_above_16_bits", "USB#VID_17A3E&PID_5172", true},
                                           IdCase{"lower_case_path", "usb#vid_7a3e&pid_5172#x", true},
                                           IdCase{"other_product", "USB#VID_7A3E&PID_5173", false},
                                           IdCase{"other_vendor", "USB#VID_0403&PID_6001", false},
                                           IdCase{"group_longer_than_8_digits", "USB#VID_000007A3E&PID_5172", false},
                                           IdCase{"first_pair_decides", "VID_0403&PID_6001/VID_7A3E&PID_5172", false},
                                           IdCase{"no_ids", "/devices/pci0000:00/tty/ttyS0", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

#pragma once
// One row of the trace as the exports' writers read it (TraceExport.cpp): the frame its cells hold,
// its direction and its time. Shared by the writers of TraceExport.cpp and BlfWriter.cpp; not part of
// the trace's interface to the layers above.
//
// On the thread that owns the log.

#include "command/CanFrame.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

class TraceLog;
class TraceEncoder;

// One exportable row: its cells read as a CAN frame (classic or FD; every data byte after its data
// zero), plus what the record keeps.
struct ExportRow
{
    CanFrame frame;
    bool valid = false;
    bool outgoing = false;
    uint64_t timeMs = 0;
    // The cells as they stand, for the batch file: read only when the row's cells are not in their
    // packed form, which holds their text exactly (idDigits upper-case digits, the data in upper case).
    bool cellsRead = false;
    uint8_t idDigits = 0;
    std::string idCell;
    std::string dlcCell;
    std::string dataCell;
};

// Reads one row as a CAN frame: false for a row that holds none the bus carries (it counts as
// skipped). lastTime carries the time of the frame before, for a row whose stamp never came.
bool ReadExportRow(const TraceLog& log, size_t row, ExportRow& out, uint64_t& lastTime);

// The BLF writer (BlfWriter.cpp); start is the measurement start its header names (local time).
std::unique_ptr<TraceEncoder> MakeBlfEncoder(const std::tm& start);

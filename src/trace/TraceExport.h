#pragma once
// Exports of the trace in formats other CAN tools read, beside the tool's own trace file. Only rows
// that hold a CAN frame are written (a whole frame parse whose cells read as one: hex identifier in
// range, a length of the frame's kind (0-8, or a CAN FD length code 0-F), hex data of that length);
// every other row is skipped and counted.
//
//   candump log   (0000000001.234000) can0 123#AABB R          one frame a line; R received, T sent
//                 (0000000001.240000) can0 1ABCDEF0#R4 T       remote frame, requested length 4
//                 (0000000001.250000) can0 123##3AABB...       CAN FD: flags digit (1 BRS, 2 ESI), data
//   Vector ASC    date Wed Mar 06 02:05:09.000 pm 2024         header, then one frame a line:
//                    1.234000 1  123             Rx   d 2 AA BB
//                    1.240000 1  1ABCDEF0x       Tx   r 4
//                    1.250000 CANFD   1 Rx        123  ...  1 0 9 12 AA BB ...   CAN FD, python-can's columns
//   pcapng        one Enhanced Packet Block per frame, link type LINKTYPE_CAN_SOCKETCAN (227); CAN FD
//                 frames as the 72-byte canfd_frame
//   BLF           Vector's binary logging format (capture/BlfFormat.h): zlib-compressed log containers
//                 of CAN_MESSAGE objects, CAN_FD_MESSAGE_64 for CAN FD frames
//   batch file    t1232AABB  b1239...                          the command line of each frame
//
// Times are the rows' milliseconds since the link opened, exact to any length (pcapng's time stamps are
// 64-bit microseconds, BLF's nanoseconds, the text formats' seconds take as many digits as they need).
// pcapng and can-utils hold no negative times, and a negative row time can only be a stamp in the
// bridge library's 32-bit callback form, its counter past 2^31 ms: it is read as that unsigned counter
// in every format. A frame row without a time takes the previous frame's (0 for the first).
//
// Plain functions on the thread that owns the log (the GUI thread, or the CLI's main thread). The
// format table (TraceFormats.h) names them.

#include "TraceFormats.h"

#include <ctime>
#include <string>

class TraceLog;

// Writes every row of the log to the file in the format, replacing an existing file only once the new
// one is complete.
bool WriteTraceInFormat(const TraceLog& log, CaptureFormat format, const std::string& path, const std::tm& ascStart,
                        TraceExportResult& result);
bool WriteCandumpLog(const TraceLog& log, const std::string& path, TraceExportResult& result);
bool WriteVectorAsc(const TraceLog& log, const std::string& path, const std::tm& start, TraceExportResult& result);
bool WritePcapng(const TraceLog& log, const std::string& path, TraceExportResult& result);
// start is the measurement start the file's header names (local time).
bool WriteBlf(const TraceLog& log, const std::string& path, const std::tm& start, TraceExportResult& result);
bool WriteBatchFile(const TraceLog& log, const std::string& path, TraceExportResult& result);

#pragma once
// The capture formats the tool reads and writes, and what a reader hands out: each frame of the file
// as a record, and how the read went. The readers are in CaptureReaders.h; the writers and the table
// that names each format for the menus and the CLI are the trace's (trace/TraceFormats.h).

#include "command/CanFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

enum class CaptureFormat
{
    kTraceFile, // the tool's own, written by Save
    kCandumpLog,
    kVectorAsc,
    kPcapng,
    kBlf, // Vector's binary logging format
    kBatchFile
};

// One frame of a capture as a reader hands it out: the frame (classic or CAN FD) and what the file
// says about it.
struct CaptureRecord
{
    CanFrame frame;
    FrameDirection direction = FrameDirection::kNone; // kNone: the format does not say
    // Microseconds as the file gives them. A frame without a time (trace file rows without a stamp,
    // batch lines) takes the previous frame's time, 0 for the first.
    int64_t timeUs = 0;
    bool hasTime = true;
};

struct CaptureReadResult
{
    size_t frames = 0;      // frames handed to the visitor
    size_t skipped = 0;     // lines or records of a kind this tool does not carry (CAN XL, error frames...)
    uint64_t bytesRead = 0; // how far into the input the reader is: for progress
    bool stopped = false;   // the visitor or the stop predicate asked to stop
    std::string error;      // on failure: "<file>:<line>: <reason>" ("<file>: record <n>: <reason>")
    // The first skipped line or record and why, in error's form; CaptureSkipSummary makes the
    // message of it.
    std::string firstSkip;
    bool records = false; // skipped counts records (pcapng, pcap, BLF), not lines
};

// False from the visitor stops the read (not a failure).
using CaptureVisitor = std::function<bool(const CaptureRecord&)>;

// Streams the frames of in to the visitor (CaptureReaders.h); name is the file name messages give.
using CaptureReader = bool (*)(std::istream& in, const std::string& name, const CaptureVisitor& visit,
                               CaptureReadResult& result);

#pragma once
// One trace format's bytes, row by row: what a save writes for the whole trace and a recording for
// each row once it is final. Every format's writer is one of these, so a saved file and a recorded one
// hold the same rows in the same form.

#include "TraceFormats.h"

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

class TraceLog;

class TraceEncoder
{
public:
    virtual ~TraceEncoder() = default;
    virtual void AppendHeader(std::string& out) = 0;
    // Appends the row's bytes; false when the format has no place for it (a row that holds no frame
    // in a frame format), which then counts as skipped.
    virtual bool AppendRow(const TraceLog& log, size_t row, std::string& out) = 0;
    virtual void AppendTrailer(std::string& out) = 0;
    // A recording's periodic flush: appends what the encoder holds back of the rows so far (BLF
    // compresses rows in containers), so that they reach the disk now.
    virtual void AppendHeldRows(std::string& out) { (void)out; }
    // Once the trailer is written: bytes to write over the start of the file, for a format whose
    // header counts what follows it (BLF); nothing for the others.
    virtual std::string FinalHeader() { return {}; }
    // Runs once a file streamed row by row into `path` is complete and closed: a format whose finished
    // file differs from what it streamed (the trace file's padding) rewrites it here. False when that
    // fails; the file is then as it was.
    virtual bool FinishStreamedFile(const std::string& path)
    {
        (void)path;
        return true;
    }
};

// The tool's own trace file pads Time and Id to a column width. A save knows the widest cell of the
// whole trace; a recording cannot, so it pads to these, which hold 27 hours of milliseconds and any
// identifier (a wider cell just makes its line wider).
struct TraceFileWidths
{
    size_t time = 8;
    size_t id = 8;
};
TraceFileWidths WidestTraceCells(const TraceLog& log);

// ascStart is the measurement start the ASC header names (local time).
std::unique_ptr<TraceEncoder> MakeTraceEncoder(CaptureFormat format, const std::tm& ascStart,
                                               const TraceFileWidths& widths = {});

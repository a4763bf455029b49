#pragma once
// Readers of captures: the exports' formats as other tools write them, and the tool's own trace file.
// Each one streams: it reads the file in pieces and hands every frame to a visitor as it meets it, so
// a capture of any size needs no more memory than its longest line or block.
//
//   candump log   (seconds.fraction) iface id#data [R|T]; id#R[len] remote; FD and error frames skipped
//   Vector ASC    "base hex|dec  timestamps absolute|relative"; frame lines <time> <ch> <id>[x] Rx|Tx d|r
//                 <dlc> <bytes>; every other line (events, statistics, CAN FD, error frames) skipped
//   pcapng, pcap  SocketCAN frames (link type 227), either byte order; pcap in micro- and nanoseconds
//   trace file    five TAB-separated cells a line; rows that hold no frame skipped
//   batch file    t/T/r/R command lines, no times; other commands skipped
//
// A line or record the reader cannot make sense of as its format ends the read with
// "<file>:<line>: <reason>" (binary formats: "<file>: record <n>: <reason>"); the frames before it
// have been handed out. Lines a format may hold besides frames are skipped and counted instead.
//
// Plain functions; any thread.

#include "TraceFormats.h"
#include "device/wire/WireProtocol.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

// The readers the format table names, one per format.
bool ReadCandumpLog(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadVectorAsc(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadPcapng(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadTraceFile(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadBatchFrames(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);

// Reads a capture of the format from in; name is the file name the messages give. True when the
// whole input was read (or the visitor stopped it).
bool ReadCaptureStream(TraceFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result);
// The same on a file.
bool ReadCaptureFile(TraceFormat format, const std::string& path, const CaptureVisitor& visit,
                     CaptureReadResult& result);

// The format to read a file as, from its extension (.log, .asc, .pcapng, .pcap, .txt; any case). A .txt
// file is the trace file when its first line holds a TAB, else a batch file; a .pcap is read by the
// pcapng reader, which tells the two apart by their first bytes. nullopt for any other extension.
std::optional<TraceFormat> CaptureFormatForPath(const std::string& path);
// ".log, .asc, .pcapng, .pcap or .txt", for messages.
std::string CaptureExtensionList();

// The frame as the bridge's command line, without CR: t1232AABB.
std::string CaptureFrameLine(const WireFrame& frame);

// The trace's millisecond time for a frame. Times that fit the bridge's 32-bit millisecond counter
// are kept (what the exports wrote comes back to the same cell); larger ones, wall-clock captures,
// count from firstUs, the capture's first frame.
int32_t CaptureTraceTime(int64_t timeUs, int64_t firstUs);

#pragma once
// Readers of captures: the exports' formats as other tools write them, and the tool's own trace file.
// Each one streams: it reads the file in pieces and hands every frame to a visitor as it meets it, so
// a capture of any size needs no more memory than its longest line or block.
//
//   candump log   (seconds.fraction) iface id#data [R|T]; id#R[len] remote; id##<flags><data> CAN FD,
//                 the flags one hex digit (bit 0 BRS, bit 1 ESI), the data 0-8, 12, 16, 20, 24, 32, 48
//                 or 64 bytes
//                   (1.500000) can0 123#11.22.33 R     (2.000001) can0 1ABCDEF0#R4 T
//                   (2.100000) can0 123##1112233445566778899AABBCC
//   Vector ASC    "base hex|dec  timestamps absolute|relative"; frame lines <time> <ch> <id>[x] Rx|Tx d|r
//                 <dlc> <bytes>; CAN FD lines <time> CANFD <ch> Rx|Tx <id>[x] [<name>] <BRS> <ESI>
//                 <dlc hex> <data length> <bytes> [<duration> <bit count> <flags hex> ...], a classic
//                 frame when the flags are given without EDL (0x1000); the header, the trigger block's
//                 lines and events besides frames (start of measurement, statistics) are no frames
//                   1.000000 1  1ABCDEF0x      Tx   d 2 AA BB
//                   1.100000 CANFD   1 Rx   123   1 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B
//   pcapng, pcap  SocketCAN frames (link type 227), either byte order; pcap in micro- and nanoseconds; a
//                 CAN FD frame is one longer than 16 bytes or with CANFD_FDF (0x04) in its flags byte
//                 (BRS 0x01, ESI 0x02)
//   BLF           Vector's binary logging format (BlfFormat.h)
//   trace file    five TAB-separated cells a line (time, type, id, length, data), each ended by a CR;
//                 the type is IN, OUT or none, a CAN FD frame's followed by FD, then BRS and ESI when set
//                 ("IN FD BRS"), its length the length code (one hex digit); status rows, commands and
//                 answers are no frames. An incoming row whose cell holds a CR the bridge sent goes on
//                 over the next lines.
//                   5   <TAB>OUT<TAB>123<TAB>2<TAB>AABB<CR>
//                   6   <TAB>IN FD BRS<TAB>123<TAB>9<TAB>00112233445566778899AABB<CR>
//   batch file    t/T/r/R and d/D/b/B command lines, no times; the tool's other commands are no frames
//
// Every line or record that gives no frame is one of three things:
// - a line the format holds besides frames (headers, comments, events, status rows, commands): passed;
// - a frame of a kind this tool does not carry (CAN XL, error frames, packets of another link
//   type, BLF objects besides CAN messages, trace rows that hold no frame the bus carries): skipped, counted in
//   skipped, the first one's place and reason kept in firstSkip;
// - anything else: an error that ends the read with "<file>:<line>: <reason>" (binary formats:
//   "<file>: record <n>: <reason>"); the frames before it have been handed out.
// An input that ends without a frame is an error too: "<file>: empty file", "<file>: no CAN frames in
// it", and for a folder "<file>: is a directory".
//
// Plain functions; any thread.

#include "CaptureFormat.h"
#include "device/wire/WireProtocol.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

// The readers the format table names, one per format.
bool ReadCandumpLog(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadVectorAsc(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadPcapng(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadBlf(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadTraceFile(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);
bool ReadBatchFrames(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result);

// Asked before every line or record and whenever the input has nothing to give yet (a FIFO waiting
// for its writer): true stops the read as the visitor's false does, stopped set and no error. Give
// one for input that may never end (a FIFO, /dev/urandom) or that a user may cancel.
using CaptureStopPredicate = std::function<bool()>;

// Reads a capture of the format from in; name is the file name the messages give. True when the
// whole input was read (or the visitor or stopRequested stopped it). A blocking stream is not
// interrupted while it waits: read FIFOs with ReadCaptureFile.
bool ReadCaptureStream(CaptureFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result);
bool ReadCaptureStream(CaptureFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result, const CaptureStopPredicate& stopRequested);
// The same on a file. A FIFO, a pipe or a device is waited on in short polls, so stopRequested is asked
// at least every 100 ms, and at once after a signal (a handler installed without SA_RESTART). A .txt
// that is no regular file is told apart as the trace file or a batch file by its first line as it
// arrives when format is kTraceFile (CaptureFormatForPath gives kTraceFile for it, as it cannot look
// before the read).
bool ReadCaptureFile(CaptureFormat format, const std::string& path, const CaptureVisitor& visit,
                     CaptureReadResult& result);
bool ReadCaptureFile(CaptureFormat format, const std::string& path, const CaptureVisitor& visit,
                     CaptureReadResult& result, const CaptureStopPredicate& stopRequested);

// What a front end says about the skipped lines or records, in one line:
// "3 lines skipped (first: capture.log:12: CAN FD frame)", "1 record skipped (first: capture.pcapng:
// record 4: error frame)". Empty when nothing was skipped.
std::string CaptureSkipSummary(const CaptureReadResult& result);

// The format to read a file as, from its extension (.log, .asc, .pcapng, .pcap, .blf, .txt; any case). A .txt
// file is the trace file when its first line holds a TAB, else a batch file (one that is no regular
// file is not opened here: kTraceFile, see ReadCaptureFile); a .pcap is read by the pcapng reader,
// which tells the two apart by their first bytes. nullopt for any other extension.
std::optional<CaptureFormat> CaptureFormatForPath(const std::string& path);
// ".log, .asc, .pcapng, .pcap, .blf or .txt", for messages.
std::string CaptureExtensionList();

// The frame as the tool's command line, without CR: t1232AABB; a CAN FD frame as its d, D, b or B line
// (b1239 and 24 data digits), which has no place for ESI.
std::string CaptureFrameLine(const CanFrame& frame);

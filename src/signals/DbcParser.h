#pragma once
// Reads a DBC file into a SignalDatabase: a hand-written lexer (DbcLexer.h) and one function per
// section. What it reads:
//
//   VERSION "1.0"
//   BU_: Engine Gauge                            the nodes, on one line
//   BO_ 100 EngineData: 8 Engine                  id (bit 31: extended), name, size 0 to 64, sender
//    SG_ Mode M : 0|4@1+ (1,0) [0|15] "" Gauge      name, M / mN / mNM, start|length@order sign
//    SG_ Rpm m1 : 15|16@0- (0.25,-10) [-10|100] "rpm" Gauge,Logger     (factor,offset) [min|max] unit
//   CM_ SG_ 100 Rpm "Engine speed";               also network, BU_ and BO_ comments
//   BA_DEF_ BO_ "GenMsgCycleTime" INT 0 65535;    BA_DEF_DEF_ "GenMsgCycleTime" 100;
//   BA_ "GenMsgCycleTime" BO_ 100 20;
//   VAL_ 100 Mode 0 "Off" 1 "On" ;                VAL_TABLE_ Switch 0 "Off" 1 "On" ;
//   SIG_VALTYPE_ 100 Temp : 1;                    1: 32-bit float, 2: 64-bit float
//   SG_MUL_VAL_ 100 Rpm Mode 1-1, 4-7;            extended multiplexing: selector and its values
//
// NS_ and BS_ are read over; EV_, ENVVAR_DATA_, SGTYPE_, BO_TX_BU_, SIG_GROUP_, CAT_, FILTER, the
// relation attributes (BA_DEF_REL_, BA_REL_, ...) and the other sections the decoder has no use for
// are skipped up to their ';'. Attribute values of nodes and environment variables, and value labels
// of environment variables, are read and not kept. A section the parser does not know is skipped up to
// the next line that starts unindented, with a warning.
//
// A line that cannot be read fails the whole load: the Result carries "<file>:<line>: <reason>" and no
// database, so that a half-read file never decodes frames as if it were whole. What can be read but
// looks wrong (signals outside their message, overlaps, labels for unknown signals, ...) loads, with
// warnings in SignalDatabase::Warnings().

#include "SignalDatabase.h"

#include "command/Result.h"

#include <string>
#include <string_view>

// Files larger than this are refused rather than read (a DBC file of a whole vehicle is a few MiB).
inline constexpr size_t kMaxDbcFileBytes = size_t{64} << 20;

// fileName is what the messages name the file by.
Result<SignalDatabase> ParseDbc(std::string_view text, const std::string& fileName);
Result<SignalDatabase> LoadDbcFile(const std::string& path);

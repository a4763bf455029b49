#pragma once
// A frame as the command language writes it, for the texts that carry frames (a LoopBack answer, the
// text callbacks, a replayed frame's OUT row): the bridge's record for a classic frame (t, T, r, R),
// and for a CAN FD frame the FD letters serial-line CAN adapters with FD firmware use: d or D (no bit
// rate switch), b or B (with it), the identifier, the length code as one hex digit, then every byte
// the code stands for. A value function, any thread.
//
//   t1232AABB      classic, standard identifier 123, 2 bytes
//   b12390102...   FD with bit rate switch, standard identifier 123, length code 9 (12 bytes)
//   D1ABCDEF00     FD, extended identifier 1ABCDEF0, no data

#include "command/CanFrame.h"

#include <string>

// The frame's text ended by CR.
std::string FrameRecordText(const CanFrame& frame);
// The same without its CR: a command line.
std::string FrameLineText(const CanFrame& frame);

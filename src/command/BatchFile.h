#pragma once
// Batch command files: 8-bit text, one command line per line, read byte for byte.
//
//   t1232AABB<LF>            one line
//   <LF>                     an empty line is skipped
//   T123456781FF<CR><LF>     a CR right before the LF belongs to the line end
//   t1230<CR>   r1238<LF>    a CR inside a line splits it: t1230 and r1238
//
// Around each inner CR the piece before it loses its trailing white space and the piece after it its
// leading white space; empty pieces are skipped. Otherwise lines are kept exactly (a trailing space
// stays); they are parsed only when sent.

#include "Result.h"

#include <string>
#include <string_view>
#include <vector>

// The command lines of a file's bytes, in file order, one wide character per byte.
std::vector<std::wstring> SplitBatchLines(std::string_view fileBytes);

// Reads a batch file in binary: its lines, or the system's reason when the file cannot be opened or
// read (a missing file, a directory, no permission).
Result<std::vector<std::wstring>> ReadBatchFile(const std::string& path);

#pragma once
// Vector's binary logging format (BLF), as Vector's tools and python-can write it: its layout, shared by
// the reader here and the writer (trace/BlfWriter.cpp), and the reader. All numbers little-endian.
//
//   file header   "LOGG", its size (144), application and format versions, the file's size, its size
//                 uncompressed, the object count, the start and stop times (SYSTEMTIME: year, month,
//                 weekday, day, hour, minute, second, millisecond, 16 bits each), zeros up to its size
//   object        "LOBJ", header size, header version (1 or 2), object size, object type; version 1:
//                 flags (the time's unit: 1 is 10 us, 2 is 1 ns), client index, object version, 64-bit
//                 time since the start; version 2: flags, time status, object version, time, original
//                 time. Then its body, then (object size % 4) bytes of padding.
//   LOG_CONTAINER (10)       compression method (0 none, 2 zlib), 6 reserved bytes, size uncompressed,
//                            4 reserved bytes, the data: the objects, as one stream that goes on in the
//                            next container (an object may be cut between two)
//   CAN_MESSAGE (1), CAN_MESSAGE2 (86)   channel (16 bits), flags (0x01 sent, 0x80 remote), length code,
//                            id (bit 31: extended), 8 data bytes; CAN_MESSAGE2 adds frame length and bit count
//   CAN_FD_MESSAGE (100)     channel (16 bits), flags, length code, id, frame length, bit count, FD flags
//                            (0x1 EDL, 0x2 BRS, 0x4 ESI), valid data bytes, 5 reserved, 64 data bytes
//   CAN_FD_MESSAGE_64 (101)  channel (8 bits), length code, valid data bytes, tx count, id, frame length,
//                            flags (0x0010 remote, 0x1000 EDL, 0x2000 BRS, 0x4000 ESI), two bit timings,
//                            two time offsets, bit count (16 bits), direction (1 sent), ext data offset,
//                            CRC; then the valid data bytes
//
// The reader hands out each CAN object as a frame, its time counted from the measurement start (as an
// ASC file's are); error frames and objects of other types are skipped and counted. Records are the
// objects in file order, log containers among them ("<file>: record 7: ..."; the file header is record 0).
//
// Plain functions; any thread. A read inflates the file's log containers ahead of parsing them on helper
// threads of its own (InflatePipeline.h), which end with it.

#include "CaptureFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ByteSource;

inline constexpr char kBlfFileSignature[4] = {'L', 'O', 'G', 'G'};
inline constexpr char kBlfObjectSignature[4] = {'L', 'O', 'B', 'J'};
inline constexpr size_t kBlfFileHeaderSize = 144;
inline constexpr size_t kBlfObjectHeaderBaseSize = 16;
inline constexpr size_t kBlfObjectHeaderV1Size = kBlfObjectHeaderBaseSize + 16;
inline constexpr size_t kBlfObjectHeaderV2Size = kBlfObjectHeaderBaseSize + 24;
inline constexpr size_t kBlfContainerHeaderSize = 16;
inline constexpr size_t kBlfCanMessageSize = 16;
inline constexpr size_t kBlfCanFdMessageSize = 84;
inline constexpr size_t kBlfCanFdMessage64Size = 40;

inline constexpr uint32_t kBlfCanMessage = 1;
inline constexpr uint32_t kBlfCanError = 2;
inline constexpr uint32_t kBlfLogContainer = 10;
inline constexpr uint32_t kBlfCanErrorExt = 73;
inline constexpr uint32_t kBlfCanMessage2 = 86;
inline constexpr uint32_t kBlfCanFdMessage = 100;
inline constexpr uint32_t kBlfCanFdMessage64 = 101;

inline constexpr uint16_t kBlfNoCompression = 0;
inline constexpr uint16_t kBlfZlibDeflate = 2;

inline constexpr uint32_t kBlfTimeTenMicroseconds = 1;
inline constexpr uint32_t kBlfTimeOneNanosecond = 2;

inline constexpr uint32_t kBlfExtendedId = 0x80000000;
inline constexpr uint8_t kBlfCanFlagSent = 0x01;
inline constexpr uint8_t kBlfCanFlagRemote = 0x80;
inline constexpr uint8_t kBlfFdFlagEdl = 0x1;
inline constexpr uint8_t kBlfFdFlagBrs = 0x2;
inline constexpr uint8_t kBlfFdFlagEsi = 0x4;
inline constexpr uint32_t kBlfFd64FlagRemote = 0x0010;
inline constexpr uint32_t kBlfFd64FlagEdl = 0x1000;
inline constexpr uint32_t kBlfFd64FlagBrs = 0x2000;
inline constexpr uint32_t kBlfFd64FlagEsi = 0x4000;

// The largest object, log container or container's uncompressed data taken: Vector's containers
// hold 128 KiB, so anything this large is a damaged length, and it keeps the memory bounded.
inline constexpr uint32_t kBlfMaxObjectSize = 16 * 1024 * 1024;

// Streams the frames of a BLF file from source to the visitor (CaptureReaders.h gives the rules).
bool ReadBlfObjects(ByteSource& source, const std::string& name, const CaptureVisitor& visit,
                    CaptureReadResult& result);

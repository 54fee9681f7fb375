#pragma once
// Reading and writing binary files: the length-headed record files of the SKF directory
// (the selected EF: two bytes of big-endian length, then the data; FF FF means never
// written), and the SKF data files 0x0021 + n at a caller's offset. Pieces of at most 128
// bytes; offsets travel in P1 P2, so nothing reaches beyond 65,535. 0 or -1.

#include <cstdint>

#include "skf2/usb/ZrTransport.h"

constexpr uint16_t SKF2_DATA_FILE_BASE = 0x0021;
constexpr int SKF2_BINARY_PIECE = 128;

// The header, then the data from offset 2.
int ZQ_WriteBinFile(zr_handle* h, const uint8_t* data, int length);
// `length` is in and out: the buffer's capacity going in (when `out` is given), the data's
// length coming out. A null buffer asks only for the length. A header of FF FF, or a length
// beyond the capacity, gives -1 (the length is still stored in the second case).
int ZQ_ReadBinFile(zr_handle* h, uint8_t* out, int* length);

// Selects EF 0x0021 + n and reads or writes `length` bytes at `offset`; `done` receives the
// bytes moved before a failure (0 when the file cannot be selected), or `length`.
int ZQ_ReadBinFile_ex(zr_handle* h, int n, uint32_t offset, uint32_t length, uint8_t* out,
                      uint32_t* done);
int ZQ_WriteBinFile_ex(zr_handle* h, int n, uint32_t offset, const uint8_t* data, uint32_t length,
                       uint32_t* done);

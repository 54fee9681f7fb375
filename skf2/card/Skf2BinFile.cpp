/*
 * Moves data between the caller and binary files on the card, in pieces small enough for one
 * command. The record functions work on whichever file is already selected and keep a two-byte
 * length before the data; the _ex functions first select a numbered data file and use the caller's
 * offset as it stands. Both hand the range check and the stepping to Pieces, whose callback sends
 * each piece through WritePiece or ReadPiece. The selection on the card is shared state, so a
 * caller of the record functions must have the right file selected beforehand.
 */
#include "skf2/card/Skf2BinFile.h"

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2Files.h"

namespace {

constexpr uint32_t kOffsetLimit = 0x10000;
constexpr uint16_t kNeverWritten = 0xFFFF;
constexpr int kHeader = 2;

bool WritePiece(zr_handle* h, uint32_t offset, const uint8_t* data, uint32_t n) {
    uint8_t status[2];
    // The offset travels as two bytes, high byte first: 258 goes out as 01 02. Pieces keeps it
    // below 65,536, so the casts lose nothing.
    return Update_Binary(h, 0x00, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                         static_cast<uint8_t>(n), data, status) >= 0 &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

// A piece must come back whole.
bool ReadPiece(zr_handle* h, uint32_t offset, uint8_t* out, uint32_t n) {
    uint8_t status[2];
    return Read_Binary(h, 0x00, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                       nullptr, static_cast<uint8_t>(n), out, status) == static_cast<int>(n) &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

// Moves `length` bytes in pieces from `offset`; the bytes moved before a failure in `done`.
template <class Piece>
bool Pieces(uint32_t offset, uint32_t length, uint32_t* done, Piece piece) {
    *done = 0;
    // Written as a subtraction because offset + length could wrap in 32 bits. A record of 65,534
    // bytes at offset 2 ends exactly at the limit and passes.
    if (offset >= kOffsetLimit || length > kOffsetLimit - offset) {
        return false;
    }
    while (*done < length) {
        // 300 bytes from offset 2 go as 128 at 2, 128 at 130 and 44 at 258.
        const uint32_t n = length - *done < SKF2_BINARY_PIECE ? length - *done : SKF2_BINARY_PIECE;
        if (!piece(offset + *done, *done, n)) {
            return false;
        }
        *done += n;
    }
    return true;
}

bool SelectDataFile(zr_handle* h, int n) {
    // The bound keeps the file identifier within 16 bits: n = 65,502 gives FFFF, the last one.
    return n >= 0 && n <= 0xFFFF - SKF2_DATA_FILE_BASE &&
           Skf2SelectEf(h, static_cast<uint16_t>(SKF2_DATA_FILE_BASE + n));
}

// Data file n selected, then `length` bytes moved piece by piece at `offset`.
template <class Piece>
int DataFileTransfer(zr_handle* h, int n, uint32_t offset, uint32_t length, bool haveBuffer,
                     uint32_t* done, Piece piece) {
    uint32_t moved = 0;
    // A null buffer is accepted when there is nothing to move; the file is still selected and the
    // offset still checked.
    const bool ok = (haveBuffer || length == 0) && SelectDataFile(h, n) &&
                    Pieces(offset, length, &moved, piece);
    if (done != nullptr) {
        *done = moved;
    }
    return ok ? 0 : -1;
}

}  // namespace

int ZQ_WriteBinFile(zr_handle* h, const uint8_t* data, int length) {
    // A length of FFFF is refused because ZQ_ReadBinFile would take that header for a file never
    // written.
    if (length < 0 || length >= kNeverWritten || (data == nullptr && length > 0)) {
        return -1;
    }
    const uint8_t header[kHeader] = {static_cast<uint8_t>(length >> 8),
                                     static_cast<uint8_t>(length)};
    uint32_t done = 0;
    return WritePiece(h, 0, header, kHeader) &&
                   Pieces(kHeader, static_cast<uint32_t>(length), &done,
                          [&](uint32_t at, uint32_t from, uint32_t n) {
                              return WritePiece(h, at, data + from, n);
                          })
               ? 0
               : -1;
}

int ZQ_ReadBinFile(zr_handle* h, uint8_t* out, int* length) {
    if (length == nullptr) {
        return -1;
    }
    uint8_t header[kHeader];
    if (!ReadPiece(h, 0, header, kHeader)) {
        return -1;
    }
    const int stored = (header[0] << 8) | header[1];
    if (stored == kNeverWritten) {
        return -1;
    }
    // Saved before the stored length replaces it, since the two share one variable.
    const int capacity = *length;
    *length = stored;
    if (out == nullptr) {
        return 0;
    }
    if (stored > capacity) {
        return -1;
    }
    uint32_t done = 0;
    return Pieces(kHeader, static_cast<uint32_t>(stored), &done,
                  [&](uint32_t at, uint32_t from, uint32_t n) {
                      return ReadPiece(h, at, out + from, n);
                  })
               ? 0
               : -1;
}

int ZQ_ReadBinFile_ex(zr_handle* h, int n, uint32_t offset, uint32_t length, uint8_t* out,
                      uint32_t* done) {
    return DataFileTransfer(
        h, n, offset, length, out != nullptr, done,
        [&](uint32_t at, uint32_t from, uint32_t k) { return ReadPiece(h, at, out + from, k); });
}

int ZQ_WriteBinFile_ex(zr_handle* h, int n, uint32_t offset, const uint8_t* data, uint32_t length,
                       uint32_t* done) {
    return DataFileTransfer(
        h, n, offset, length, data != nullptr, done,
        [&](uint32_t at, uint32_t from, uint32_t k) { return WritePiece(h, at, data + from, k); });
}

// File commands.
#include "skf2/apdu/Skf2Command.h"
#include "skf2/apdu/Skf2Commands.h"

namespace {

constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kClaIsoMac = 0x04;
constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kClaClear = 0xBF;
constexpr uint8_t kInsCreate = 0xE0;
constexpr uint8_t kInsDelete = 0xE4;
constexpr uint8_t kInsClearDf = 0xCE;
constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsUpdateBinary = 0xD6;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kMacLength = 4;

}  // namespace

int Create_File(zr_handle* h, uint8_t p2, uint8_t lc, const uint8_t* data, uint8_t* status) {
    // P1 is fixed at 0 here, so the caller steers the command through P2 and the data.
    return Skf2SendData(h, kClaVendor, kInsCreate, 0x00, p2, lc, data, status);
}

int Delete_File(zr_handle* h, uint8_t lc, const uint8_t* data, uint8_t* status) {
    return Skf2SendData(h, kClaVendor, kInsDelete, 0x00, 0x00, lc, data, status);
}

int Clear_DF(zr_handle* h, uint8_t* status) {
    return Skf2SendData(h, kClaClear, kInsClearDf, 0x00, 0x00, 0, nullptr, status);
}

int Select_File(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t lc, const uint8_t* data,
                uint8_t* status) {
    return Skf2SendData(h, kClaIso, kInsSelect, p1, p2, lc, data, status);
}

int Update_Binary(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, uint8_t lc,
                  const uint8_t* data, uint8_t* status) {
    // The class byte is the caller's and is not checked here, unlike in Read_Binary.
    return Skf2SendData(h, cla, kInsUpdateBinary, p1, p2, lc, data, status);
}

int Read_Binary(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, const uint8_t mac[4], uint8_t le,
                uint8_t* reply, uint8_t* status) {
    CSkf2Command c(cla, kInsReadBinary, p1, p2);
    // Only class 0x04 reads mac, which must then hold 4 bytes; they go before Le as a data field
    // of their own: 04, the four bytes, le. With class 0x00 mac may be null. Other classes are
    // refused before anything is sent.
    if (cla == kClaIsoMac) {
        c.Byte(kMacLength).Bytes(mac, kMacLength);
    } else if (cla != kClaIso) {
        return ZR_ERR_TRANSPORT;
    }
    c.Byte(le);
    // A short Le of 0 asks for up to 256 bytes in ISO 7816-4, so the capacity comes from
    // Skf2ShortLe and not from le itself.
    return c.Send(h, reply, Skf2ShortLe(le), status);
}

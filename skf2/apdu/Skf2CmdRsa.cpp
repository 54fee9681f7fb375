// RSA commands. The card keeps numbers least significant byte first: data go out reversed and
// replies are reversed in place.
#include "skf2/base/Skf2Bytes.h"
#include "skf2/apdu/Skf2Command.h"
#include "skf2/apdu/Skf2Commands.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kClaVendorMac = 0x84;
constexpr uint8_t kInsGenerate = 0xD0;
constexpr uint8_t kInsStore = 0xD2;
constexpr uint8_t kInsGet = 0xD8;
constexpr uint8_t kInsEncrypt = 0xF6;
constexpr uint8_t kInsDecrypt = 0xF8;
constexpr uint8_t kP1Public = 0x20;
constexpr uint8_t kP2Modulus = 0x02;
constexpr uint8_t kP1KeyOperation = 0x40;
constexpr size_t k2048 = 256;
constexpr uint8_t kMacLength = 4;

int SendReversed(CSkf2Command& c, zr_handle* h, uint8_t* reply, uint16_t capacity,
                 uint8_t* status) {
    const int n = c.Send(h, reply, capacity, status);
    // Shorter replies read the same in both directions. The test also keeps a negative result from
    // turning into a huge size_t, and passes it to the caller unchanged.
    if (n >= 2) {
        Skf2Reverse(reply, static_cast<size_t>(n));
    }
    return n;
}

// One block through the private or public key with the short form.
int ShortKeyOperation(zr_handle* h, uint8_t ins, uint8_t p1, uint8_t lc, const uint8_t* data,
                      uint8_t* reply, uint8_t* status) {
    CSkf2Command c(kClaVendor, ins, p1, 0x00);
    // An RSA result is as long as its block, so lc serves as both Lc and Le: a 128-byte block goes
    // out as 128, the reversed data, 128.
    c.Byte(lc).Reversed(data, lc).Byte(lc);
    return SendReversed(c, h, reply, Skf2ShortLe(lc), status);
}

// A 2048-bit block with extended Lc and Le.
int LongKeyOperation(zr_handle* h, uint8_t ins, const uint8_t* data, uint8_t* reply,
                     uint8_t* status) {
    CSkf2Command c(kClaVendor, ins, kP1KeyOperation, 0x00);
    // 256 does not fit in one length byte, so both lengths take the extended form.
    c.ExtendedLc(k2048).Reversed(data, k2048).ExtendedLe(k2048);
    return SendReversed(c, h, reply, k2048, status);
}

}  // namespace

int Generate_Rsa_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t* status) {
    // The card answers busy while it makes the pair: seconds, for 2048 bits.
    const CZrPatience patience(h, ZR_SLOW_BUSY_WAIT_MS);
    // patience is a named object, so it lives until this send has returned; an unnamed temporary
    // would be gone before the send began.
    return Skf2SendData(h, kClaVendor, kInsGenerate, p1, p2, 0, nullptr, status);
}

int Store_Rsa_Key(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, uint8_t lc,
                  const uint8_t* data, uint8_t* status) {
    CSkf2Command c(cla, kInsStore, p1, p2);
    // All lc bytes are reversed as one run, so the caller's last byte goes out first: 01 02 03 is
    // sent as 03 02 01. Data made of several fields would have their order swapped as well.
    c.Byte(lc).Reversed(data, lc);
    return c.Send(h, status);
}

int Store_Rsa_Key2048(zr_handle* h, const uint8_t data[256], uint8_t* status) {
    // The 256 bytes are the modulus of a public key, given most significant byte first; P1 and P2
    // are fixed to say so.
    CSkf2Command c(kClaVendor, kInsStore, kP1Public, kP2Modulus);
    c.ExtendedLc(k2048).Reversed(data, k2048);
    return c.Send(h, status);
}

int Get_Rsa_Key(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, const uint8_t mac[4], uint8_t le,
                uint8_t* reply, uint8_t* status) {
    CSkf2Command c(cla, kInsGet, p1, p2);
    // mac is read only for class 0x84, and is reversed like the numbers, whereas Read_Binary sends
    // its own as given. Classes other than 0x84 and 0x80 return -1 with nothing sent.
    if (cla == kClaVendorMac) {
        c.Byte(kMacLength).Reversed(mac, kMacLength);
    } else if (cla != kClaVendor) {
        return -1;
    }
    c.Byte(le);
    return SendReversed(c, h, reply, Skf2ShortLe(le), status);
}

int Get_Rsa_Key2048(zr_handle* h, uint8_t p1, uint8_t p2, int le, uint8_t* reply, uint8_t* status) {
    CSkf2Command c(kClaVendor, kInsGet, p1, p2);
    // Refused before the casts below could cut the value down to 8 or 16 bits.
    if (le < 0 || le > 0xFFFF) {
        return -1;
    }
    if (le <= 255) {
        c.Byte(static_cast<uint8_t>(le));
    } else {
        // With no data field before it, an extended Le needs a leading zero byte to set it apart
        // from a short one: 256 goes out as 00 01 00.
        c.Byte(0x00).ExtendedLe(static_cast<size_t>(le));
    }
    // An le of 0 is sent as one zero byte, which asks for up to 256 bytes, so reply must have that
    // much room.
    const uint16_t capacity = le == 0 ? 256 : static_cast<uint16_t>(le);
    return SendReversed(c, h, reply, capacity, status);
}

int Rsa_Encrypt(zr_handle* h, uint8_t p1, uint8_t lc, const uint8_t* data, uint8_t* reply,
                uint8_t* status) {
    // Encryption and decryption differ only in the instruction byte; p1 stays the caller's choice,
    // while the 2048-bit forms fix it.
    return ShortKeyOperation(h, kInsEncrypt, p1, lc, data, reply, status);
}

int Rsa_Encrypt2048(zr_handle* h, const uint8_t data[256], uint8_t* reply, uint8_t* status) {
    return LongKeyOperation(h, kInsEncrypt, data, reply, status);
}

int Rsa_Decrypt(zr_handle* h, uint8_t p1, uint8_t lc, const uint8_t* data, uint8_t* reply,
                uint8_t* status) {
    return ShortKeyOperation(h, kInsDecrypt, p1, lc, data, reply, status);
}

int Rsa_Decrypt2048(zr_handle* h, const uint8_t data[256], uint8_t* reply, uint8_t* status) {
    return LongKeyOperation(h, kInsDecrypt, data, reply, status);
}

// SM2 commands.
#include "skf2/apdu/Skf2Command.h"
#include "skf2/apdu/Skf2Commands.h"

namespace {

constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kInsGenerate = 0x32;
constexpr uint8_t kInsStore = 0x36;
constexpr uint8_t kInsGet = 0x34;
constexpr uint8_t kInsEncrypt = 0x38;
constexpr uint8_t kInsDecrypt = 0x3A;
constexpr uint8_t kInsSign = 0x3C;
constexpr uint8_t kInsVerify = 0x3E;
constexpr int kCipherOverhead = 96;  // point X || Y and the hash C3
constexpr uint8_t kSignatureLength = 64;

}  // namespace

int Generate_Ecc_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t* status) {
    // No data field: the length is 0 and the pointer null, with the choice of key left to P1 and
    // P2.
    return Skf2SendData(h, kClaVendor, kInsGenerate, p1, p2, 0, nullptr, status);
}

int Store_Ecc_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t lc, const uint8_t* data,
                  uint8_t* status) {
    return Skf2SendData(h, kClaVendor, kInsStore, p1, p2, lc, data, status);
}

int Get_Ecc_Key(zr_handle* h, uint8_t p1, uint8_t p2, uint8_t le, uint8_t* reply, uint8_t* status) {
    return Skf2SendForReply(h, kClaVendor, kInsGet, p1, p2, le, reply, status);
}

int ECC_Encrypt(zr_handle* h, uint8_t p1, uint8_t n, const uint8_t* data, uint8_t* reply,
                uint8_t* status) {
    CSkf2Command c(kClaVendor, kInsEncrypt, p1, 0x00);
    // n is at most 255, so the sum is at most 351 and fits 16 bits, but not always one byte; hence
    // the extended lengths. 32 bytes of plaintext give 128 of ciphertext, and reply must have room
    // for them.
    const uint16_t cipherLength = static_cast<uint16_t>(n + kCipherOverhead);
    c.ExtendedLc(n).Bytes(data, n).ExtendedLe(cipherLength);
    return c.Send(h, reply, cipherLength, status);
}

int ECC_Decrypt(zr_handle* h, uint8_t p1, int n, const uint8_t* data, uint8_t* reply,
                uint8_t* status) {
    // Checked before the casts below. An input of 96 bytes or fewer would leave no plaintext; 128
    // bytes leave 32, which is the reply capacity.
    if (n <= kCipherOverhead || n > SKF2_ECC_CIPHER_MAX) {
        return -1;
    }
    CSkf2Command c(kClaVendor, kInsDecrypt, p1, 0x00);
    const uint16_t plainLength = static_cast<uint16_t>(n - kCipherOverhead);
    c.ExtendedLc(static_cast<size_t>(n))
        .Bytes(data, static_cast<size_t>(n))
        .ExtendedLe(plainLength);
    return c.Send(h, reply, plainLength, status);
}

int ECC_Sign(zr_handle* h, uint8_t p1, uint8_t lc, const uint8_t* data, uint8_t* reply,
             uint8_t* status) {
    CSkf2Command c(kClaVendor, kInsSign, p1, 0x00);
    // Short form: length byte, data, then the expected 64 bytes of signature, so reply must hold
    // 64.
    c.Byte(lc).Bytes(data, lc).Byte(kSignatureLength);
    return c.Send(h, reply, kSignatureLength, status);
}

int ECC_Verify(zr_handle* h, uint8_t p1, uint8_t countA, const uint8_t* dataA, uint8_t countB,
               const uint8_t* dataB, uint8_t* status) {
    // The sum is made in int, so 200 + 100 is seen as 300 and refused; cast to a byte it would
    // pass as 44.
    if (countA + countB > 255) {
        return -1;
    }
    CSkf2Command c(kClaVendor, kInsVerify, p1, 0x00);
    // Both parts travel as one data field under a single length byte, A directly before B: 32 and
    // 64 bytes are announced as 96.
    c.Byte(static_cast<uint8_t>(countA + countB)).Bytes(dataA, countA).Bytes(dataB, countB);
    return c.Send(h, status);
}

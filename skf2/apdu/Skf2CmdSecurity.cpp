// Device information, challenges, PIN and key commands.
#include "skf2/apdu/Skf2Command.h"
#include "skf2/apdu/Skf2Commands.h"

namespace {

constexpr uint8_t kClaIso = 0x00;
constexpr uint8_t kClaVendor = 0x80;
constexpr uint8_t kClaInfo = 0xBF;
constexpr uint8_t kInsGetInfo = 0xC8;
constexpr uint8_t kInsGetChallenge = 0x84;
constexpr uint8_t kInsExternalAuth = 0x82;
constexpr uint8_t kInsVerify = 0x20;
constexpr uint8_t kInsChangePin = 0x5E;
constexpr uint8_t kInsWriteKey = 0xD4;
constexpr uint8_t kInfoLength = 15;
constexpr uint8_t kAuthLength = 8;

}  // namespace

int Get_Info(zr_handle* h, uint8_t reply[15], uint8_t* status) {
    // Asks for exactly 15 bytes, so reply must hold that many.
    return Skf2SendForReply(h, kClaInfo, kInsGetInfo, 0x00, 0x00, kInfoLength, reply, status);
}

int Get_Challenge(zr_handle* h, uint8_t le, uint8_t* reply, uint8_t* status) {
    // le goes into the command as given, and reply has to be sized to match it.
    return Skf2SendForReply(h, kClaIso, kInsGetChallenge, 0x00, 0x00, le, reply, status);
}

int External_Authentication(zr_handle* h, uint8_t keyId, const uint8_t data[8], uint8_t* status) {
    // The key is named in P2, and the data field is always 8 bytes, so data must never be shorter.
    return Skf2SendData(h, kClaIso, kInsExternalAuth, 0x00, keyId, kAuthLength, data, status);
}

int Verify_Pin(zr_handle* h, uint8_t p2, uint8_t lc, const uint8_t* data, uint8_t* status) {
    // P1 stays 0; p2 and the data are passed on without a check of their length or content.
    return Skf2SendData(h, kClaIso, kInsVerify, 0x00, p2, lc, data, status);
}

int Change_Pin(zr_handle* h, uint8_t p2, uint8_t lc, const uint8_t* data, uint8_t* status) {
    // Unlike Verify_Pin this uses the vendor class, and P1 is fixed at 1.
    return Skf2SendData(h, kClaVendor, kInsChangePin, 0x01, p2, lc, data, status);
}

int Write_Key(zr_handle* h, uint8_t cla, uint8_t p1, uint8_t p2, uint8_t lc, const uint8_t* data,
              uint8_t* status) {
    // The class comes from the caller and is not checked here, so one function serves each class
    // the caller needs.
    return Skf2SendData(h, cla, kInsWriteKey, p1, p2, lc, data, status);
}

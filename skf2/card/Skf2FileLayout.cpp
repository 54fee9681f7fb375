/*
 * Builds the CREATE FILE records for directories, binary files and key files, and sends them to
 * the card. The spec functions exchange nothing with the card: each fills a fixed record from an
 * id and its options, which Skf2CreateFile then passes on. Skf2CreateFile and Skf2ClearDf reduce
 * the card's answer to true or false, so a caller can't tell a failed exchange from a refusal.
 */
#include "skf2/card/Skf2FileLayout.h"

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"

namespace {

constexpr uint8_t kTypeDf = 0x01;
constexpr uint8_t kTypeBinary = 0x03;
constexpr uint8_t kTypeKeys = 0x0B;
constexpr uint8_t kTypeRsaPublic = 0x10;
constexpr uint8_t kTypeRsaPrivate = 0x11;
constexpr uint8_t kTypeSm2Public = 0x18;
constexpr uint8_t kTypeSm2Private = 0x19;

// The empty initializer zeroes all 14 data bytes, so callers set only what differs from zero. The
// id goes high byte first: 0xEF01 gives EF 01.
Skf2FileSpec WithId(uint8_t type, uint8_t length, uint16_t id) {
    Skf2FileSpec s = {type, length, {}};
    s.data[0] = static_cast<uint8_t>(id >> 8);
    s.data[1] = static_cast<uint8_t>(id);
    return s;
}

// Public key files: 00, id low byte, size byte, eleven zeros. Private ones: 00, id low byte,
// size byte, 01, 00 00, 01, 00 00 00.
Skf2FileSpec AsymKeyFile(uint8_t publicType, uint8_t privateType, uint16_t id, bool isPrivate,
                         uint8_t sizeByte) {
    // Only the low byte of the id is stored. The SM2 private file 000B gives type 19, length 0A
    // and data 00 0B 01 01 00 00 01 00 00 00.
    Skf2FileSpec s = {isPrivate ? privateType : publicType,
                      static_cast<uint8_t>(isPrivate ? 0x0A : 0x0E),
                      {0x00, static_cast<uint8_t>(id), sizeByte}};
    if (isPrivate) {
        s.data[3] = 0x01;
        s.data[6] = 0x01;
    }
    return s;
}

}  // namespace

Skf2FileSpec Skf2DfSpec(uint16_t id, uint16_t size) {
    Skf2FileSpec s = WithId(kTypeDf, 0x0D, id);
    s.data[2] = static_cast<uint8_t>(size >> 8);
    s.data[3] = static_cast<uint8_t>(size);
    s.data[9] = 0x01;
    // Length 0x0D is 13 bytes, so this is the last one sent.
    s.data[12] = 0x0F;
    return s;
}

Skf2FileSpec Skf2BinaryFileSpec(uint16_t id, uint16_t size) {
    Skf2FileSpec s = WithId(kTypeBinary, 0x0D, id);
    s.data[2] = static_cast<uint8_t>(size >> 8);
    s.data[3] = static_cast<uint8_t>(size);
    return s;
}

Skf2FileSpec Skf2KeyFileSpec(uint16_t id) {
    Skf2FileSpec s = WithId(kTypeKeys, 0x08, id);
    s.data[3] = 0x60;
    if (id == SKF2_PIN_KEY_FILE) {
        s.data[4] = 0x02;
        s.data[5] = 0x20;
        s.data[7] = 0x0F;
    }
    return s;
}

Skf2FileSpec Skf2RsaKeyFileSpec(uint16_t id, bool isPrivate, bool rsa2048) {
    return AsymKeyFile(kTypeRsaPublic, kTypeRsaPrivate, id, isPrivate, rsa2048 ? 0x01 : 0x00);
}

Skf2FileSpec Skf2EccKeyFileSpec(uint16_t id, bool isPrivate) {
    return AsymKeyFile(kTypeSm2Public, kTypeSm2Private, id, isPrivate, 0x01);
}

bool Skf2CreateFile(zr_handle* h, const Skf2FileSpec& spec) {
    uint8_t status[2];
    // The status is looked at only after a successful exchange, as it has no value before.
    return Create_File(h, spec.type, spec.length, spec.data, status) >= 0 &&
           Skf2StatusWord(status) == SKF2_SW_OK;
}

bool Skf2ClearDf(zr_handle* h) {
    uint8_t status[2];
    return Clear_DF(h, status) >= 0 && Skf2StatusWord(status) == SKF2_SW_OK;
}

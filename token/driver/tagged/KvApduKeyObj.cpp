// Key objects of a container (tags E5 to E9).

#include "driver/apdu/KvApduCmd.h"
#include "driver/tagged/KvApduTagged.h"

namespace {

// Turns each key-object operation into one 80 33 command that opens with one of these tags, goes
// out on the direct path and hands back the result code. Create, write and delete rest on that
// code alone, while info and read also parse an answer once the code is KV_OK. Bad pointers are
// caught before a command is built, so those calls never reach the card.
constexpr uint8_t kTagCreate = 0xE5;
constexpr uint8_t kTagInfo = 0xE6;
constexpr uint8_t kTagRead = 0xE7;
constexpr uint8_t kTagWrite = 0xE8;
constexpr uint8_t kTagDelete = 0xE9;
constexpr uint32_t kNothingToDelete = 0x6A93;

}  // namespace

// The kind is sent as given, so the caller has to map it to the side first: KvApduKeyObjKind turns
// a certificate (3) into 6 for the signing side.
uint32_t KvApduCreateKeyObj(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kind,
                            uint32_t size, uint32_t word1, uint32_t word2, uint32_t word3) {
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    return cmd.Tag(kTagCreate, 1)
        .U16(app)
        .U16(cnt)
        .U8(kind)
        .U32(size)
        .U32(word1)
        .U32(word2)
        .U32(word3)
        .Send(device, KvApduPath::kDirect);
}

uint32_t KvApduGetKeyObjInfo(uint32_t device, uint32_t app, uint32_t cnt, uint32_t* values) {
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    CKvApduAnswer answer;
    const uint32_t rc =
        cmd.Tag(kTagInfo, 1).U16(app).U16(cnt).Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    CKvApduReader reader(answer);
    // The words are collected here first, so an answer that ends early, say after five of the
    // seven, leaves the caller's array untouched.
    uint32_t read[KV_TOK_KEY_OBJ_VALUES] = {};
    for (uint32_t& value : read) {
        if (!reader.U32(&value)) {
            return KV_ERR_APDU_MALFORMED;
        }
    }
    if (values != nullptr) {
        for (uint32_t i = 0; i < KV_TOK_KEY_OBJ_VALUES; ++i) {
            values[i] = read[i];
        }
    }
    return KV_OK;
}

uint32_t KvApduReadKeyObj(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kind,
                          uint32_t length, uint8_t* out, uint32_t* outLen) {
    if (outLen == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    CKvApduAnswer answer;
    const uint32_t rc = cmd.Tag(kTagRead, 1)
                            .U16(app)
                            .U16(cnt)
                            .U8(kind)
                            .U32(length)
                            .Send(device, KvApduPath::kDirect, &answer);
    if (rc != KV_OK) {
        return rc;
    }
    // Three bytes give the short-object error, four or more go on to KvApduPrefixed.
    if (answer.Length() <= 3) {
        return KV_ERR_TOK_KEY_OBJ_SHORT;
    }
    return KvApduPrefixed(answer, out, outLen);
}

// A two-byte tag length and the extended form leave room for data beyond 255 bytes.
uint32_t KvApduWriteKeyObj(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kind,
                           const uint8_t* data, uint32_t length) {
    if (data == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    return cmd.Tag(kTagWrite, 2)
        .U16(app)
        .U16(cnt)
        .U8(kind)
        .U32(length)
        .Bytes(data, length)
        .Send(device, KvApduPath::kDirect);
}

// Key specification and kind both travel and must name the same side: the signing public key is
// specification 2 with kind 4.
uint32_t KvApduDeleteKeyObj(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            uint32_t kind) {
    CKvApduCmd cmd(0x80, 0x33, 0, 0, KvApduForm::kShort);
    const uint32_t rc = cmd.Tag(kTagDelete, 1)
                            .U16(app)
                            .U16(cnt)
                            .U8(KvRaw(keySpec))
                            .U8(kind)
                            .Send(device, KvApduPath::kDirect);
    // A card status arrives combined with KV_ERR_CARD_BASE, so the comparison needs both parts.
    // Deleting an object that is already gone therefore succeeds.
    return rc == (KV_ERR_CARD_BASE | kNothingToDelete) ? KV_OK : rc;
}

#pragma once
// The signing parameters of a hash context: what KvSlotHooks slot 8 (the edition's SM2 signing
// parameters) fills for the slot layer, given the context's hash code and buffered data. The
// hook passes it as void*; both sides include this header, so the layout is defined here once.
// Other descriptions name the same fields differently: data type = display kind, parameter
// value = text encoding, unhashed length = displayed length, add-Z flag = flag.

#include <cstdint>

constexpr uint32_t KV_SLOT_SIGN_ID_MAX = 64;
constexpr uint32_t KV_SLOT_SIGN_TEXT_MAX = 2048;
constexpr uint32_t KV_SLOT_DATA_TYPE_HASH = 1;  // the data is to be hashed and signed
constexpr uint32_t KV_SLOT_DATA_TYPE_TEXT = 2;  // a display text was taken from the data
constexpr int32_t KV_SLOT_SIGN_NO_PARAM = -1;

struct SlotSignInfo {
    uint32_t hashCode;  // KvHashAlgId of the signing digest
    const uint8_t* data;
    uint32_t dataLen;
    uint32_t dataType;     // KV_SLOT_DATA_TYPE_*
    int32_t paramValue;    // text encoding of the data; -1 none
    uint32_t unhashedLen;  // bytes of data not yet hashed
    uint32_t addZ;         // 1: SM2 signatures hash Z_A of the signer id and key first
    uint8_t signerId[KV_SLOT_SIGN_ID_MAX];
    uint32_t signerIdLen;
    char displayText[KV_SLOT_SIGN_TEXT_MAX];
};

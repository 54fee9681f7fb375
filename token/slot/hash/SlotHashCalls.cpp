// The slot client's stubs of the hash, signing and verification entries.

#include "SlotClient.h"
#include "SlotHash.h"

// Forwards hash, signing and verification calls through SLOT_CALL, which gets the entry name and
// the unchanged arguments, and returns its result. The stubs check nothing and keep no state, so
// pointers, lengths and handles are judged by the entry itself. A caller starts with HashInit,
// passes the handle to HashData until final is nonzero, then signs or verifies, and ends with
// HashRelease.
uint32_t SlotCall_HashInit(uint32_t slot, uint32_t hashCode, uint32_t* hashHandle) {
    return SLOT_CALL(HashInit, slot, hashCode, hashHandle);
}
uint32_t SlotCall_HashData(uint32_t hashHandle, const uint8_t* data, uint32_t length,
                           uint32_t final) {
    return SLOT_CALL(HashData, hashHandle, data, length, final);
}
uint32_t SlotCall_HashGetValue(uint32_t hashHandle, uint8_t* digest, uint32_t* length) {
    return SLOT_CALL(HashGetValue, hashHandle, digest, length);
}
// No length goes with value: the entry works out how many bytes to read from the context's hash
// code.
uint32_t SlotCall_HashSetValue(uint32_t hashHandle, const uint8_t* value) {
    return SLOT_CALL(HashSetValue, hashHandle, value);
}
uint32_t SlotCall_HashGetDataType(uint32_t hashHandle, uint32_t* dataType) {
    return SLOT_CALL(HashGetDataType, hashHandle, dataType);
}
uint32_t SlotCall_HashRelease(uint32_t hashHandle) {
    return SLOT_CALL(HashRelease, hashHandle);
}
uint32_t SlotCall_CntSignHash(uint32_t cntHandle, uint32_t keySpec, uint32_t hashHandle,
                              uint8_t* signature, uint32_t* signatureLength) {
    return SLOT_CALL(CntSignHash, cntHandle, keySpec, hashHandle, signature, signatureLength);
}
uint32_t SlotCall_VerifySignHash2(uint32_t slot, const BlkAsymKeyTag* publicKey,
                                  uint32_t hashHandle, const uint8_t* signature,
                                  uint32_t signatureLength) {
    return SLOT_CALL(VerifySignHash2, slot, publicKey, hashHandle, signature, signatureLength);
}

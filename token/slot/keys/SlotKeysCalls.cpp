// The slot client's stubs of the key-pair, cipher, session-key and agreement entries.

#include "SlotClient.h"
#include "SlotKeys.h"

// Gives callers of the slot client one typed function for each entry used here, and passes the
// arguments through SLOT_CALL under the entry's name. The stubs check nothing and keep no state,
// so argument rules and results are those of the slot function behind the name. Many neighbouring
// arguments share the type uint32_t, so their order must match the slot function's: the compiler
// would accept two that are swapped. Session keys and agreements travel between the calls as
// 64-bit handles that callers keep.
uint32_t SlotCall_CntGenKey(uint32_t cntHandle, uint32_t keySpec, uint32_t algorithm, uint32_t bits,
                            uint32_t option) {
    return SLOT_CALL(CntGenKey, cntHandle, keySpec, algorithm, bits, option);
}
uint32_t SlotCall_CntReadPubKey2(uint32_t cntHandle, uint32_t keySpec, BlkAsymKeyTag* key) {
    return SLOT_CALL(CntReadPubKey2, cntHandle, keySpec, key);
}
// Only publicOnly 1 leaves the private part out; the slot function takes any other value as a
// request to write both parts.
uint32_t SlotCall_CntWriteAsymKey(uint32_t cntHandle, uint32_t keySpec, uint32_t publicOnly,
                                  const BlkAsymKeyTag* key) {
    return SLOT_CALL(CntWriteAsymKey, cntHandle, keySpec, publicOnly, key);
}
// The kind goes by pointer but must be set beforehand: the slot function reads it and refuses
// values above 12, as well as a value of 0.
uint32_t SlotCall_CntReadEncryptedPubKey(uint32_t cntHandle, uint32_t* kind, uint32_t value,
                                         uint8_t* data, uint32_t* length) {
    return SLOT_CALL(CntReadEncryptedPubKey, cntHandle, kind, value, data, length);
}
// The envelope must not be null and symmetric must be 0, 1 or 2; the key pointer is handed on to
// the token driver without a test.
uint32_t SlotCall_CntEnvImportAsymKey2(uint32_t cntHandle, uint32_t keySpec, uint32_t symmetric,
                                       const SlotEnvKeyRecord* envelope, const BlkAsymKeyTag* key) {
    return SLOT_CALL(CntEnvImportAsymKey2, cntHandle, keySpec, symmetric, envelope, key);
}
// Takes a bare slot number where its neighbours take a container handle, as a temporary key pair
// belongs to no container.
uint32_t SlotCall_GenTempAsymKey2(uint32_t slot, uint32_t algorithm, uint32_t bits,
                                  BlkAsymKeyTag* key) {
    return SLOT_CALL(GenTempAsymKey2, slot, algorithm, bits, key);
}
// The request has no type here, so the caller must see to it that at least four bytes are
// readable; the slot function takes the kind from them.
uint32_t SlotCall_CntGetDevSignature(uint32_t cntHandle, uint32_t keySpec, void* request) {
    return SLOT_CALL(CntGetDevSignature, cntHandle, keySpec, request);
}
uint32_t SlotCall_CntCheckKeypairMatch(uint32_t cntHandle, uint32_t keySpec, uint32_t* result) {
    return SLOT_CALL(CntCheckKeypairMatch, cntHandle, keySpec, result);
}
uint32_t SlotCall_CntEnc(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                         uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    return SLOT_CALL(CntEnc, cntHandle, keySpec, mode, input, inputLength, output, outputLength);
}
uint32_t SlotCall_CntDec(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                         uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
    return SLOT_CALL(CntDec, cntHandle, keySpec, mode, input, inputLength, output, outputLength);
}
// The new key comes back as a handle with the container in the low half and the token's key id in
// the high half: container handle 0x00020100 and key id 5 make 0x0000000500020100.
uint32_t SlotCall_SKeyCreate(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                             const BlkAsymKeyTag* wrappingKey, uint8_t* output,
                             uint32_t* outputLength, uint64_t* key) {
    return SLOT_CALL(SKeyCreate, cntHandle, algorithm, option, wrappingKey, output, outputLength,
                     key);
}
uint32_t SlotCall_SKeyExport(uint64_t key, uint32_t algorithm, const BlkAsymKeyTag* wrappingKey,
                             uint8_t* output, uint32_t* outputLength) {
    return SLOT_CALL(SKeyExport, key, algorithm, wrappingKey, output, outputLength);
}
uint32_t SlotCall_SKeyImport(uint32_t handle, const SlotSKeyImportRecord* record,
                             const uint8_t* data, uint32_t dataLength, uint64_t* key) {
    return SLOT_CALL(SKeyImport, handle, record, data, dataLength, key);
}
uint32_t SlotCall_SKeyCreateHandle(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                                   uint32_t tokenKeyId, uint64_t* key) {
    return SLOT_CALL(SKeyCreateHandle, cntHandle, algorithm, option, tokenKeyId, key);
}
// The key handle alone is enough, because its low half still names the slot, application and
// container.
uint32_t SlotCall_SKeyDestroy(uint64_t key) {
    return SLOT_CALL(SKeyDestroy, key);
}
uint32_t SlotCall_SKeyFind(uint32_t handle, const SlotSKeyImportRecord* query, uint64_t* key) {
    return SLOT_CALL(SKeyFind, handle, query, key);
}
// The three operation stubs are tied together only by the key handle, so initialising, updating
// and finishing must all use the same one. The cipher parameters are given here and not repeated
// later.
uint32_t SlotCall_SKeyOperationInit(uint64_t key, const SlotCipherParams* params) {
    return SLOT_CALL(SKeyOperationInit, key, params);
}
uint32_t SlotCall_SKeyOperationUpdate(uint64_t key, const uint8_t* input, uint32_t inputLength,
                                      uint8_t* output, uint32_t* outputLength) {
    return SLOT_CALL(SKeyOperationUpdate, key, input, inputLength, output, outputLength);
}
uint32_t SlotCall_SKeyOperationFinal(uint64_t key, uint8_t* output, uint32_t* outputLength) {
    return SLOT_CALL(SKeyOperationFinal, key, output, outputLength);
}
// First half of an agreement in two steps. The own id is given only here, and the returned
// agreement handle has to be kept for SlotCall_Sm2KeyAgreeGenKey, which takes it in place of the
// container handle.
uint32_t SlotCall_Sm2KeyAgreeGenData(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                     uint32_t mode, const uint8_t* ownId, uint32_t ownIdLength,
                                     BlkAsymKeyTag* ownTempKey, uint64_t* agreement) {
    return SLOT_CALL(Sm2KeyAgreeGenData, cntHandle, ignored, algorithm, mode, ownId, ownIdLength,
                     ownTempKey, agreement);
}
// Does the agreement in one step: the peer's id and keys are already known, so a key handle comes
// back and no agreement handle. The peer's id stands before the own id, and as both have the same
// types a swap would compile unnoticed.
uint32_t SlotCall_Sm2KeyAgreeGenDataAndKey(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                           uint32_t mode, const uint8_t* peerId,
                                           uint32_t peerIdLength, const uint8_t* ownId,
                                           uint32_t ownIdLength, const BlkAsymKeyTag* peerKey,
                                           const BlkAsymKeyTag* peerTempKey,
                                           BlkAsymKeyTag* ownTempKey, uint64_t* key) {
    return SLOT_CALL(Sm2KeyAgreeGenDataAndKey, cntHandle, ignored, algorithm, mode, peerId,
                     peerIdLength, ownId, ownIdLength, peerKey, peerTempKey, ownTempKey, key);
}
// Second half of the two-step agreement. Only the peer's id and keys are passed, since the
// agreement handle stands for the own side.
uint32_t SlotCall_Sm2KeyAgreeGenKey(uint64_t agreement, const uint8_t* peerId,
                                    uint32_t peerIdLength, const BlkAsymKeyTag* peerKey,
                                    const BlkAsymKeyTag* peerTempKey, uint64_t* key) {
    return SLOT_CALL(Sm2KeyAgreeGenKey, agreement, peerId, peerIdLength, peerKey, peerTempKey, key);
}

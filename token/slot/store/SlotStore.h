#pragma once
// What a token stores, as the slot layer offers it: applications (slot | application << 8),
// containers inside an application (the handle adds the container << 16), files of an
// application, and the object store of token type 2 (key objects of container key pairs and data
// objects, addressed by 32-bit object handles). Every function takes the device of its slot,
// checks its arguments, calls one token driver entry, shapes handles and output buffers and gives
// the device back; the records it fills are the token driver's, passed through unchanged.
//
// Results: 0, 0xE0603000 (no device in the slot), 0xE0603001 (not supported by the token driver
// or not an object-store token), 0xE0603004 (bad or missing argument), 0xE0600005 (short output
// buffer, the needed size written), or the token driver's own result. Name lists are multi-strings
// (names each ended by a NUL, one more NUL at the end) under the output-buffer convention of
// KvMem.h.
//
// The SKF and PKCS#11 faces and the edition hooks reach these functions only through the
// SlotCall_ stubs below, which forward to the slot client's table (0xE060001D before it is
// loaded).

#include <cstdint>

#include "platform/base/KvResult.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/file/KvTokFile.h"
#include "slot/client/SlotClient.h"

// The application information record: u32 0, u32 49 (its length), the name (33 bytes, NUL
// ended), u32 flag and u32 value of the token's open answer.
using SlotAppInfo = BlkTokenAppInfoTag;

// The container information record, one layout for every reader: the name (64 bytes and a NUL)
// with its length, then one side for key spec 2 (signing) and one for key spec 1 (exchange),
// each {flags, algorithm (0 RSA, 1 SM2), key bits, certificate length, public-key, private-key
// and certificate object sizes}. A usable key pair has both key bits set; an object size that is
// not 0 means the object store holds that object. It is the token driver's packed record
// (126 bytes): readers size their buffers with sizeof(SlotCntInfo), never with a literal.
using SlotCntInfo = BlkTokenCntInfoOutTag;
using SlotCntSideInfo = BlkTokenCntSideInfoTag;
constexpr uint32_t KV_SLOT_CNT_HAS_PUBLIC = 0x01;
constexpr uint32_t KV_SLOT_CNT_HAS_PRIVATE = 0x02;
constexpr uint32_t KV_SLOT_CNT_HAS_CERT = 0x04;
// The side of a key spec (2 signing, 1 exchange); null for any other key spec.
const SlotCntSideInfo* SlotCntInfoSide(const SlotCntInfo& info, uint32_t keySpec);

// The file attribute record (176 bytes): name in a 36-byte field, size, read and write rights.
using SlotFileAttr = BlkTokFileAttrOutTag;

// Container delete flags: 0x33 deletes the container; otherwise a side (exchange 0x01,
// signing 0x02) with what to clear on it (certificate 0x10, key pair 0x20), or one of the
// key-object values 0x1001, 0x1002, 0x2001, 0x2002.
constexpr uint32_t KV_SLOT_CNT_DELETE_ALL = 0x33;

// Object kinds: the class (0..4), private data objects 0x8000 | class (0 or 4), file objects.
constexpr uint32_t KV_SLOT_OBJ_PRIVATE = 0x8000;
constexpr uint32_t KV_SLOT_OBJ_FILE = 0x80000001;

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/store/SlotStoreEntries.def"
#undef KV_SLOT_ENTRY

#pragma once
// Object identifiers of the library's algorithms: key kinds, signature and hash algorithms,
// envelope ciphers and password-based encryption schemes, in both directions.

#include <cstdint>

#include "platform/encoding/KvBer.h"

// The algorithm of an OID node: a KvAsymAlgId (or a KvSymmAlgId for the envelope ciphers, 0 for
// a hash) in *first and a KvHashAlgId or 0 in *second. 0xE0600003 for an unknown identifier.
uint32_t KvDerOid2KvAlgId(const BlkBerTag* node, int32_t* first, int32_t* second);
// A password-based encryption scheme or plain cipher: its hash, cipher and mode (1 CBC, 0 ECB).
uint32_t KvDerOid2PBEKvAlgId(const BlkBerTag* node, int32_t* hash, int32_t* cipher, uint32_t* mode);
// The dotted text of a signature algorithm (or, for other keys, of the hash alone).
uint32_t KvAlgId2StrOid(int32_t asymAlg, uint32_t hashAlg, char* text, uint32_t size);
// text holds at least 20 bytes.
uint32_t KvEccAlgId2StrOid(uint32_t curve, char* text);

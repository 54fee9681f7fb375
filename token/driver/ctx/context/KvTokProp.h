#pragma once
// The property store: certificates and key objects of the token's containers, kept in the
// shared token cache as a TLV tree ({int32 tag, int32 length} headers in host order). An
// application item (constructed) holds the items of its containers. Key-object items are
// numbered by the object's class (1 certificate, 2 public key, 3 private key) beside their key
// specification, not by the card's per-side kinds.
//
// Without a store (the cache header does not mark it valid) set and remove do nothing and get
// answers KV_ERR_TOK_NOT_FOUND. A store that does not parse gives the TLV tree's code and is
// left as it was; a change that would make it larger than KV_TOK_PROP_MAX is dropped.

#include <cstdint>

struct BlkTokenCtxTag;

constexpr uint32_t KV_TOK_PROP_APP = 0x80000000;
inline uint32_t KvTokPropCertTag(uint32_t cntId, uint32_t keySpec) {
    return 0x10000000u + (keySpec & 0xF) * 0x10000u + (cntId & 0xFFFF);
}
inline uint32_t KvTokPropKeyObjTag(uint32_t cntId, uint32_t keySpec, uint32_t kind) {
    return 0x20000000u + (kind & 0xF) * 0x100000u + (keySpec & 0xF) * 0x10000u + (cntId & 0xFFFF);
}

// An application's file names (KvTokFileNames).
constexpr uint32_t KV_TOK_PROP_FILE_NAMES = 0x30000000;

uint32_t KvTokPropSetCert(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                          const uint8_t* data, uint32_t length);
uint32_t KvTokPropSetKeyObj(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                            uint32_t kind, const uint8_t* data, uint32_t length);
uint32_t KvTokPropGetCert(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                          uint8_t* out, uint32_t* outLen);
uint32_t KvTokPropGetKeyObj(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                            uint32_t kind, uint8_t* out, uint32_t* outLen);
uint32_t KvTokPropRemoveCert(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec);
uint32_t KvTokPropRemoveKeyObj(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId,
                               uint32_t keySpec, uint32_t kind);
uint32_t KvTokPropRemoveApp(BlkTokenCtxTag* ctx, uint32_t appId);
void KvTokPropClear(BlkTokenCtxTag* ctx);

// The generic forms behind them: a child of an application item by tag.
uint32_t KvTokPropSet(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t tag, const uint8_t* data,
                      uint32_t length);
uint32_t KvTokPropGet(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t tag, uint8_t* out,
                      uint32_t* outLen);
uint32_t KvTokPropRemove(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t tag);

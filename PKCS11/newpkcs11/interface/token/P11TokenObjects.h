#pragma once
// Which token objects exist and what they look like: the keys and certificates of the token's
// containers, certificates kept in files beside a container, the entries of the token's object
// store and the files the edition maps to fixed labels. Objects are rebuilt from the token for
// every search and read; their attributes are produced as P11AttrBlob bytes so the object
// layer reads, matches and copies them like stored objects.
//
// Contract: P11EnumTokenObjects takes the slot's device lock itself. The blob builders touch no
// token; they need the edition's key-id hook and answer KV_ERR_NO_HOOK without it.

#include <cstdint>
#include <memory>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"
#include "p11/object/P11TokenObjectStore.h"

struct BlkAsymKeyTag;

enum class P11EnumSelector : uint32_t { kAll = 0, kPublic = 1, kPrivate = 2 };

// The handles of the slot's token objects, every one of them, in enumeration order: container
// keys and certificates, certificates in files, public store entries and mapped files, then
// private ones. *handles is replaced on success only.
P11Rc P11EnumTokenObjects(uint32_t slotId, P11EnumSelector selector,
                          std::vector<CK_OBJECT_HANDLE>* handles);

// Key usage taken from a container's certificate: encryption only, signing only, or both.
constexpr uint32_t kP11UsageBoth = 1;
constexpr uint32_t kP11UsageEncryptOnly = 2;
constexpr uint32_t kP11UsageSignOnly = 3;

struct P11KeyBlobSource {
    uint32_t usageClass = kP11UsageBoth;
    uint32_t keySpec = 0;  // 1 exchange, 2 signature
    const char* containerName = nullptr;
    const BlkAsymKeyTag* publicKey = nullptr;  // key material of the pair
    CK_KEY_TYPE keyType = 0;
};
// The attribute blobs of a container's keys, its certificate and a data file. Each replaces
// *blob.
P11Rc P11BuildSm2PrivKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob);
P11Rc P11BuildRsaPrivKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob);
P11Rc P11BuildSm2PubKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob);
P11Rc P11BuildRsaPubKeyBlob(const P11KeyBlobSource& source, std::vector<uint8_t>* blob);
P11Rc P11BuildCertBlob(uint32_t keySpec, const char* containerName, const uint8_t* der,
                       uint32_t derLength, CK_CERTIFICATE_TYPE certType,
                       std::vector<uint8_t>* blob);
P11Rc P11BuildDataBlob(const char* name, const uint8_t* content, uint32_t length, bool isPrivate,
                       std::vector<uint8_t>* blob);

// The file that holds a container's certificate: the container name and "Cert0", bounded to
// the caller's buffer (capacity in *length, NUL included); the text length comes back.
P11Rc P11CertFileName(const char* containerName, char* out, uint32_t* length);

// The object storage of the slot's token, for one entry's use (the token object storage
// implements it). Null when the slot has no token to store on.
std::unique_ptr<P11TokenObjectStore> P11OpenTokenStore(uint32_t slotId);

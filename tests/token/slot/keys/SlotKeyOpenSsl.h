#pragma once
// OpenSSL's side of the slot key tests: key pairs made by OpenSSL as token key records, and
// what OpenSSL computes with them (signatures, ciphers, the SM2 key agreement).

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/asym/KvAsymKey.h"
#include "OpsOpenSsl.h"

namespace KvSlotKeyTest {

using KvOpsTest::Bytes;
using KvOpsTest::PKey;

// The default signer id of GM/T 0009.
extern const std::string kDefaultId;

// A key pair made by OpenSSL, with its record (private parts included); wiped when it goes.
struct CHostKey {
    PKey pkey{nullptr, EVP_PKEY_free};
    BlkAsymKeyTag record = {};
    CHostKey() = default;
    CHostKey(const CHostKey&) = delete;
    CHostKey& operator=(const CHostKey&) = delete;
    ~CHostKey();
    // The public part of the record.
    BlkAsymKeyTag Public() const;
};
void MakeRsa(uint32_t bits, CHostKey* key);
void MakeSm2(CHostKey* key);

// Signatures of data: RSA PKCS#1 v1.5 with the digest md; SM2 over SM3 with the signer id, as
// r || s.
bool VerifyRsa(const BlkAsymKeyTag& pub, const EVP_MD* md, const Bytes& data, const Bytes& sig);
bool VerifySm2(const BlkAsymKeyTag& pub, const std::string& id, const Bytes& data,
               const Bytes& sig);
// SM2 over a ready 32-byte digest (no Z), r || s.
bool VerifySm2Digest(const BlkAsymKeyTag& pub, const Bytes& digest, const Bytes& sig);
Bytes SignRsa(const CHostKey& key, const EVP_MD* md, const Bytes& data);
Bytes SignSm2(const CHostKey& key, const std::string& id, const Bytes& data);

// SM2 encryption to a public key, as x || y || hash || cipher (C1 C3 C2).
Bytes Sm2Encrypt(const BlkAsymKeyTag& pub, const Bytes& plain);
// The same cipher text in the order C1 C2 C3.
Bytes C1C2C3(const Bytes& c1c3c2);
Bytes Sm2Decrypt(const CHostKey& key, const Bytes& c1c3c2);
Bytes RsaDecrypt(const CHostKey& key, const Bytes& cipher);

// The session key of an SM2 key agreement (GM/T 0003) for the side that owns ownStatic and
// ownTemp (private parts set): V = (d + x̄(R)·r)·(P' + x̄(R')·R'), then KDF(xV || yV || ZA ||
// ZB) with the initiator's Z first.
Bytes AgreedKey(const BlkAsymKeyTag& ownStatic, const BlkAsymKeyTag& ownTemp,
                const BlkAsymKeyTag& peerStatic, const BlkAsymKeyTag& peerTemp,
                const std::string& initiatorId, const BlkAsymKeyTag& initiatorStatic,
                const std::string& responderId, const BlkAsymKeyTag& responderStatic,
                size_t length);

}  // namespace KvSlotKeyTest

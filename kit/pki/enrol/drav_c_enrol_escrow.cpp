// The authority's escrowed RSA encryption key pair: its symmetric key is decrypted with the
// signing key, encrypted again to a new key pair of the encryption container, and the pair is
// imported there with its certificate.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "base/drav_c_wiped.h"
#include "pki/enrol/drav_c_enrol.h"
#include "pki/enrol/drav_c_enrol_area.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/sign/vlto_gm_skf_sign.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

// An RSA ciphertext under a 2048-bit key is 2048 / 8 = 256 bytes. The size serves both the part of
// the blob to decrypt and the part encrypted anew, so it must agree with kEncryptionBits.
constexpr uint32_t kWrappedKeySize = 256;
constexpr uint32_t kEncryptionKeyPair = 1;
constexpr uint32_t kEncryptionBits = 2048;
constexpr uint32_t kEncryptionCertificate = 1;
constexpr uint32_t kSigningKey = 1;
constexpr uint32_t kKeyBuffer = 2048;

// The symmetric key of the blob, decrypted with the signing key of "RSA1".
long l_unwrapWithSigningKey(CDravTokenOp& op, const char* pin, const unsigned char* blob,
                            CDravWiped* key) {
    if (long rc = drav_c_enrol_openWithPin(op, DRAV_USAGE_RSA_SIGN, pin)) {
        return rc;
    }
    // Starts at 0, so support for RSA decryption must be reported by the call before the blob is
    // sent to the token.
    uint32_t extension = 0;
    GM_SKF_CTX_IsExt4SKF(op.Context(), &extension);
    if (extension == 0) {
        return static_cast<long>(DRAV_E_NO_RSA_DECRYPT);
    }
    CDravWiped plain;
    if (!plain.Allocate(kWrappedKeySize)) {
        return static_cast<long>(DRAV_E_MEMORY);
    }
    // Holds the buffer's capacity going in and the decrypted key's real length coming out; only
    // that many bytes are handed on.
    uint32_t length = kWrappedKeySize;
    if (long rc = GM_SKF_CTX_DoAsymDec(op.Context(), blob, kWrappedKeySize, kSigningKey,
                                       plain.data(), &length)) {
        return rc;
    }
    return key->Assign(plain.data(), length) ? 0 : static_cast<long>(DRAV_E_MEMORY);
}

// RSA PKCS#1 v1.5 encryption of the key to a DER SubjectPublicKeyInfo.
long l_encryptTo(const std::vector<unsigned char>& spki, const CDravWiped& key,
                 std::vector<unsigned char>* cipher) {
    const unsigned char* p = spki.data();
    DravPkey publicKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    DravPkeyCtx ctx(publicKey ? EVP_PKEY_CTX_new(publicKey.get(), nullptr) : nullptr);
    size_t length = 0;
    // A key that did not parse leaves ctx null and ends here, with the same code as a failed
    // encryption.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &length, key.data(), key.size()) != 1) {
        return static_cast<long>(DRAV_E_PUBLIC_KEY_OP);
    }
    cipher->assign(length, 0);
    // The call before this one only asked for the output size. The result must be exactly 256
    // bytes, because it takes the place of the blob's first 256.
    if (EVP_PKEY_encrypt(ctx.get(), cipher->data(), &length, key.data(), key.size()) != 1 ||
        length != kWrappedKeySize) {
        return static_cast<long>(DRAV_E_PUBLIC_KEY_OP);
    }
    return 0;
}

long l_saveEscrow(DRAV_HANDLE handle, const char* pin, uint32_t algorithm,
                  const unsigned char* cert, uint32_t certLength, const unsigned char* blob,
                  uint32_t blobLength) {
    CDravTokenOp op(handle);
    if (!op.HasContext()) {
        return DRAV_MISSING;
    }
    // The blob is the wrapped symmetric key followed by the encrypted private key, so at least one
    // byte must follow the first part: 256 bytes are refused, 257 pass.
    if (pin == nullptr || blob == nullptr || blobLength <= kWrappedKeySize) {
        return static_cast<long>(DRAV_E_INVALID_ARGUMENT);
    }
    CDravWiped symmetricKey;
    if (long rc = l_unwrapWithSigningKey(op, pin, blob, &symmetricKey)) {
        return rc;
    }
    // One operation object serves both areas in turn, so the signing area is closed before the
    // encryption area opens. The symmetric key has been copied out by now and does not depend on
    // the closed area.
    op.Close();
    if (long rc = drav_c_enrol_openWithPin(op, DRAV_USAGE_RSA_ENC, pin)) {
        return rc;
    }
    std::vector<unsigned char> spki(kKeyBuffer);
    uint32_t spkiLength = kKeyBuffer;
    // This pair only carries the symmetric key: its public half encrypts the key below, so that
    // the container can recover it during the import.
    if (long rc = GM_SKF_CTX_GenKeyPair(op.Context(), kEncryptionKeyPair, kEncryptionBits,
                                        spki.data(), &spkiLength)) {
        return rc;
    }
    spki.resize(spkiLength);
    std::vector<unsigned char> wrapped;
    if (long rc = l_encryptTo(spki, symmetricKey, &wrapped)) {
        return rc;
    }
    // Only the wrapping of the symmetric key changes; the rest of the blob follows byte for byte.
    // A blob of 1456 bytes gives 256 new bytes and the 1200 old ones.
    wrapped.insert(wrapped.end(), blob + kWrappedKeySize, blob + blobLength);
    if (long rc = GM_SKF_CTX_ImportEncKeyPair(op.Context(), algorithm, wrapped.data(),
                                              static_cast<uint32_t>(wrapped.size()))) {
        return rc;
    }
    // The certificate comes last, so a failed unwrap, key generation or import returns before it
    // is written.
    return GM_SKF_CTX_SetCertificate(op.Context(), kEncryptionCertificate, cert, certLength);
}

}  // namespace

long DRAV_C_SaveRsaEncCertAndKey(DRAV_HANDLE handle, const char* pin, uint32_t algorithm,
                                 const unsigned char* cert, uint32_t certLength,
                                 const unsigned char* blob, uint32_t blobLength) {
    // The vectors used by the steps can throw when memory runs out, so the whole operation runs
    // inside the barrier, which is given DRAV_E_MEMORY as its code.
    return drav_c_barrier<long>(static_cast<long>(DRAV_E_MEMORY), [&] {
        return l_saveEscrow(handle, pin, algorithm, cert, certLength, blob, blobLength);
    });
}

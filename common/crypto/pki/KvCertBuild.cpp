/*
 * Builds a signed certificate from the inside out. BuildTbs assembles the part to be signed as a
 * tree and flattens it to bytes; CertConstruct then puts those bytes, the algorithm identifier and
 * the signature over them into an outer SEQUENCE and flattens that into the caller's buffer. The
 * issuer key alone selects the signature algorithm, and its OID is written both inside the signed
 * part and beside the signature. A status code runs through the steps, and a failed one keeps the
 * later ones from building on its result.
 */
#include <cstring>

#include "crypto/asym/KvAsym.h"
#include "crypto/pki/KvCertBuild.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPkiTree.h"
#include "crypto/rand/KvRandom.h"

namespace {

// Within the 20 octets that X.509 allows for a serial number.
constexpr uint32_t kSerialBytes = 16;
// Room for any signature: an RSA signature of the largest modulus, or a curve signature as
// DER SEQUENCE { INTEGER r, INTEGER s }.
constexpr uint32_t kSignatureWork = 4096;
constexpr uint32_t kCurveSignatureDer = 528;

constexpr char kKeyUsageOid[] = "2.5.29.15";
constexpr char kSubjectKeyIdOid[] = "2.5.29.14";

// The two fields belong together: oid is what the certificate announces, hash is what the
// signature is computed with. If they named different digests, no verifier would accept the
// result.
struct BlkSignAlgTag {
    const char* oid;
    uint32_t hash;
};

// The subject's key plays no part here, so an RSA issuer can certify an SM2 key. Named curves all
// get SHA-256, whatever their size.
uint32_t SignatureAlgorithm(const BlkAsymKeyTag* issuer, BlkSignAlgTag* alg) {
    if (issuer->algorithm == KV_ASYM_RSA) {
        *alg = {"1.2.840.113549.1.1.11", KV_HASH_SHA256};
    } else if (issuer->algorithm == KV_ASYM_SM2) {
        *alg = {"1.2.156.10197.1.501", KV_HASH_SM3};
    } else if (KvAsymIsNamedCurve(issuer->algorithm)) {
        *alg = {"1.2.840.10045.4.3.2", KV_HASH_SHA256};
    } else {
        return KV_ERR_INVALID_PARAM;
    }
    return KV_OK;
}

// A random positive serial of 16 content bytes: two certificates for one subject never share
// one.
uint32_t AppendSerial(BlkBerTreeTag* tbs) {
    uint8_t serial[kSerialBytes];
    KvGetRand(serial, sizeof serial);
    // This test has to come before the bits are forced below: afterwards the first byte is never
    // zero, and an unfilled buffer would pass as a serial.
    if (KvMemCmpValue(serial, 0, sizeof serial) == 0) {
        return KV_ERR_RANDOM;  // the pool had no entropy
    }
    // Clearing the top bit keeps the INTEGER positive without a padding byte, and setting the next
    // one keeps the first byte nonzero, so the content is exactly 16 bytes. 0xFF becomes 0x7F and
    // 0x00 becomes 0x40; 126 random bits remain.
    serial[0] = static_cast<uint8_t>((serial[0] & 0x7F) | 0x40);
    KvTree node;
    return KvTreeAppend(tbs, KvDerTreeNewBigInt(serial, sizeof serial, node.out()), node);
}

uint32_t AppendVersion3(BlkBerTreeTag* tbs) {
    KvTree node;
    // Versions count from zero, so 2 stands for v3. The [0] parent then takes the INTEGER's place
    // in node, and one handle carries the whole element.
    uint32_t rc = KvDerTreeNewInteger(2, node.out());
    if (rc == KV_OK) {
        rc = KvDerTreeNewParent(KV_DER_CONTEXT_0, node.slot());
    }
    return KvTreeAppend(tbs, rc, node);
}

uint32_t AppendValidity(BlkBerTreeTag* tbs) {
    BlkSysTimeTag now{};
    KvTree node;
    uint32_t rc = KvTimeGm(&now);
    if (rc == KV_OK) {
        rc = KvCertNewValidity(&now, node.out());
    }
    return KvTreeAppend(tbs, rc, node);
}

// SubjectPublicKeyInfo; bits receives the subjectPublicKey bits for the key identifier.
uint32_t AppendPublicKeyInfo(BlkBerTreeTag* tbs, const BlkAsymKeyTag* key, KvBlock* bits) {
    KvTree spki;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(spki.out());
    if (rc == KV_OK) {
        rc = KvTreeAppend(spki.get(), KvDerTreeNewSignOid(key->algorithm, 0, node.out()), node);
    }
    KvTree pub;
    if (rc == KV_OK) {
        rc = KvDerTreeNewPubKey(key, pub.out());
    }
    // KvDerTreeNewPubKey's result is used as the BIT STRING for a curve key; only RSA needs the
    // extra wrapping.
    if (rc == KV_OK && key->algorithm == KV_ASYM_RSA) {
        // The RSAPublicKey SEQUENCE goes into the BIT STRING as DER.
        KvBlock der;
        rc = KvTreeFlatToBlock(pub.get(), &der);
        if (rc == KV_OK) {
            rc = KvDerTreeNewBitString(der.data(), der.size(), pub.out());
        }
    }
    if (rc == KV_OK) {
        // The first content byte of a BIT STRING counts the unused bits and is no part of the key,
        // so it is skipped: a 65-byte curve point has 66 content bytes and gives 65 here. The copy
        // is made before pub goes to the tree.
        rc = bits->Alloc(pub.get()->content + 1, pub.get()->length - 1);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(spki.get(), KV_OK, pub);
    }
    return rc == KV_OK ? KvTreeAppend(tbs, KV_OK, spki) : rc;
}

// Extension { extnID, extnValue } without the critical flag.
uint32_t AppendExtension(BlkBerTreeTag* extensions, const char* oid, const uint8_t* value,
                         uint32_t n) {
    // The value must already be the DER of the extension's own type; it is wrapped in an OCTET
    // STRING unchanged. Leaving the flag out means not critical, as DER omits a default value.
    KvTree ext;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(ext.out());
    if (rc == KV_OK) {
        rc = KvTreeAppend(ext.get(), KvDerTreeNewOid(oid, node.out()), node);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(ext.get(),
                          KvDerTreeNewOctString(value, static_cast<int32_t>(n), node.out()), node);
    }
    return rc == KV_OK ? KvTreeAppend(extensions, KV_OK, ext) : rc;
}

// Named bit 0 is the highest bit of the byte: 0x30 sets bits 2 and 3, 0xC0 bits 0 and 1, 0xF0 all
// four. The low four bits must stay zero, because AppendExtensions declares them unused.
uint8_t UsageByte(int32_t type) {
    switch (type) {
        case KV_CERT_TYPE_ENCRYPT:
            return 0x30;
        case KV_CERT_TYPE_SIGN:
            return 0xC0;
        default:
            return 0xF0;
    }
}

// [3] { SEQUENCE { keyUsage, subjectKeyIdentifier } }.
uint32_t AppendExtensions(BlkBerTreeTag* tbs, int32_t type, const KvBlock& bits) {
    // A complete BIT STRING: tag, two content bytes, four unused bits, then the usage byte. The
    // signing type gives 03 02 04 C0.
    const uint8_t usage[] = {KV_DER_BIT_STRING, 0x02, 0x04, UsageByte(type)};
    uint8_t keyId[2 + 20] = {KV_DER_OCTET_STRING, 20};
    // The SHA-1 digest of the key bits lands right behind the two header bytes. KvHashData returns
    // the digest length, so a result other than 20 is a failure.
    if (KvHashData(KV_HASH_SHA1, bits.data(), bits.size(), keyId + 2) != 20) {
        return KV_ERR_INVALID_DATA;
    }
    KvTree extensions;
    uint32_t rc = KvDerTreeNewSequence(extensions.out());
    if (rc == KV_OK) {
        rc = AppendExtension(extensions.get(), kKeyUsageOid, usage, sizeof usage);
    }
    if (rc == KV_OK) {
        rc = AppendExtension(extensions.get(), kSubjectKeyIdOid, keyId, sizeof keyId);
    }
    if (rc == KV_OK) {
        rc = KvDerTreeNewParent(KV_DER_CONTEXT_3, extensions.slot());
    }
    return KvTreeAppend(tbs, rc, extensions);
}

// Borrowed pointers for the duration of one CertConstruct call; both names are DER, not text.
struct BlkCertInputTag {
    const BlkAsymKeyTag* issuerKey;
    const uint8_t* issuerName;
    uint32_t issuerNameLength;
    const BlkAsymKeyTag* subjectKey;
    const uint8_t* subjectName;
    uint32_t subjectNameLength;
    int32_t type;
};

// The order of the steps is the field order of TBSCertificate, which ReadTbs also expects, so they
// cannot be rearranged. The public key must precede the extensions for another reason too: it
// fills bits, from which the key identifier is hashed.
uint32_t BuildTbs(const BlkCertInputTag& in, const BlkSignAlgTag& alg, KvBlock* der) {
    KvTree tbs;
    KvBlock bits;
    uint32_t rc = KvDerTreeNewSequence(tbs.out());
    if (rc == KV_OK) {
        rc = AppendVersion3(tbs.get());
    }
    if (rc == KV_OK) {
        rc = AppendSerial(tbs.get());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendAlgId(tbs.get(), alg.oid);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendDer(tbs.get(), in.issuerName, in.issuerNameLength);
    }
    if (rc == KV_OK) {
        rc = AppendValidity(tbs.get());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendDer(tbs.get(), in.subjectName, in.subjectNameLength);
    }
    if (rc == KV_OK) {
        rc = AppendPublicKeyInfo(tbs.get(), in.subjectKey, &bits);
    }
    if (rc == KV_OK) {
        rc = AppendExtensions(tbs.get(), in.type, bits);
    }
    return rc == KV_OK ? KvTreeFlatToBlock(tbs.get(), der) : rc;
}

// The signature BIT STRING over tbsCertificate: RSA as computed, curves as DER r and s.
uint32_t AppendSignature(BlkBerTreeTag* cert, const BlkAsymKeyTag* issuer, uint32_t hash,
                         const KvBlock& tbs) {
    uint8_t sig[kSignatureWork];
    uint32_t sigLen = sizeof sig;
    uint32_t rc =
        KvAsymSignMsg(issuer, hash, tbs.data(), static_cast<int32_t>(tbs.size()), sig, &sigLen);
    uint8_t der[kCurveSignatureDer];
    const uint8_t* value = sig;
    // The signer returns a curve signature as bare r and s, while X.509 wants a SEQUENCE of two
    // INTEGERs. Value and length switch to the DER form together; if the encoding failed, rc keeps
    // them from being used.
    if (rc == KV_OK && issuer->algorithm != KV_ASYM_RSA) {
        uint32_t derLen = sizeof der;
        rc = KvDerEncodeEccSignature(sig, sigLen, der, &derLen);
        value = der;
        sigLen = derLen;
    }
    KvTree node;
    if (rc == KV_OK) {
        rc = KvDerTreeNewBitString(value, sigLen, node.out());
    }
    return KvTreeAppend(cert, rc, node);
}

}  // namespace

uint32_t CertConstruct(const BlkAsymKeyTag* issuerKey, const uint8_t* issuerName,
                       int32_t issuerNameLength, const BlkAsymKeyTag* subjectKey,
                       const uint8_t* subjectName, int32_t subjectNameLength, int32_t type,
                       uint8_t* out, uint32_t* length) {
    // A null out is refused, so the needed length is learned by passing a short buffer. Algorithm
    // 0 marks a key that was not set.
    if (issuerKey == nullptr || issuerName == nullptr || issuerNameLength <= 0 ||
        subjectKey == nullptr || subjectName == nullptr || subjectNameLength <= 0 ||
        out == nullptr || length == nullptr || issuerKey->algorithm == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkSignAlgTag alg{};
    uint32_t rc = SignatureAlgorithm(issuerKey, &alg);
    const BlkCertInputTag in{issuerKey,  issuerName,  static_cast<uint32_t>(issuerNameLength),
                             subjectKey, subjectName, static_cast<uint32_t>(subjectNameLength),
                             type};
    KvBlock tbs;
    if (rc == KV_OK) {
        rc = BuildTbs(in, alg, &tbs);
    }
    KvTree cert;
    if (rc == KV_OK) {
        rc = KvDerTreeNewSequence(cert.out());
    }
    if (rc == KV_OK) {
        // The bytes embedded here are the ones signed below. Rebuilding the tree in between would
        // draw another serial and break the signature.
        rc = KvTreeAppendDer(cert.get(), tbs.data(), tbs.size());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendAlgId(cert.get(), alg.oid);
    }
    if (rc == KV_OK) {
        rc = AppendSignature(cert.get(), issuerKey, alg.hash, tbs);
    }
    uint32_t size = 0;
    if (rc == KV_OK) {
        // A sizing pass without output, so a short buffer is reported before anything is written
        // to it. Calling again with more room issues a new certificate, with its own serial and
        // signature.
        rc = KvBerTreeFlat(cert.get(), nullptr, &size);
    }
    if (rc == KV_OK && *length < size) {
        *length = size;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    return rc == KV_OK ? KvBerTreeFlat(cert.get(), out, length) : rc;
}

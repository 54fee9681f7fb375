/*
 * Encodes a PKCS#7 or GM/T 0010 SignedData message in DER around one certificate and at most one
 * signer. KvP7EncodeSignedData measures and parses the certificate, BuildSignedData and its
 * helpers grow the inner tree field by field, BuildContentInfo wraps it, and the result is
 * flattened into a block for the caller. The signature arrives ready-made, as no step here hashes
 * or signs. Each step runs only while rc is KV_OK, and the KvTree holders free whatever was built
 * before a failure.
 */
#include "crypto/asym/KvAsymKey.h"
#include "crypto/pki/KvCertTbs.h"
#include "crypto/encoding/KvAlgOid.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "crypto/pki/KvPkcs7.h"
#include "crypto/pki/KvPkcs7Signed.h"
#include "crypto/pki/KvPkiTree.h"

namespace {

// Room for an SM2 signature as DER SEQUENCE { INTEGER r, INTEGER s }.
constexpr uint32_t kSm2SigDer = 80;

// Pointers borrowed from the caller for one encoding. certLength is the size that the
// certificate's own header gives, which may be less than the length passed in.
struct BlkSignedInputTag {
    int32_t signAlg;
    uint32_t hashId;
    const uint8_t* content;
    int32_t contentLength;
    const uint8_t* cert;
    uint32_t certLength;
    const uint8_t* signature;
    int32_t signatureLength;
    bool gm;  // GM/T 0010 identifiers
};

// The encryptedDigest: SM2 r || s as DER, anything else as given.
uint32_t AppendSignature(BlkBerTreeTag* signerInfo, const BlkSignedInputTag& in) {
    const uint8_t* sig = in.signature;
    uint32_t sigLen = static_cast<uint32_t>(in.signatureLength);
    // Declared outside the branch because sig may point into it until the octet string is built.
    // With 32-byte r and s whose top bits are set, each INTEGER takes 2 + 33 bytes, so the
    // SEQUENCE is 2 + 70 = 72 bytes and fits.
    uint8_t der[kSm2SigDer];
    if (in.signAlg == KV_ASYM_SM2) {
        uint32_t derLen = sizeof der;
        const uint32_t rc = KvDerEncodeSm2Signature(sig, sigLen, der, &derLen);
        if (rc != KV_OK) {
            return rc;
        }
        sig = der;
        sigLen = derLen;
    }
    KvTree node;
    // The holder goes by reference, so KvTreeAppend sees the node the builder stored in it
    // whichever argument is evaluated first.
    return KvTreeAppend(signerInfo,
                        KvDerTreeNewOctString(sig, static_cast<int32_t>(sigLen), node.out()), node);
}

// SignerInfo { version 1, { issuer, serial }, digest algorithm, signature algorithm,
// encryptedDigest }, without attributes. The fields are positional, so the order of the appends is
// the format.
uint32_t BuildSignerInfo(const BlkSignedInputTag& in, const BlkBerTreeTag* cert,
                         const char* hashOid, KvTree* out) {
    BlkCertTbsTag tbs{};
    char sigOid[KV_DER_OID_TEXT_SIZE];
    uint32_t rc = KvAlgId2StrOid(in.signAlg, 0, sigOid, sizeof sigOid);
    if (rc != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    rc = KvCertLocateTbs(cert, &tbs);
    KvTree si;
    KvTree node;
    if (rc == KV_OK) {
        rc = KvDerTreeNewSequence(si.out());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(si.get(), KvDerTreeNewInteger(1, node.out()), node);
    }
    KvTree ias;
    if (rc == KV_OK) {
        rc = KvDerTreeNewSequence(ias.out());
    }
    if (rc == KV_OK) {
        // Issuer and serial are copied because the certificate's tree is const here and stays with
        // its own holder.
        rc = KvTreeAppendCopy(ias.get(), tbs.issuer);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendCopy(ias.get(), tbs.serial);
    }
    if (rc == KV_OK) {
        // KV_OK stands for the builder's result, since ias is already made. The append empties
        // ias, so both its children must be in place before it.
        rc = KvTreeAppend(si.get(), KV_OK, ias);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendAlgId(si.get(), hashOid);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendAlgId(si.get(), sigOid);
    }
    if (rc == KV_OK) {
        rc = AppendSignature(si.get(), in);
    }
    if (rc == KV_OK) {
        *out->out() = si.release();
    }
    return rc;
}

// contentInfo { data OID, [0] { OCTET STRING } }, or { data OID } when detached.
uint32_t AppendContentInfo(BlkBerTreeTag* signedData, const BlkSignedInputTag& in) {
    KvTree ci;
    KvTree node;
    uint32_t rc = KvDerTreeNewSequence(ci.out());
    if (rc == KV_OK) {
        rc = KvTreeAppend(ci.get(), KvDerTreeNewOid(in.gm ? kP7GmDataOid : kP7DataOid, node.out()),
                          node);
    }
    // Null content and content of length 0 both give the detached form.
    if (rc == KV_OK && in.content != nullptr && in.contentLength > 0) {
        rc = KvDerTreeNewOctString(in.content, in.contentLength, node.out());
        if (rc == KV_OK) {
            // slot() lets the [0] element take the place of the octet string in the same holder;
            // out() would free the string first.
            rc = KvTreeAppend(ci.get(), KvDerTreeNewParent(KV_DER_CONTEXT_0, node.slot()), node);
        }
    }
    return rc == KV_OK ? KvTreeAppend(signedData, KV_OK, ci) : rc;
}

// A SET holding the node, or an empty SET without one.
uint32_t AppendSetOf(BlkBerTreeTag* parent, KvTree* member) {
    KvTree set;
    uint32_t rc = KvDerTreeNewSet(set.out());
    // The SET is written even when empty, because a reader finds the fields of SignedData by their
    // position.
    if (rc == KV_OK && member->get() != nullptr) {
        rc = KvTreeAppend(set.get(), KV_OK, *member);
    }
    return rc == KV_OK ? KvTreeAppend(parent, KV_OK, set) : rc;
}

uint32_t BuildSignedData(const BlkSignedInputTag& in, const BlkBerTreeTag* cert, KvTree* out) {
    // Without a signature the hash is not looked up and both SETs stay empty, which leaves a
    // message that just carries the certificate.
    const bool signs = in.signature != nullptr && in.signatureLength > 0;
    char hashOid[KV_DER_OID_TEXT_SIZE];
    KvTree signerInfo;
    KvTree digestAlg;
    uint32_t rc = KV_OK;
    if (signs) {
        rc = KvAlgId2StrOid(0, in.hashId, hashOid, sizeof hashOid);
        if (rc == KV_OK) {
            // The same hashOid goes into the signer and into digestAlgorithms, so the two agree.
            rc = BuildSignerInfo(in, cert, hashOid, &signerInfo);
        }
        if (rc == KV_OK) {
            rc = KvDerTreeNewSequenceOid(hashOid, nullptr, digestAlg.out());
        }
    }
    KvTree sd;
    KvTree node;
    if (rc == KV_OK) {
        rc = KvDerTreeNewSequence(sd.out());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(sd.get(), KvDerTreeNewInteger(1, node.out()), node);
    }
    if (rc == KV_OK) {
        rc = AppendSetOf(sd.get(), &digestAlg);
    }
    if (rc == KV_OK) {
        rc = AppendContentInfo(sd.get(), in);
    }
    KvTree certs;
    if (rc == KV_OK) {
        // This [0] replaces the tag of the certificate SET, so the certificate sits directly under
        // it. The [0] elements around the content and around SignedData instead wrap a complete
        // element.
        rc = KvBerTreeNew(KV_DER_CONTEXT_0, 0, nullptr, certs.out());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppendDer(certs.get(), in.cert, in.certLength);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(sd.get(), KV_OK, certs);
    }
    if (rc == KV_OK) {
        rc = AppendSetOf(sd.get(), &signerInfo);
    }
    if (rc == KV_OK) {
        *out->out() = sd.release();
    }
    return rc;
}

uint32_t BuildContentInfo(const BlkSignedInputTag& in, const BlkBerTreeTag* cert, KvTree* out) {
    KvTree sd;
    uint32_t rc = BuildSignedData(in, cert, &sd);
    if (rc == KV_OK) {
        rc = KvDerTreeNewParent(KV_DER_CONTEXT_0, sd.slot());
    }
    KvTree info;
    KvTree node;
    if (rc == KV_OK) {
        rc = KvDerTreeNewSequence(info.out());
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(
            info.get(), KvDerTreeNewOid(in.gm ? kP7GmSignedDataOid : kP7SignedDataOid, node.out()),
            node);
    }
    if (rc == KV_OK) {
        rc = KvTreeAppend(info.get(), KV_OK, sd);
    }
    if (rc == KV_OK) {
        *out->out() = info.release();
    }
    return rc;
}

}  // namespace

uint32_t KvP7EncodeSignedData(int32_t signAlg, uint32_t hashId, const uint8_t* content,
                              int32_t contentLength, const uint8_t* cert, int32_t certLength,
                              const uint8_t* signature, int32_t signatureLength, uint8_t** out,
                              int32_t* outLength) {
    // The length is tested before cert[0] is read. A null signature is allowed and means no
    // signer.
    if (cert == nullptr || certLength <= 0 || cert[0] != KV_DER_SEQUENCE || out == nullptr ||
        outLength == nullptr || contentLength < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    // The certificate's header says how long it is; it must lie within the bytes given.
    BlkBerTag head{};
    uint32_t rc = KvBerParse(cert, static_cast<uint32_t>(certLength), &head);
    if (rc != KV_OK) {
        return rc;
    }
    // Bytes after the certificate are left out: a header 30 82 02 10 gives 4 + 528 = 532, so of
    // 600 bytes given 532 are used.
    const uint32_t certSize = head.headerSize + head.length;
    if (certSize > static_cast<uint32_t>(certLength)) {
        return KV_ERR_INVALID_DATA;
    }
    // The hash alone selects the GM/T identifiers, even when there is no signature.
    const BlkSignedInputTag in{signAlg,  hashId,    content,         contentLength,        cert,
                               certSize, signature, signatureLength, hashId == KV_HASH_SM3};
    KvTree parsed;
    // This tree supplies the signer's issuer and serial. It is parsed in every case, so a
    // malformed certificate fails here even without a signer.
    rc = KvBerTreeDeflat(cert, static_cast<int32_t>(certSize), parsed.out());
    KvTree info;
    if (rc == KV_OK) {
        rc = BuildContentInfo(in, parsed.get(), &info);
    }
    KvBlock der;
    if (rc == KV_OK) {
        rc = KvTreeFlatToBlock(info.get(), &der);
    }
    if (rc == KV_OK) {
        *outLength = static_cast<int32_t>(der.size());
        *out = der.release();
    }
    return rc;
}

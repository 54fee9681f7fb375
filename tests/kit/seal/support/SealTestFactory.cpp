/*
 * Builds the seals, certificates, signatures and vendor records the tests feed to the code under
 * test, with OpenSSL as the independent source of truth. A Signer pairs a key with its DER
 * certificate; the seal builders fill an ASN.1 record from a SealSpec, encode its info part, sign
 * those bytes with the maker's key and then encode the whole. Signing and checking share one
 * context helper, so both use the same digest and ID. A failed step that is checked throws
 * std::runtime_error, which ends the test instead of handing on a broken fixture.
 */
#include "SealTestFactory.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <stdexcept>

#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"

namespace SealTest {

namespace {

// Sixteen characters; the call that sets the ID passes 16, so the closing NUL is not part of it.
constexpr char kDefaultId[] = "1234567812345678";

void Require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// A digest-signing context for the signer's key: SM3 with the default ID for SM2, SHA-256 else.
struct MdCtx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // EVP_MD_CTX_set_pkey_ctx leaves pctx with the caller, so it is freed here separately, after
    // the digest context that refers to it. Both free functions accept null, which is what pctx
    // stays for a key that is not SM2.
    ~MdCtx() {
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
    }
    // Call this before EVP_DigestSignInit or EVP_DigestVerifyInit: the ID enters the SM2 digest
    // ahead of the message, so the context must already hold it when the operation starts.
    const EVP_MD* Prepare(EVP_PKEY* key) {
        if (!EVP_PKEY_is_a(key, "SM2")) {
            return EVP_sha256();
        }
        pctx = EVP_PKEY_CTX_new(key, nullptr);
        Require(EVP_PKEY_CTX_set1_id(pctx, kDefaultId, 16) == 1, "sm2 id");
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        return EVP_sm3();
    }
};

// A certificate of `key` signed by `issuerKey` (issuer name = subject name), valid for a year.
Bytes Issue(EVP_PKEY* key, EVP_PKEY* issuerKey, const std::string& cn, const std::string& ou) {
    KitTest::CertSpec spec = KitTest::PlainSpec(cn, 7, 3600L * 24 * 365);
    spec.unit = ou;
    Bytes out = KitTest::CertDer(KitTest::Issue(spec, key, nullptr, issuerKey).get());
    Require(!out.empty(), "cert sign");
    return out;
}

// ASN1_STRING_set copies the given number of bytes, so the source may go away afterwards.
void SetString(ASN1_STRING* s, const std::string& text) {
    Require(ASN1_STRING_set(s, text.data(), static_cast<int>(text.size())) == 1, "string");
}
void SetBytes(ASN1_STRING* s, const Bytes& bytes) {
    Require(ASN1_STRING_set(s, bytes.data(), static_cast<int>(bytes.size())) == 1, "bytes");
}

template <typename T>
Bytes Der(const T& record) {
    std::vector<uint8_t> der;
    Require(SealAsn1Encode(record, &der), "encode");
    return der;
}

// A template because the two standards have separate record types whose header and picture fields
// carry the same names.
template <typename Header, typename Pic>
void FillCommon(Header* header, Pic* pic, const SealSpec& spec) {
    SetString(header->_ID, spec.id);
    ASN1_INTEGER_set(header->version, spec.version);
    SetString(header->Vid, spec.vid);
    SetString(pic->type, spec.picType);
    SetBytes(pic->data, spec.picture);
    ASN1_INTEGER_set(pic->width, spec.width);
    ASN1_INTEGER_set(pic->height, spec.height);
}

// The caller owns the result, which is null when the bytes do not parse. d2i_X509 advances the
// pointer it is given, hence the local p.
X509* Certificate(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

}  // namespace

Signer MakeSm2Signer(const std::string& cn, const std::string& ou) {
    Signer s;
    s.key = KitTest::Sm2Key();
    Require(s.key != nullptr, "sm2 key");
    s.cert = Issue(s.key.get(), s.key.get(), cn, ou);
    return s;
}

Signer MakeRsaSigner(const std::string& cn) {
    Signer s;
    s.key = KitTest::RsaKey();
    Require(s.key != nullptr, "rsa key");
    s.cert = Issue(s.key.get(), s.key.get(), cn, "");
    return s;
}

// Only the issuer's key is used; issuer.cert is not read.
Bytes IssueCertificate(EVP_PKEY* subject, const Signer& issuer, const std::string& cn) {
    return Issue(subject, issuer.key.get(), cn, "");
}

Bytes Sign(const Signer& signer, const Bytes& data) {
    MdCtx ctx;
    const EVP_MD* md = ctx.Prepare(signer.key.get());
    Require(EVP_DigestSignInit(ctx.md, nullptr, md, nullptr, signer.key.get()) == 1, "sign init");
    size_t length = 0;
    Require(EVP_DigestSign(ctx.md, nullptr, &length, data.data(), data.size()) == 1, "sign size");
    // The first EVP_DigestSign call, without a buffer, gives the largest possible size. A DER SM2
    // signature varies with its two integers, at most 72 bytes and often 70 or 71, so the buffer
    // is cut to the real length after the second call.
    Bytes signature(length);
    Require(EVP_DigestSign(ctx.md, signature.data(), &length, data.data(), data.size()) == 1,
            "sign");
    signature.resize(length);
    return signature;
}

// False, never an exception, for a certificate that does not parse, a key that is not SM2 or a
// signature that does not match; a context that cannot take the ID does throw.
bool Sm2Verifies(const Bytes& cert, const Bytes& data, const Bytes& signature) {
    X509* x = Certificate(cert);
    EVP_PKEY* key = x != nullptr ? X509_get0_pubkey(x) : nullptr;
    bool ok = false;
    if (key != nullptr && EVP_PKEY_is_a(key, "SM2")) {
        MdCtx ctx;
        const EVP_MD* md = ctx.Prepare(key);
        ok = EVP_DigestVerifyInit(ctx.md, nullptr, md, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx.md, signature.data(), signature.size(), data.data(),
                              data.size()) == 1;
    }
    // X509_get0_pubkey only lends the key, so the certificate is freed last, once the inner block
    // has destroyed the context that used it.
    X509_free(x);
    return ok;
}

Bytes MakeGmSeal(const Signer& maker, const SealSpec& spec) {
    SealAsn1Ptr<SESeal> seal(SESeal_new());
    SES_SealInfo_structure* info = seal->SES_SealInfo;
    FillCommon(info->_header, info->pic, spec);
    SetString(info->esID, spec.esId);
    SES_ESPropertyInfo_structure* prop = info->_prop;
    ASN1_INTEGER_set(prop->type, spec.type);
    SetString(prop->name, spec.name);
    if (spec.withCertificate) {
        // The stack takes over the parsed certificate, and it is freed along with the seal.
        sk_X509_push(prop->certList, Certificate(maker.cert));
    }
    // UTCTime carries the year in two digits.
    Require(ASN1_UTCTIME_set_string(prop->createDate, spec.createDate.substr(2).c_str()) == 1,
            "utc");
    Require(ASN1_UTCTIME_set_string(prop->validStart, spec.validStart.substr(2).c_str()) == 1,
            "utc");
    Require(ASN1_UTCTIME_set_string(prop->validEnd, spec.validEnd.substr(2).c_str()) == 1, "utc");
    SES_SignInfo_structure* sign = seal->SES_SignInfo;
    SetBytes(sign->cert, maker.cert);
    // SESeal_new has already put an object here, so it is released before the pointer is replaced.
    // The 1 makes OBJ_txt2obj accept the dotted number only.
    ASN1_OBJECT_free(sign->signatureAlgorithm);
    sign->signatureAlgorithm = OBJ_txt2obj(kSm2WithSm3, 1);
    // The signature covers the DER of the info part alone, so every field of info must be set
    // before this line; a later change would no longer match it.
    SetBytes(sign->signData, Sign(maker, Der(*info)));
    return Der(*seal);
}

Bytes MakeGbSeal(const Signer& maker, const SealSpec& spec) {
    SealAsn1Ptr<GBSESeal> seal(GBSESeal_new());
    GBSES_SealInfo_structure* info = seal->eSealInfo;
    FillCommon(info->_header, info->pic, spec);
    SetString(info->esID, spec.esId);
    GBSES_ESPropertyInfo_structure* prop = info->_prop;
    ASN1_INTEGER_set(prop->type, spec.type);
    SetString(prop->name, spec.name);
    ASN1_INTEGER_set(prop->cerListType, 1);
    // The list is a CHOICE: type selects the union member that gets encoded, so it has to agree
    // with the member filled below. Without a certificate the stack stays empty but present.
    prop->certList->type = GBSES_CERLIST_CERTS;
    prop->certList->d.certs = sk_ASN1_OCTET_STRING_new_null();
    if (spec.withCertificate) {
        ASN1_OCTET_STRING* cert = ASN1_OCTET_STRING_new();
        SetBytes(cert, maker.cert);
        sk_ASN1_OCTET_STRING_push(prop->certList->d.certs, cert);
    }
    Require(ASN1_GENERALIZEDTIME_set_string(prop->createDate, spec.createDate.c_str()) == 1, "gt");
    Require(ASN1_GENERALIZEDTIME_set_string(prop->validStart, spec.validStart.c_str()) == 1, "gt");
    Require(ASN1_GENERALIZEDTIME_set_string(prop->validEnd, spec.validEnd.c_str()) == 1, "gt");
    SetBytes(seal->cert, maker.cert);
    ASN1_OBJECT_free(seal->aignAlgID);
    seal->aignAlgID = OBJ_txt2obj(kSm2WithSm3, 1);
    SetBytes(seal->signedValue, Sign(maker, Der(*info)));
    return Der(*seal);
}

Bytes MakeRecord(const RecordSpec& spec) {
    Bytes record(968, 0);
    // Little-endian: 2025 is 0x07E9 and is stored as E9 07. put32 writes the low half first, so
    // 12345 (0x00003039) becomes 39 30 00 00.
    auto put16 = [&](size_t at, uint16_t v) {
        record[at] = static_cast<unsigned char>(v);
        record[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    };
    auto putTime = [&](size_t at, const uint16_t(&t)[6]) {
        // year, month, day of week, day, hour, minute, second, milliseconds
        const uint16_t words[8] = {t[0], t[1], 3, t[2], t[3], t[4], t[5], 999};
        for (int i = 0; i < 8; ++i) {
            put16(at + 2 * i, words[i]);
        }
    };
    // The lengths are not checked here: the user name has 64 bytes up to the algorithm at 72, and
    // the seal name has 96 bytes from 624 up to the first time at 720. The zeroed record ends
    // shorter names.
    std::memcpy(record.data() + 8, spec.userName.data(), spec.userName.size());
    put16(72, static_cast<uint16_t>(spec.algorithm));
    put32(616, spec.width);
    put32(620, spec.height);
    std::memcpy(record.data() + 624, spec.sealNameGbk.data(), spec.sealNameGbk.size());
    // Each time takes eight 16-bit words, 16 bytes, which gives the steps 720, 736 and 752.
    putTime(720, spec.created);
    putTime(736, spec.validStart);
    putTime(752, spec.validEnd);
    return record;
}

std::string Base64(const Bytes& data) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes: 5 bytes need 4 * 2 + 1 = 9. The resize to n = 8 drops the NUL.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

Bytes Unbase64(const std::string& text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    Require(n >= 0, "base64");
    // EVP_DecodeBlock counts padding as zero bytes: "AA==" yields n = 3, and taking off the two
    // signs leaves the one real byte.
    size_t pad = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        ++pad;
    }
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string TextOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace SealTest

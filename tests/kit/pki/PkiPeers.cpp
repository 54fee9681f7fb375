/*
 * Supplies keys, signatures and certificates made with OpenSSL, and checks certificate requests
 * both through its library and through its command line tool. Both signing functions end in
 * l_sign. SM2 signatures, request checks and the SM2 certificate share one distinguishing ID,
 * kSm2Id; with different IDs a signature would not verify. CPkiCerts does its work in the
 * constructor: it writes a configuration into its scratch directory, makes an SM2 key and then
 * three self-signed certificates through Make. A failed tool run leaves its output in error_.
 */
#include "PkiPeers.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "DeliverChild.h"
#include "KitTestCa.h"

namespace PkiTest {

namespace {

constexpr int kToolSeconds = 60;

// The -extensions argument picks full or bare for a certificate. container refers to member1 and
// member2, which gives a SEQUENCE of two SEQUENCEs, each an OID and an octet string. The CN under
// dn does not reach the certificates, as -subj replaces the name.
const char kConfig[] =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = unused\n"
    "[full]\n"
    "certificatePolicies = 1.2.3.4, 1.2.3.5\n"
    "issuerAltName = ASN1:PRINTABLESTRING:Kit Issuer\n"
    "1.2.156.112570.12.101 = ASN1:PRINTABLESTRING:GJJ:0042\n"
    "1.3.6.1.4.1.55555.1 = ASN1:UTF8String:plain\n"
    "1.2.156.1.8888 = ASN1:SEQUENCE:container\n"
    "[bare]\n"
    "[container]\n"
    "m1 = SEQUENCE:member1\n"
    "m2 = SEQUENCE:member2\n"
    "[member1]\n"
    "id = OID:1.2.156.1.8888.1\n"
    "value = OCTETSTRING:member one\n"
    "[member2]\n"
    "id = OID:1.2.156.1.8888.2\n"
    "value = OCTETSTRING:member two\n";

const char kSubject[] =
    "/C=CN/ST=Beijing/L=Haidian/O=Kit Org/OU=Kit Unit/CN=First/CN=Second/mail=kit@example.org";

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

Bytes l_sign(EVP_PKEY* key, const EVP_MD* md, bool sm2, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key);
    if (sm2) {
        // The ID enters the digest ahead of the data, so it must be set before signing starts.
        // pctx belongs to ctx and is not freed here.
        EVP_PKEY_CTX_set1_id(pctx, kSm2Id, 16);
    }
    // The first call, without a buffer, gives the largest possible size and the second the real
    // one. An SM2 signature is DER and may come out shorter, so the final resize cuts off the
    // unused tail.
    size_t length = 0;
    EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size());
    Bytes signature(length);
    EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size());
    signature.resize(length);
    return signature;
}

}  // namespace

int Openssl(const std::string& args, std::string* output) {
    return KitTest::RunOpenssl(args, output);
}

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string TextOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Pkey NewRsaKey(unsigned bits) {
    return KitTest::RsaKey(bits);
}

Pkey NewSm2Key() {
    return KitTest::Sm2Key();
}

Bytes RsaSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data) {
    return l_sign(key, md, false, data);
}

Bytes Sm2Sign(EVP_PKEY* key, const Bytes& data) {
    return l_sign(key, EVP_sm3(), true, data);
}

Cert ParseCert(const Bytes& der) {
    const unsigned char* p = der.data();
    return Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Bytes IssueCert(EVP_PKEY* subjectKey, EVP_PKEY* issuerKey, const std::string& cn) {
    KitTest::CertSpec spec = KitTest::PlainSpec(cn, 0x1234, 3600);
    // No issuer certificate is passed to Issue, so the issuer's name is given as text.
    spec.issuerName = "CN=Kit Test CA";
    return CertDer(KitTest::Issue(spec, subjectKey, nullptr, issuerKey).get());
}

Pkey RequestKey(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    // The key returned holds its own reference and outlives the request freed below; bytes that do
    // not parse give an empty Pkey.
    Pkey key(req != nullptr ? X509_REQ_get_pubkey(req) : nullptr);
    X509_REQ_free(req);
    return key;
}

bool RequestVerifies(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    if (req == nullptr) {
        return false;
    }
    // A borrowed key, valid only while req lives, so the result is worked out before req is freed.
    EVP_PKEY* key = X509_REQ_get0_pubkey(req);
    if (key != nullptr && EVP_PKEY_is_a(key, "SM2")) {
        ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2Id), 16);
        // set0 takes over id, so it is not freed here.
        X509_REQ_set0_distinguishing_id(req, id);
    }
    const bool ok = key != nullptr && X509_REQ_verify(req, key) == 1;
    X509_REQ_free(req);
    return ok;
}

bool OpensslRequestVerifies(const Bytes& der) {
    KitTest::CKitScratch scratch;
    const std::string path = scratch.Path("req.der");
    KitTest::WriteFile(path, TextOf(der));
    std::string output;
    const Pkey key = RequestKey(der);
    const bool sm2 = key && EVP_PKEY_is_a(key.get(), "SM2");
    const int rc = Openssl("req -verify -noout -inform DER -in " + path +
                               (sm2 ? std::string(" -vfyopt distid:") + kSm2Id : ""),
                           &output);
    // Both signs are required: an exit code of 0 without the tool's "verify OK" does not count.
    return rc == 0 && output.find("verify OK") != std::string::npos;
}

CPkiCerts::CPkiCerts() {
    KitTest::WriteFile(scratch_.Path("certs.cnf"), kConfig);
    // An SM2 key must be of OpenSSL's SM2 type for the distinguishing ID: made apart.
    std::string output;
    const std::string sm2Key = scratch_.Path("sm2.key");
    if (Openssl("genpkey -algorithm SM2 -out " + sm2Key, &output) != 0) {
        error_ = output;
        return;
    }
    // The chain of && stops at the first failure, so later certificates are not tried and ready_
    // is true only when all three were made.
    ready_ = Make("-newkey rsa:2048 -nodes -keyout " + scratch_.Path("rsa.key"), "-sha256", "rsa",
                  "full", &rsa_) &&
             Make("-key " + sm2Key, std::string("-sm3 -sigopt distid:") + kSm2Id, "sm2", "full",
                  &sm2_) &&
             Make("-newkey rsa:1024 -nodes -keyout " + scratch_.Path("bare.key"), "-sha1", "bare",
                  "bare", &bare_);
}

bool CPkiCerts::Make(const std::string& keyArgs, const std::string& digest, const std::string& name,
                     const std::string& extensions, Bytes* der) {
    std::string output;
    const std::string cert = scratch_.Path(name + ".der");
    // The arguments are passed as a list because kSubject contains blanks, as in O=Kit Org, and
    // has to arrive as one word; only keyArgs and digest are split into words.
    std::vector<std::string> argv = {"openssl",
                                     "req",
                                     "-x509",
                                     "-days",
                                     "30",
                                     "-config",
                                     scratch_.Path("certs.cnf"),
                                     "-extensions",
                                     extensions,
                                     "-subj",
                                     kSubject,
                                     "-set_serial",
                                     "0x0A1B2C3D4E",
                                     "-outform",
                                     "DER",
                                     "-out",
                                     cert};
    for (const std::string& word : KitTest::SplitWords(keyArgs + " " + digest)) {
        argv.push_back(word);
    }
    if (KvDeliver::RunTool(argv, {}, kToolSeconds, &output) != 0) {
        error_ = name + ": " + output;
        return false;
    }
    const std::string bytes = KitTest::ReadFile(cert);
    der->assign(bytes.begin(), bytes.end());
    return !der->empty();
}

}  // namespace PkiTest

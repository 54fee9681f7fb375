/*
 * Builds the token, CA, CRL and certificates that the signing tests share, and checks signatures
 * against them. Pki() runs Prepare once, which issues the CA first, then generates a key pair for
 * each signing area, certifies the public key and stores the certificate beside it.
 * IssueCertificate signs with g_caCert and the CA key in the shared PkiToken, so both must be set
 * before its first call, which comes from inside Prepare. Sm2DerVerifies and CmsVerifies reach the
 * keys and paths through Pki() too, so calling either can trigger the preparation.
 */
#include "KitPkiToken.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <memory>

#include "KitTestCa.h"
#include "KitTsa.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/store/vlto_gm_skf_store.h"

namespace KitTest {

namespace {

Cert g_caCert;

Bytes GenKey(CTokenContext& c, uint32_t bits) {
    Bytes key(1024);
    uint32_t length = static_cast<uint32_t>(key.size());
    EXPECT_EQ(GM_SKF_CTX_GenKeyPair(c.ctx, 2, bits, key.data(), &length), 0);
    key.resize(length);
    return key;
}

// A certificate valid from a minute ago for a day.
CertSpec DaySpec(const std::string& name, long serial) {
    CertSpec spec;
    spec.name = name;
    spec.serial = serial;
    spec.notBeforeDays = 0;
    spec.notBeforeSeconds = -60;
    spec.notAfterDays = 1;
    return spec;
}

// A signed-data PKCS#7 with no signer, used purely as a certificate container.
// PKCS7_add_certificate takes its own reference, so the caller still owns cert.
Bytes Bundle(X509* cert) {
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    PKCS7_add_certificate(p7, cert);
    unsigned char* der = nullptr;
    const int n = i2d_PKCS7(p7, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    PKCS7_free(p7);
    return out;
}

// Returns void because the ASSERT_ macros need it; a fatal failure leaves the later fields of pki
// unset.
void Prepare(PkiToken* pki) {
    static CKitScratch scratch;
    pki->dir = scratch.Dir();
    pki->keySN = TokenKeySn();
    pki->caKey = P256Key();
    CertSpec caSpec = DaySpec("kit pki test CA", 1);
    caSpec.ca = true;
    g_caCert = Issue(caSpec, pki->caKey.get(), nullptr, pki->caKey.get());
    pki->caFile = pki->dir + "/ca.pem";
    FILE* f = fopen(pki->caFile.c_str(), "w");
    PEM_write_X509(f, g_caCert.get());
    fclose(f);
    pki->crl = CrlDer(IssueCrl(g_caCert.get(), pki->caKey.get(), {}, 0, 1).get());
    pki->chain = Bundle(g_caCert.get());
    // Static, so it goes on serving after Prepare returns: the SM2 certificate carries this URL
    // and the commands fetch the CRL later.
    static CKitLoopbackServer crlServer(KitReplyScript{
        {HttpReply(200, std::string(pki->crl.begin(), pki->crl.end()))}, false, false, nullptr});
    const std::string crlUrl = "http://127.0.0.1:" + std::to_string(crlServer.Port()) + "/ca.crl";

    CTokenContext c;
    ASSERT_NO_FATAL_FAILURE(c.Fresh());
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_RSA_SIGN));
    pki->rsaKey = PublicKeyFromSpki(GenKey(c, 1024));
    ASSERT_TRUE(pki->rsaKey);
    pki->rsaCert = IssueCertificate(pki->rsaKey.get(), "kit rsa signer", "");
    ASSERT_EQ(GM_SKF_CTX_SetCertificate(c.ctx, 2, pki->rsaCert.data(),
                                        static_cast<uint32_t>(pki->rsaCert.size())),
              0);
    c.Close();
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_SIGN));
    pki->sm2Key = Sm2PublicKey(GenKey(c, 256));
    ASSERT_TRUE(pki->sm2Key);
    pki->sm2Cert = IssueCertificate(pki->sm2Key.get(), "kit sm2 signer", crlUrl);
    ASSERT_EQ(GM_SKF_CTX_SetCertificate(c.ctx, 2, pki->sm2Cert.data(),
                                        static_cast<uint32_t>(pki->sm2Cert.size())),
              0);
    c.Close();
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SM2_CERT_CHAIN));
    ASSERT_EQ(GM_SKF_CTX_SetFileIntoCryptoDevice(c.ctx, "CertChain", pki->chain.data(),
                                                 static_cast<uint32_t>(pki->chain.size())),
              0);
    c.Close();
}

}  // namespace

PkiToken& Pki() {
    static PkiToken pki;
    static bool prepared = false;
    if (!prepared) {
        // Set before Prepare runs, because Prepare calls IssueCertificate, which calls Pki()
        // again. That inner call has to get the half-filled object back instead of starting a
        // second preparation. A failed preparation is not repeated either.
        prepared = true;
        Prepare(&pki);
    }
    return pki;
}

uint32_t Len(const Bytes& bytes) {
    return static_cast<uint32_t>(bytes.size());
}

bool Sm2DerVerifies(const Bytes& der, const Bytes& data) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    if (sig == nullptr) {
        return false;
    }
    // DER integers drop leading zeros, while r and s are wanted here at fixed offsets. Padding
    // gives 32 bytes each, so a 31-byte r gets one zero byte in front and s still starts at offset
    // 32.
    Bytes rs(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return Sm2Verifies(Pki().sm2Key.get(), data, rs);
}

Bytes ReadBytes(const std::string& path) {
    return BytesOf(ReadFile(path));
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
    return WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes IssueCertificate(EVP_PKEY* subjectKey, const std::string& name, const std::string& crlUrl) {
    // The first certificate gets serial 101, clear of the CA's own serial 1.
    static long serial = 100;
    CertSpec spec = DaySpec(name, ++serial);
    spec.profile = false;
    spec.crlUrl = crlUrl;
    return CertDer(Issue(spec, subjectKey, g_caCert.get(), Pki().caKey.get()).get());
}

bool CmsVerifies(const Bytes& signedData, const Bytes* detached, Bytes* content) {
    // Numbered names (cms1, cms2, ...) keep a failed call from reading the .out file of an earlier
    // one.
    static int n = 0;
    const std::string base = Pki().dir + "/cms" + std::to_string(++n);
    WriteBytes(base + ".p7", signedData);
    // -binary stops openssl from converting line ends, which would change the digest; -purpose any
    // accepts a signer certificate without an e-mail purpose.
    std::string args = "cms -verify -inform DER -in " + base + ".p7 -CAfile " + Pki().caFile +
                       " -purpose any -binary -out " + base + ".out";
    if (detached != nullptr) {
        WriteBytes(base + ".data", *detached);
        args += " -content " + base + ".data";
    }
    std::string output;
    const bool ok = Openssl(args, &output);
    if (!ok) {
        ADD_FAILURE() << output;
    }
    if (content != nullptr) {
        *content = ReadBytes(base + ".out");
    }
    return ok;
}

}  // namespace KitTest

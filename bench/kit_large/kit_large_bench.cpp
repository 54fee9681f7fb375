// The kit's signatures and envelope opening over large content (1 MiB and 64 MiB) with the
// token's keys, on the virtual token (tests/sim) without its timing model, next to OpenSSL with
// software keys of the same sizes, in real time (the token computes in the simulator's process).
// Target: ratio ours / openssl of at least 1.0 at 64 MiB, the kit taking no more memory beyond
// the caller's buffers than a few MiB ("extra_MiB": the peak resident set of one operation above
// the process's before it; OpenSSL's includes the output it allocates).
//
// "p7-attached": DRAV_C_DoRsaSignToPKCS7 (SHA-256, content attached, no signed attributes)
//   against CMS_sign of the same form (CMS_NOATTR, attached), DER written out into memory
//   ("openssl"), or streamed into a BIO that keeps nothing ("openssl-stream", the least OpenSSL
//   can take: no output is kept at all).
// "p7-attributes": DRAV_C_DoRsaSignToPKCS7Attr (SHA-256, detached, contentType, signingTime and
//   messageDigest) against CMS_sign detached with its signed attributes, both ways.
// "sm2-attached": DRAV_C_DoSm2SignToPKCS7_501 (SM3, content attached). OpenSSL's CMS does not
//   sign with SM2 keys, so the peer is the part no producer avoids: OpenSSL's SM2 signature of
//   the content (SM3 over Z and the content, once), without a structure around it.
// "envelope-open": DRAV_C_DecodeEnveloper of the kit's PKCS#7 envelope for the token's RSA key
//   against CMS_decrypt of OpenSSL's envelope of the same content (SM4-ECB) with the key loaded.
//
// Every operation of ours opens the key's area, verifies the PIN and closes the area again: the
// token's own part costs about the same for any size.
//
// The program loads the libusb stand-in itself (it runs itself again with LD_LIBRARY_PATH).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <cstdio>
#include <string>

#include "../support/KvBenchMain.h"
#include "../support/KvBenchPki.h"
#include "../support/KvBenchRows.h"
#include "../support/KvPeakMemory.h"
#include "../support/KvRatioReporter.h"
#include "KitVirtualToken.h"
#include "api/drav_c_api.h"
#include "cfg/drav_c_config.h"
#include "device/drav_usage.h"
#include "device/vlto_gm_skf.h"
#include "envelope/api/drav_c_envelope.h"
#include "pki/gmsigned/drav_sm2_producers.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/sign/drav_pkcs7_sign.h"
#include "pki/sign/drav_c_sign.h"
#include "token/auth/vlto_gm_skf_auth.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/store/vlto_gm_skf_store.h"

namespace {

using KvBench::Bytes;

constexpr const char* kPort = "1-2";
constexpr const char* kAdminPin = "12345678";
constexpr const char* kUserPin = "11223344";
// The virtual token's device key, a setting of the simulator.
constexpr unsigned char kDeviceKey[] = "1234567812345678";
constexpr uint32_t kSha256 = 4;
constexpr uint32_t kSm3 = 1;

// The token's signing keys with certificates of a CA of the benchmark, OpenSSL's keys of the
// same sizes with theirs, and a handle on the token.
struct Bench {
    KvBench::Pkey caKey = KvBench::RsaKey();
    KvBench::Cert ca = KvBench::IssueCert("Bench CA", caKey.get(), nullptr, caKey.get(), true, 1);
    Bytes rsaCert, sm2Cert;  // the token's keys' certificates, DER
    KvBench::Pkey rsaKey = KvBench::RsaKey();
    KvBench::Cert rsaSoftCert =
        KvBench::IssueCert("Bench Soft RSA", rsaKey.get(), ca.get(), caKey.get(), false, 2);
    KvBench::Pkey sm2Key = KvBench::Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    DRAV_HANDLE handle = nullptr;
};

Bench* g_bench = nullptr;

// The first token's keySN from the kit's listing ("keySN":"VT_<serial>").
std::string KeySn() {
    std::string list(65536, '\0');
    uint32_t length = static_cast<uint32_t>(list.size());
    if (DRAV_C_ListPluginDevice(list.data(), &length) != 0) {
        return "";
    }
    const std::string field = "\"keySN\":\"";
    const size_t at = list.find(field);
    return at == std::string::npos
               ? ""
               : list.substr(at + field.size(),
                             list.find('"', at + field.size()) - (at + field.size()));
}

// A certificate of the benchmark's CA for a key the token generated in the open area.
Bytes CertifyTokenKey(GM_SKF_CTX* ctx, uint32_t bits, const char* name, long serial) {
    Bytes pub(1024);
    uint32_t length = static_cast<uint32_t>(pub.size());
    if (GM_SKF_CTX_GenKeyPair(ctx, 2, bits, pub.data(), &length) != 0) {
        return {};
    }
    KvBench::Pkey key;
    if (bits == 256) {  // the 65-byte SM2 point
        EVP_PKEY* sm2 = nullptr;
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string("group", const_cast<char*>("SM2"), 0),
            OSSL_PARAM_construct_octet_string("pub", pub.data(), length), OSSL_PARAM_END};
        EVP_PKEY_fromdata_init(pctx);
        EVP_PKEY_fromdata(pctx, &sm2, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(pctx);
        key.reset(sm2);
    } else {  // a SubjectPublicKeyInfo
        const unsigned char* p = pub.data();
        key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(length)));
    }
    const KvBench::Cert cert = key ? KvBench::IssueCert(name, key.get(), g_bench->ca.get(),
                                                        g_bench->caKey.get(), false, serial)
                                   : nullptr;
    Bytes der = cert ? KvBench::Der(i2d_X509, cert.get()) : Bytes();
    if (der.empty() ||
        GM_SKF_CTX_SetCertificate(ctx, 2, der.data(), static_cast<uint32_t>(der.size())) != 0) {
        return {};
    }
    return der;
}

// The kit's RSA and SM2 areas made anew with the benchmark's PINs, a signing key in each.
bool PrepareToken(const std::string& keySN) {
    GM_SKF_CTX* ctx = nullptr;
    bool ok = GM_SKF_CTX_Initialize(&ctx, 0, keySN.c_str(), 0) == 0;
    for (uint32_t usage : {DRAV_USAGE_RSA_AREA_INIT, DRAV_USAGE_SM2_SIGN}) {
        ok = ok && GM_SKF_CTX_DoDeviceAuth(ctx, kDeviceKey, 16) == 0 &&
             GM_SKF_CTX_NewSession(ctx, usage, kAdminPin, 10, kUserPin, 10) == 0;
        GM_SKF_CTX_CloseSession(ctx);
    }
    const struct {
        uint32_t usage;
        uint32_t bits;
        Bytes* cert;
    } keys[] = {{DRAV_USAGE_RSA_SIGN, 2048, &g_bench->rsaCert},
                {DRAV_USAGE_SM2_SIGN, 256, &g_bench->sm2Cert}};
    for (const auto& k : keys) {
        ok = ok && GM_SKF_CTX_OpenSession(ctx, k.usage) == 0 &&
             GM_SKF_CTX_VerifyPin(ctx, kUserPin, 8) == 0;
        *k.cert = ok ? CertifyTokenKey(ctx, k.bits, "Bench Token Key", 3 + k.bits) : Bytes();
        ok = ok && !k.cert->empty();
        GM_SKF_CTX_CloseSession(ctx);
    }
    GM_SKF_CTX_Finalize(ctx);
    return ok && DRAV_C_Initialize(&g_bench->handle, 0, keySN.c_str(), 0) == 0;
}

Bytes Content(benchmark::State& state) {
    return Bytes(static_cast<size_t>(state.range(0)), 0x5A);
}

// The caller's buffer for a structure around content.
Bytes Output(const Bytes& content) {
    return Bytes(content.size() + 16384);
}

// The token's PKCS#7: attached without signed attributes, or detached with them.
template <bool kAttributes>
void Pkcs7Ours(benchmark::State& state) {
    const Bytes content = Content(state);
    const Bytes& cert = g_bench->rsaCert;
    Bytes out = Output(content);
    const auto sign = kAttributes ? DRAV_C_DoRsaSignToPKCS7Attr : DRAV_C_DoRsaSignToPKCS7;
    KvTimeWithPeakMemory(
        state,
        [&] {
            uint32_t length = static_cast<uint32_t>(out.size());
            return sign(g_bench->handle, kUserPin, content.data(),
                        static_cast<uint32_t>(content.size()), cert.data(),
                        static_cast<uint32_t>(cert.size()), out.data(), &length, kSha256,
                        kAttributes ? 0 : 1) == 0;
        },
        "the kit's PKCS#7 failed");
}

// CMS_sign with OpenSSL's RSA key in the form given, DER written out into memory, or streamed
// (CMS_STREAM: the content read as the DER is written) into a BIO that keeps nothing.
template <unsigned kFlags, bool kStream>
void Pkcs7OpenSsl(benchmark::State& state) {
    const Bytes content = Content(state);
    constexpr unsigned kForm = kFlags | CMS_BINARY | CMS_NOSMIMECAP | (kStream ? CMS_STREAM : 0);
    KvTimeWithPeakMemory(
        state,
        [&] {
            BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
            CMS_ContentInfo* cms =
                CMS_sign(g_bench->rsaSoftCert.get(), g_bench->rsaKey.get(), nullptr, data, kForm);
            bool ok = cms != nullptr;
            if (ok && kStream) {
                BIO* sink = BIO_new(BIO_s_null());
                ok = i2d_CMS_bio_stream(sink, cms, data, static_cast<int>(kForm)) == 1;
                BIO_free(sink);
            } else if (ok) {
                ok = !KvBench::Der(i2d_CMS_ContentInfo, cms).empty();
            }
            CMS_ContentInfo_free(cms);
            BIO_free(data);
            return ok;
        },
        "CMS_sign failed");
}

void Sm2AttachedOurs(benchmark::State& state) {
    const Bytes content = Content(state);
    const Bytes& cert = g_bench->sm2Cert;
    Bytes out = Output(content);
    KvTimeWithPeakMemory(
        state,
        [&] {
            uint32_t length = static_cast<uint32_t>(out.size());
            return DRAV_C_DoSm2SignToPKCS7_501(
                       g_bench->handle, kUserPin, cert.data(), static_cast<uint32_t>(cert.size()),
                       nullptr, 0, nullptr, 0, kSm3, 1, content.data(),
                       static_cast<uint32_t>(content.size()), out.data(), &length) == 0;
        },
        "the kit's SM2 signed data failed");
}

void Sm2SignatureOpenSsl(benchmark::State& state) {
    const Bytes content = Content(state);
    Bytes sig(128);
    KvTimeWithPeakMemory(
        state,
        [&] {
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            size_t length = sig.size();
            const bool ok =
                EVP_DigestSignInit_ex(md, nullptr, "SM3", nullptr, nullptr, g_bench->sm2Key.get(),
                                      nullptr) == 1 &&
                EVP_DigestSign(md, sig.data(), &length, content.data(), content.size()) == 1;
            EVP_MD_CTX_free(md);
            return ok;
        },
        "OpenSSL's SM2 signature failed");
}

// The kit's envelope of content for the token's RSA key.
Bytes KitEnvelope(const Bytes& content) {
    Bytes envelope(content.size() + 2048);
    uint32_t length = static_cast<uint32_t>(envelope.size());
    const Bytes& cert = g_bench->rsaCert;
    const bool ok = DRAV_C_EncodeEnveloperWithCert(
                        cert.data(), static_cast<uint32_t>(cert.size()), 0, content.data(),
                        static_cast<uint32_t>(content.size()), envelope.data(), &length) == 0;
    envelope.resize(ok ? length : 0);
    return envelope;
}

void EnvelopeOpenOurs(benchmark::State& state) {
    const Bytes content = Content(state);
    const Bytes envelope = KitEnvelope(content);
    Bytes out(content.size());
    KvTimeWithPeakMemory(
        state,
        [&] {
            uint32_t length = static_cast<uint32_t>(out.size());
            return DRAV_C_DecodeEnveloper(g_bench->handle, kUserPin, envelope.data(),
                                          static_cast<uint32_t>(envelope.size()), 1, out.data(),
                                          &length) == 0 &&
                   length == content.size();
        },
        "the kit's opening failed");
}

void EnvelopeOpenOpenSsl(benchmark::State& state) {
    const Bytes content = Content(state);
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, g_bench->rsaSoftCert.get());
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* made = CMS_encrypt(recipients, data, EVP_sm4_ecb(), CMS_BINARY);
    const Bytes envelope = made != nullptr ? KvBench::Der(i2d_CMS_ContentInfo, made) : Bytes();
    CMS_ContentInfo_free(made);
    BIO_free(data);
    sk_X509_free(recipients);
    KvTimeWithPeakMemory(
        state,
        [&] {
            const unsigned char* p = envelope.data();
            CMS_ContentInfo* cms =
                d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(envelope.size()));
            BIO* out = BIO_new(BIO_s_mem());
            const bool ok = cms != nullptr &&
                            CMS_decrypt(cms, g_bench->rsaKey.get(), g_bench->rsaSoftCert.get(),
                                        nullptr, out, CMS_BINARY) == 1 &&
                            BIO_ctrl_pending(out) == content.size();
            BIO_free(out);
            CMS_ContentInfo_free(cms);
            return ok;
        },
        "CMS_decrypt failed");
}

}  // namespace

int main(int argc, char** argv) {
    KvSim::ReExecWithStandIn(argv);
    KvPeakMemoryMappedBlocks();
    KitTest::CKitVirtualToken token;
    Bench bench;
    g_bench = &bench;
    if (!token.Start() || !token.Plug(kPort) ||
        DRAV_C_SetConfigInfo(KitTest::ConfigArray({KitTest::TokenRecord()}).c_str()) != 0 ||
        !PrepareToken(KeySn())) {
        std::fprintf(stderr, "bench_kit_large: the virtual token could not be set up\n");
        return 1;
    }
    KvRegisterRows(
        {
            {"p7-attached/ours", Pkcs7Ours<false>, true, true},
            {"p7-attached/openssl", Pkcs7OpenSsl<CMS_NOATTR, false>, true, true},
            {"p7-attached/openssl-stream", Pkcs7OpenSsl<CMS_NOATTR, true>, true, true},
            {"p7-attributes/ours", Pkcs7Ours<true>, true, true},
            {"p7-attributes/openssl", Pkcs7OpenSsl<CMS_DETACHED, false>, true, true},
            {"p7-attributes/openssl-stream", Pkcs7OpenSsl<CMS_DETACHED, true>, true, true},
            {"sm2-attached/ours", Sm2AttachedOurs, true, true},
            {"sm2-attached/openssl", Sm2SignatureOpenSsl, true, true},
            {"envelope-open/ours", EnvelopeOpenOurs, true, true},
            {"envelope-open/openssl", EnvelopeOpenOpenSsl, true, true},
        },
        {1 << 20, 64 << 20});
    KvRatioReporter reporter({"openssl", "openssl-stream"}, "items_per_second", "ops/s", 1.0);
    KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
    DRAV_C_Finalize(bench.handle);
    return 0;
}

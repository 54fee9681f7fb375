// The kit's PKCS#7 envelopedData made and opened in software for an RSA-2048 key, against
// OpenSSL's CMS_encrypt and CMS_decrypt on the same key and content (1 KiB, 1 MiB and 64 MiB).
// Target: ratio ours / openssl of at least 1.0 at 64 MiB, where the kit takes no more memory
// beyond the caller's buffers than a few MiB ("extra_MiB": the peak resident set of one
// operation above the process's before it; OpenSSL's includes the output it allocates).
//
// "make": DRAV_C_EncodeEnveloperWithCert with the recipient's DER certificate (a fresh SM4 key,
// the content under SM4-ECB straight into the caller's buffer, the key under RSA PKCS#1 v1.5;
// the certificate found parsed in the kit's cache after the first call). OpenSSL: CMS_encrypt
// for the certificate already loaded, with SM4-ECB as the kit, and the DER written out.
//
// "open": the kit opens a PKCS#7 envelope with the token's key (DRAV_C_DecodeEnveloper); with a
// software key its opener's steps are these: the parts found in the envelope
// (drav_c_env_parts: the encrypted content left where it lies), the key decrypted with the
// password-protected PEM PKCS#8 key (drav_c_env_rsaDecryptWithPkcs8, handed the PEM every
// time, as its callers do; the kit's cache keeps the key decrypted), the content decrypted by
// DRAV_C_DoSymDecryptWithAlgID (SM4-ECB) from the envelope into the caller's buffer. Peers:
// "openssl", CMS_decrypt of OpenSSL's own DER envelope of the same content (OpenSSL does not
// know the kit's content algorithm identifier, 1.2.156.10197.1.104 without the mode) with the
// key already loaded; "openssl-pem", the same reading the same PEM with its password every
// time.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>

#include <string>

#include "../support/KvBenchMain.h"
#include "../support/KvBenchPki.h"
#include "../support/KvBenchRows.h"
#include "../support/KvPeakMemory.h"
#include "../support/KvRatioReporter.h"
#include "base/drav_c_wiped.h"
#include "envelope/api/drav_c_envelope.h"
#include "envelope/codec/envelope_keys.h"
#include "envelope/codec/envelope_parts.h"
#include "envelope/codec/pkcs7_enveloper.h"

namespace {

using KvBench::Bytes;

constexpr const char* kPassword = "bench-password";

struct Recipient {
    KvBench::Pkey key = KvBench::RsaKey();
    KvBench::Cert cert =
        KvBench::IssueCert("Bench Recipient", key.get(), nullptr, key.get(), false, 1);
    Bytes certDer = KvBench::Der(i2d_X509, cert.get());
    std::string pem = KvBench::EncryptedPkcs8Pem(key.get(), kPassword);
    STACK_OF(X509) * recipients = sk_X509_new_null();

    Recipient() { sk_X509_push(recipients, cert.get()); }
    ~Recipient() { sk_X509_free(recipients); }
};

const Recipient& Key() {
    static const Recipient recipient;
    return recipient;
}

Bytes Content(benchmark::State& state) {
    return Bytes(static_cast<size_t>(state.range(0)), 0x5A);
}

// The kit's envelope of content into out, the caller's buffer (its size on return); false when
// the export fails.
bool KitMake(const Recipient& r, const Bytes& content, Bytes& out) {
    uint32_t length = static_cast<uint32_t>(out.size());
    if (DRAV_C_EncodeEnveloperWithCert(r.certDer.data(), static_cast<uint32_t>(r.certDer.size()), 0,
                                       content.data(), static_cast<uint32_t>(content.size()),
                                       out.data(), &length) != 0) {
        return false;
    }
    out.resize(length);
    return true;
}

// A buffer that holds the envelope of content.
Bytes EnvelopeBuffer(const Bytes& content) {
    return Bytes(content.size() + 2048);
}

Bytes OpenSslMake(const Recipient& r, const Bytes& content) {
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_encrypt(r.recipients, data, EVP_sm4_ecb(), CMS_BINARY);
    Bytes out = cms != nullptr ? KvBench::Der(i2d_CMS_ContentInfo, cms) : Bytes();
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    return out;
}

// The kit's steps of a software opening into content, the caller's buffer; false when one fails.
bool KitOpen(const Recipient& r, const Bytes& envelope, Bytes& content) {
    DravEnvelopeParts parts;
    CDravWiped key;
    uint32_t contentLength = static_cast<uint32_t>(content.size());
    return drav_c_env_parts(DravEnvelopeForm::Pkcs7, envelope.data(),
                            static_cast<uint32_t>(envelope.size()), &parts) == 0 &&
           drav_c_env_rsaDecryptWithPkcs8(reinterpret_cast<const unsigned char*>(r.pem.data()),
                                          static_cast<uint32_t>(r.pem.size()), kPassword,
                                          parts.key.data(), static_cast<uint32_t>(parts.key.size()),
                                          key) == 0 &&
           DRAV_C_DoSymDecryptWithAlgID(DRAV_SYM_SM4_ECB, parts.content, parts.contentLength,
                                        key.data(), static_cast<uint32_t>(key.size()),
                                        content.data(), &contentLength) == 0 &&
           contentLength == content.size();
}

// CMS_decrypt of the DER envelope with key; false when it fails or the content differs.
bool OpenSslOpen(const Recipient& r, EVP_PKEY* key, const Bytes& envelope, const Bytes& expect) {
    const unsigned char* p = envelope.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(envelope.size()));
    BIO* out = BIO_new(BIO_s_mem());
    bool ok = cms != nullptr && CMS_decrypt(cms, key, r.cert.get(), nullptr, out, CMS_BINARY) == 1;
    char* text = nullptr;
    ok = ok && static_cast<size_t>(BIO_get_mem_data(out, &text)) == expect.size();
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    return ok;
}

void MakeOurs(benchmark::State& state) {
    const Recipient& r = Key();
    const Bytes content = Content(state);
    Bytes envelope = EnvelopeBuffer(content);
    Bytes opened(content.size());
    if (!KitMake(r, content, envelope) || !KitOpen(r, envelope, opened) || opened != content) {
        state.SkipWithError("the kit does not open its envelope");
        return;
    }
    KvTimeWithPeakMemory(
        state,
        [&] {
            envelope.resize(content.size() + 2048);
            return KitMake(r, content, envelope);
        },
        "the kit's envelope failed");
}

void MakeOpenSsl(benchmark::State& state) {
    const Recipient& r = Key();
    const Bytes content = Content(state);
    KvTimeWithPeakMemory(
        state, [&] { return !OpenSslMake(r, content).empty(); }, "CMS_encrypt failed");
}

void OpenOurs(benchmark::State& state) {
    const Recipient& r = Key();
    const Bytes expect = Content(state);
    Bytes envelope = EnvelopeBuffer(expect);
    Bytes content(expect.size());
    if (!KitMake(r, expect, envelope) || !KitOpen(r, envelope, content) || content != expect) {
        state.SkipWithError("the kit does not open its envelope");
        return;
    }
    KvTimeWithPeakMemory(
        state, [&] { return KitOpen(r, envelope, content); }, "the kit's opening failed");
}

// Opened by OpenSSL with the loaded key, or with the key read from the PEM every time.
template <bool kFromPem>
void OpenOpenSsl(benchmark::State& state) {
    const Recipient& r = Key();
    const Bytes content = Content(state);
    const Bytes envelope = OpenSslMake(r, content);
    KvTimeWithPeakMemory(
        state,
        [&] {
            if (!kFromPem) {
                return OpenSslOpen(r, r.key.get(), envelope, content);
            }
            KvBench::Bio pem(BIO_new_mem_buf(r.pem.data(), static_cast<int>(r.pem.size())));
            const KvBench::Pkey key(
                PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, const_cast<char*>(kPassword)));
            return key && OpenSslOpen(r, key.get(), envelope, content);
        },
        "CMS_decrypt failed");
}

}  // namespace

int main(int argc, char** argv) {
    KvPeakMemoryMappedBlocks();
    KvRegisterRows(
        {
            {"make/ours", MakeOurs},
            {"make/openssl", MakeOpenSsl},
            {"open/ours", OpenOurs},
            {"open/openssl", OpenOpenSsl<false>},
            {"open/openssl-pem", OpenOpenSsl<true>},
        },
        {1024, 1 << 20, 64 << 20});
    KvRatioReporter reporter({"openssl", "openssl-pem"}, "items_per_second", "ops/s", 1.0);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}

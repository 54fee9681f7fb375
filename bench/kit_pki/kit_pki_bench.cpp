// The kit's PKCS#7 signature with a software key and its chain check, against OpenSSL on the
// same key, content and chain. Targets: ours / openssl at least 1.0 for signatures over 64 MiB, at
// least 0.95 for the chain check at every depth.
//
// "sign": a detached signedData with the signed attributes contentType, signingTime and
// messageDigest (SHA-256) over 1 KiB, 1 MiB and 64 MiB. The kit signs PKCS#7 only through the
// token, so ours is the host-signature path its exports allow: the content's digest, the attributes
// (DRAV_C_ExportRsaPKCS7Attr), their DigestInfo and RSA-2048 signature by the software key (from
// its DER private key, as that key is held) and the signedData around them
// (DRAV_C_CombinPKCS7WithAttr). OpenSSL: CMS_sign, detached, without SMIMECapabilities, written
// out as DER, with the key and certificate already loaded ("openssl") or decoded from the same
// DER every time ("openssl-der").
//
// "chain": DRAV_C_VerifyCertWithCertChain (chain only) of an end-entity certificate at depth 1
// (under the root), 2 (under a CA under the root) or 3 against a bundle of the two CAs and the
// root, as DER; OpenSSL: X509_verify_cert of the same certificate with the root in a store built
// once and the CAs given as untrusted ("openssl"), or from the same DER every time, every
// bundle certificate trusted as the kit trusts them ("openssl-der"). Target: at least 0.95
// against "openssl" at every depth.
//
// "chain-crl": the same check in CRL mode (DRAV_CHECK_CRL) of an end-entity certificate whose
// CRL distribution point is a loopback server that answers once: the kit downloads the CA's CRL
// at the first check and keeps it, so every measured check uses the kept CRL (one that downloaded
// again would fail). OpenSSL: X509_verify_cert with X509_V_FLAG_CRL_CHECK, the CRL in the store
// built once ("openssl").
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/cms.h>
#include <openssl/pkcs7.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "../support/KvBenchMain.h"
#include "../support/KvBenchPki.h"
#include "../support/KvBenchRows.h"
#include "../support/KvRatioReporter.h"
#include "digest/drav_c_digest.h"
#include "pki/revocation/drav_c_verify_cert.h"
#include "pki/sign/drav_c_sign.h"
#include "softkey/drav_c_fkey.h"

namespace {

using KvBench::Bytes;

constexpr uint32_t kSha256Signature = 0x00010004;  // RSA with SHA-256, GM/T 0006

// Answers one HTTP request on 127.0.0.1 with a body, then no more.
class COneReplyServer {
public:
    COneReplyServer() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(listen_, 1) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~COneReplyServer() {
        shutdown(listen_, SHUT_RDWR);  // wakes an accept that never got its request
        if (thread_.joinable()) {
            thread_.join();
        }
        close(listen_);
    }
    COneReplyServer(const COneReplyServer&) = delete;
    COneReplyServer& operator=(const COneReplyServer&) = delete;

    std::string Url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void Serve(const Bytes& body) {
        thread_ = std::thread([this, body] {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            std::string request;
            char piece[512];
            ssize_t n = 0;
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = read(fd, piece, sizeof piece)) > 0) {
                request.append(piece, static_cast<size_t>(n));
            }
            std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n";
            reply.append(body.begin(), body.end());
            for (size_t sent = 0; sent < reply.size() && n >= 0; sent += static_cast<size_t>(n)) {
                n = write(fd, reply.data() + sent, reply.size() - sent);
            }
            close(fd);
        });
    }

private:
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A CRL of issuer listing nothing, current for a week.
Bytes EmptyCrl(X509* issuer, EVP_PKEY* issuerKey) {
    X509_CRL* crl = X509_CRL_new();
    ASN1_TIME* last = X509_gmtime_adj(nullptr, -3600);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 7L * 24 * 3600);
    const bool made = crl != nullptr && X509_CRL_set_version(crl, 1) == 1 &&
                      X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer)) == 1 &&
                      X509_CRL_set1_lastUpdate(crl, last) == 1 &&
                      X509_CRL_set1_nextUpdate(crl, next) == 1 &&
                      X509_CRL_sign(crl, issuerKey, EVP_sha256()) > 0;
    Bytes out = made ? KvBench::Der(i2d_X509_CRL, crl) : Bytes();
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    return out;
}

// A root, an issuing CA under it and a second CA under that one, with an end-entity
// certificate at each depth (the signatures a chain check makes: one per level under the
// root), and one whose CRL distribution point is the loopback server.
struct Pki {
    static constexpr int kDepths = 3;
    COneReplyServer crlServer;
    KvBench::Pkey rootKey = KvBench::RsaKey(), caKey = KvBench::RsaKey(),
                  ca2Key = KvBench::RsaKey(), key = KvBench::RsaKey();
    KvBench::Cert root =
        KvBench::IssueCert("Bench Root", rootKey.get(), nullptr, rootKey.get(), true, 1);
    KvBench::Cert ca =
        KvBench::IssueCert("Bench CA", caKey.get(), root.get(), rootKey.get(), true, 2);
    KvBench::Cert ca2 =
        KvBench::IssueCert("Bench CA 2", ca2Key.get(), ca.get(), caKey.get(), true, 5);
    KvBench::Cert leaf =
        KvBench::IssueCert("Bench Signer", key.get(), ca.get(), caKey.get(), false, 3);
    KvBench::Cert leaves[kDepths] = {
        KvBench::IssueCert("Bench Signer 1", key.get(), root.get(), rootKey.get(), false, 6),
        KvBench::IssueCert("Bench Signer 2", key.get(), ca.get(), caKey.get(), false, 7),
        KvBench::IssueCert("Bench Signer 3", key.get(), ca2.get(), ca2Key.get(), false, 8),
    };
    KvBench::Cert crlLeaf = KvBench::IssueCert("Bench Signer", key.get(), ca.get(), caKey.get(),
                                               false, 4, crlServer.Url("/ca.crl").c_str());
    Bytes leafDer = KvBench::Der(i2d_X509, leaf.get());
    Bytes leafDers[kDepths] = {KvBench::Der(i2d_X509, leaves[0].get()),
                               KvBench::Der(i2d_X509, leaves[1].get()),
                               KvBench::Der(i2d_X509, leaves[2].get())};
    Bytes crlLeafDer = KvBench::Der(i2d_X509, crlLeaf.get());
    Bytes crl = EmptyCrl(ca.get(), caKey.get());
    Bytes keyDer = KvBench::Der(i2d_PrivateKey, key.get());  // RSAPrivateKey
    Bytes bundle = Bundle();
    X509_STORE* store = X509_STORE_new();
    X509_STORE* crlStore = X509_STORE_new();  // the root and the CA's CRL, checked
    STACK_OF(X509) * untrusted = sk_X509_new_null();

    Pki() {
        X509_STORE_add_cert(store, root.get());
        X509_STORE_add_cert(crlStore, root.get());
        const unsigned char* p = crl.data();
        X509_CRL* parsed = d2i_X509_CRL(nullptr, &p, static_cast<long>(crl.size()));
        X509_STORE_add_crl(crlStore, parsed);
        X509_CRL_free(parsed);
        X509_STORE_set_flags(crlStore, X509_V_FLAG_CRL_CHECK);
        sk_X509_push(untrusted, ca.get());
        sk_X509_push(untrusted, ca2.get());
        crlServer.Serve(crl);
    }
    ~Pki() {
        sk_X509_free(untrusted);
        X509_STORE_free(crlStore);
        X509_STORE_free(store);
    }

private:
    Bytes Bundle() const {
        PKCS7* p7 = PKCS7_new();
        PKCS7_set_type(p7, NID_pkcs7_signed);
        PKCS7_content_new(p7, NID_pkcs7_data);
        PKCS7_add_certificate(p7, ca2.get());
        PKCS7_add_certificate(p7, ca.get());
        PKCS7_add_certificate(p7, root.get());
        Bytes out = KvBench::Der(i2d_PKCS7, p7);
        PKCS7_free(p7);
        return out;
    }
};

const Pki& Keys() {
    static const Pki pki;
    return pki;
}

Bytes Content(benchmark::State& state) {
    return Bytes(static_cast<size_t>(state.range(0)), 0x5A);
}

// The detached signedData of content by the kit's exports, or nothing on failure.
Bytes KitSign(const Pki& pki, const Bytes& content) {
    unsigned char digest[32];
    uint32_t digestLength = sizeof digest, nid = 0;
    unsigned char attributes[512];
    uint32_t attrLength = sizeof attributes;
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    uint32_t preparedLength = 0;
    unsigned char signature[256];
    uint32_t sigLength = sizeof signature;
    Bytes out(4096);
    uint32_t outLength = static_cast<uint32_t>(out.size());
    if (drav_c_utils_digest(DRAV_DIGEST_SHA256, content.data(),
                            static_cast<uint32_t>(content.size()), digest, &digestLength,
                            &nid) != 0 ||
        DRAV_C_ExportRsaPKCS7Attr(digest, digestLength, attributes, &attrLength) != 1 ||
        _DataOnPretreatment(attributes, attrLength, prepared, &preparedLength, FKEY_KEY_RSA,
                            DRAV_DIGEST_SHA256) != 0 ||
        l_doRSASignHash(pki.keyDer.data(), static_cast<uint32_t>(pki.keyDer.size()), prepared,
                        preparedLength, signature, &sigLength) != 0 ||
        DRAV_C_CombinPKCS7WithAttr(attributes, attrLength, pki.leafDer.data(),
                                   static_cast<uint32_t>(pki.leafDer.size()), signature, sigLength,
                                   kSha256Signature, out.data(), &outLength) != 0) {
        return {};
    }
    out.resize(outLength);
    return out;
}

// Whether OpenSSL verifies the detached signedData over content (the signer's certificate
// taken as it stands: the chain is measured separately).
bool OpenSslVerifies(const Bytes& der, const Bytes& content) {
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    const bool ok = cms != nullptr && CMS_verify(cms, nullptr, nullptr, data, nullptr,
                                                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    return ok;
}

void SignOurs(benchmark::State& state) {
    const Pki& pki = Keys();
    const Bytes content = Content(state);
    if (!OpenSslVerifies(KitSign(pki, content), content)) {
        state.SkipWithError("the kit's signedData does not verify");
        return;
    }
    for (auto _ : state) {
        const Bytes der = KitSign(pki, content);
        if (der.empty()) {
            state.SkipWithError("the kit's signature failed");
            break;
        }
        benchmark::DoNotOptimize(der.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// CMS_sign with the loaded key and certificate, or with both decoded from the DER the kit's
// exports take every time.
template <bool kFromDer>
void SignOpenSsl(benchmark::State& state) {
    const Pki& pki = Keys();
    const Bytes content = Content(state);
    for (auto _ : state) {
        KvBench::Pkey key;
        KvBench::Cert cert;
        if (kFromDer) {
            const unsigned char* k = pki.keyDer.data();
            key.reset(d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(pki.keyDer.size())));
            const unsigned char* c = pki.leafDer.data();
            cert.reset(d2i_X509(nullptr, &c, static_cast<long>(pki.leafDer.size())));
        }
        BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        CMS_ContentInfo* cms =
            CMS_sign(kFromDer ? cert.get() : pki.leaf.get(), kFromDer ? key.get() : pki.key.get(),
                     nullptr, data, CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP);
        const Bytes der = cms != nullptr ? KvBench::Der(i2d_CMS_ContentInfo, cms) : Bytes();
        CMS_ContentInfo_free(cms);
        BIO_free(data);
        if (der.empty()) {
            state.SkipWithError("CMS_sign failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Standard output sent to /dev/null while it lives: the chain check writes a line per call.
class CQuietStdout {
public:
    CQuietStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~CQuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    CQuietStdout(const CQuietStdout&) = delete;
    CQuietStdout& operator=(const CQuietStdout&) = delete;

private:
    int saved_ = -1;
};

// The row's depth: 1 for a leaf under the root, up to Pki::kDepths.
int Depth(benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

void ChainOurs(benchmark::State& state) {
    const Pki& pki = Keys();
    const Bytes& leaf = pki.leafDers[Depth(state) - 1];
    const CQuietStdout quiet;
    for (auto _ : state) {
        if (DRAV_C_VerifyCertWithCertChain(pki.bundle.data(),
                                           static_cast<uint32_t>(pki.bundle.size()), leaf.data(),
                                           static_cast<uint32_t>(leaf.size()), 0) != 0) {
            state.SkipWithError("the kit's chain check failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The check in CRL mode; the first of the process downloads the CRL.
bool KitCrlCheck(const Pki& pki) {
    return DRAV_C_VerifyCertWithCertChain(
               pki.bundle.data(), static_cast<uint32_t>(pki.bundle.size()), pki.crlLeafDer.data(),
               static_cast<uint32_t>(pki.crlLeafDer.size()), DRAV_CHECK_CRL) == 0;
}

void ChainCrlOurs(benchmark::State& state) {
    const Pki& pki = Keys();
    const CQuietStdout quiet;
    if (!KitCrlCheck(pki)) {
        state.SkipWithError("the kit's chain check with its CRL failed");
        return;
    }
    for (auto _ : state) {
        if (!KitCrlCheck(pki)) {
            state.SkipWithError("the kit's chain check with its kept CRL failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void ChainCrlOpenSsl(benchmark::State& state) {
    const Pki& pki = Keys();
    for (auto _ : state) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        const bool ok =
            X509_STORE_CTX_init(ctx, pki.crlStore, pki.crlLeaf.get(), pki.untrusted) == 1 &&
            X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        if (!ok) {
            state.SkipWithError("X509_verify_cert with the CRL failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// X509_verify_cert of the certificate through OpenSSL's store with the root and the CA given as
// untrusted, or from the DER the kit's export takes: the certificate and the bundle decoded and
// a store of all the bundle's certificates made every time.
bool OpenSslChainFromDer(const Pki& pki, const Bytes& leafDer) {
    const unsigned char* c = leafDer.data();
    const KvBench::Cert leaf(d2i_X509(nullptr, &c, static_cast<long>(leafDer.size())));
    const unsigned char* b = pki.bundle.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &b, static_cast<long>(pki.bundle.size()));
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = leaf && p7 != nullptr && PKCS7_type_is_signed(p7);
    for (int i = 0; ok && i < sk_X509_num(p7->d.sign->cert); ++i) {
        ok = X509_STORE_add_cert(store, sk_X509_value(p7->d.sign->cert, i)) == 1;
    }
    ok = ok && X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr) == 1 &&
         X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    PKCS7_free(p7);
    return ok;
}

template <bool kFromDer>
void ChainOpenSsl(benchmark::State& state) {
    const Pki& pki = Keys();
    const int depth = Depth(state);
    for (auto _ : state) {
        bool ok;
        if (kFromDer) {
            ok = OpenSslChainFromDer(pki, pki.leafDers[depth - 1]);
        } else {
            X509_STORE_CTX* ctx = X509_STORE_CTX_new();
            ok = X509_STORE_CTX_init(ctx, pki.store, pki.leaves[depth - 1].get(), pki.untrusted) ==
                     1 &&
                 X509_verify_cert(ctx) == 1;
            X509_STORE_CTX_free(ctx);
        }
        if (!ok) {
            state.SkipWithError("X509_verify_cert failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    KvRegisterRows(
        {
            {"sign/ours", SignOurs},
            {"sign/openssl", SignOpenSsl<false>},
            {"sign/openssl-der", SignOpenSsl<true>},
            {"chain-crl/ours", ChainCrlOurs, false},
            {"chain-crl/openssl", ChainCrlOpenSsl, false},
        },
        {1024, 1 << 20, 64 << 20});
    KvRegisterRows(
        {
            {"chain/ours", ChainOurs},
            {"chain/openssl", ChainOpenSsl<false>},
            {"chain/openssl-der", ChainOpenSsl<true>},
        },
        {1, 2, Pki::kDepths});
    KvRatioReporter reporter({"openssl", "openssl-der"}, "items_per_second", "ops/s", 1.0);
    return KvBenchRun(argc, argv, {"--benchmark_enable_random_interleaving=true"}, &reporter);
}

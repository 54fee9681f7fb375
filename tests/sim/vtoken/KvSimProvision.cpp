#include "KvSimProvision.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>

#include "KvSimCardCrypto.h"
#include "KvSimKeys.h"

namespace KvSim {

namespace {

constexpr size_t kPinMax = 16;
constexpr uint8_t kTries = 10;
constexpr uint32_t kUserRights = 0x10;
constexpr long kValidDays = 3650;

struct BlkX509FreeTag {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(FILE* f) const { std::fclose(f); }
};

void SetPin(BlkSimPinTag& pin, const std::string& text) {
    pin.key = PinKey(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    pin.maxTries = kTries;
    pin.remaining = kTries;
    pin.isDefault = false;
}

// A certificate for key, issued by issuer (self-signed when issuer is null); SM2 keys sign
// with SM3, RSA keys with SHA-256.
std::unique_ptr<X509, BlkX509FreeTag> Issue(EVP_PKEY* key, const std::string& cn, EVP_PKEY* signer,
                                            X509* issuer, bool ca, bool signing) {
    std::unique_ptr<X509, BlkX509FreeTag> cert(X509_new());
    uint8_t serial[8];
    RandomBytes(serial, sizeof(serial));
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("vtoken test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    const char* usage = ca        ? "critical,keyCertSign,cRLSign"
                        : signing ? "critical,digitalSignature,nonRepudiation"
                                  : "critical,keyEncipherment,dataEncipherment,keyAgreement";
    for (const auto& ext :
         {std::make_pair(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"),
          std::make_pair(NID_key_usage, usage)}) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, ext.first, ext.second);
        X509_add_ext(cert.get(), e, -1);
        X509_EXTENSION_free(e);
    }
    const EVP_MD* md = EVP_PKEY_is_a(signer, "SM2") ? EVP_sm3() : EVP_sha256();
    if (X509_sign(cert.get(), signer, md) <= 0) {
        return nullptr;
    }
    return cert;
}

Bytes Der(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

bool WritePem(const std::string& path, X509* cert) {
    std::unique_ptr<FILE, BlkX509FreeTag> f(std::fopen(path.c_str(), "w"));
    return f != nullptr && PEM_write_X509(f.get(), cert) == 1;
}

// The CA of one algorithm, made on first use.
struct BlkCaTag {
    SimPkey key;
    std::unique_ptr<X509, BlkX509FreeTag> cert;
};

}  // namespace

bool ParseProvisionOption(const std::string& key, const std::string& value, BlkSimProvisionTag* p,
                          bool* known) {
    *known = true;
    if (key == "app") {
        p->app = value;
        return !value.empty() && value.size() <= 32;
    }
    if (key == "userpin" || key == "adminpin") {
        (key == "userpin" ? p->userPin : p->adminPin) = value;
        return !value.empty() && value.size() <= kPinMax;
    }
    if (key == "keys") {
        std::istringstream in(value);
        std::string kind;
        p->keys.clear();
        while (std::getline(in, kind, ',')) {
            if (kind != "rsa" && kind != "rsa1024" && kind != "sm2") {
                return false;
            }
            p->keys.push_back(kind);
        }
        return !p->keys.empty();
    }
    *known = false;
    return false;
}

bool Provision(BlkSimCardTag& card, const BlkSimProvisionTag& p, const std::string& caPrefix,
               std::string* reply) {
    for (const BlkSimAppTag& a : card.apps) {
        if (a.name == p.app) {
            *reply = "an application " + p.app + " exists";
            return false;
        }
    }
    BlkSimAppTag app;
    app.name = p.app;
    app.id = card.nextAppId++;
    SetPin(app.user, p.userPin);
    SetPin(app.admin, p.adminPin);
    app.createRights = kUserRights;
    BlkCaTag cas[2];  // RSA, SM2
    std::string written;
    for (size_t i = 0; i < p.keys.size(); ++i) {
        const bool sm2 = p.keys[i] == "sm2";
        BlkCaTag& ca = cas[sm2 ? 1 : 0];
        if (ca.key == nullptr) {
            ca.key = sm2 ? Sm2Generate() : RsaGenerate(2048);
            ca.cert = Issue(ca.key.get(), std::string("vtoken test CA ") + (sm2 ? "SM2" : "RSA"),
                            ca.key.get(), nullptr, true, true);
            std::string safe = p.app;
            for (char& ch : safe) {
                ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
            }
            const std::string path = caPrefix + "-" + safe + (sm2 ? "-ca-sm2.pem" : "-ca-rsa.pem");
            if (ca.cert == nullptr || !WritePem(path, ca.cert.get())) {
                *reply = "cannot make the test CA " + path;
                return false;
            }
            written +=
                (written.empty() ? "" : " ") + std::string(sm2 ? "ca-sm2=" : "ca-rsa=") + path;
        }
        BlkSimContainerTag c;
        c.name = p.keys[i] + "-" + std::to_string(i + 1);
        c.id = app.nextContainerId++;
        for (uint8_t side : {kSideSigning, kSideExchange}) {
            c.keys[side] =
                MakeKeyPair(sm2 ? kAlgSm2 : kAlgRsa, p.keys[i] == "rsa1024" ? 1024 : 2048);
            SimPkey pub = PublicKeyOf(c.keys[side]);
            auto cert = Issue(pub.get(),
                              p.app + " " + c.name + (side == kSideSigning ? " sign" : " exchange"),
                              ca.key.get(), ca.cert.get(), false, side == kSideSigning);
            if (cert == nullptr) {
                *reply = "cannot issue a certificate for " + c.name;
                return false;
            }
            c.certs[side] = Der(cert.get());
        }
        app.containers.push_back(std::move(c));
    }
    card.apps.push_back(std::move(app));
    *reply = written;
    return true;
}

}  // namespace KvSim

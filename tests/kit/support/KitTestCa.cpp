/*
 * Builds keys, certificates and CRLs in memory with the OpenSSL library, and CA and server files
 * on disk with the openssl command. A CertSpec goes to the free function Issue, which fills in a
 * certificate and signs it last; IssueCrl works the same way, and both get their digest and key
 * setup from SigningCtx. CKitTestCa does all its work in its constructor and writes into its own
 * scratch folder, so the files it names last only as long as the object.
 */
#include "KitTestCa.h"

#include <openssl/x509v3.h>

#include <sstream>
#include <vector>

#include "DeliverChild.h"

namespace KitTest {

namespace {

constexpr int kToolSeconds = 60;
constexpr long kDay = 24 * 60 * 60;

// The value uses OpenSSL's configuration syntax, and ctx supplies the certificates that values
// such as "hash" and "keyid" are computed from. X509_add_ext stores a copy, so the extension is
// freed here.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// The first -1 takes the length from the terminating zero; the second -1 and the 0 append the
// entry as a new part of the name, so call order is name order.
void AddName(X509_NAME* name, const char* field, const std::string& value) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

// Entries "field=value" separated by commas.
void AddNames(X509_NAME* name, const std::string& entries) {
    // For "C=CN,O=Bank CA" the pieces are "C=CN" and "O=Bank CA". Each is cut at its first '=', so
    // a value may hold '=' or spaces but not a comma.
    std::istringstream in(entries);
    for (std::string entry; std::getline(in, entry, ',');) {
        const size_t equals = entry.find('=');
        AddName(name, entry.substr(0, equals).c_str(), entry.substr(equals + 1));
    }
}

void AddUnknownCritical(X509* cert) {
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    // The length is passed explicitly because the value contains a zero byte.
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
}

// With der null, the i2d function allocates the buffer itself, so it is copied and then released
// with OPENSSL_free. A null object or a failed encoding gives an empty vector.
template <typename T>
std::vector<unsigned char> Encode(T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* der = nullptr;
    const int length = object != nullptr ? encode(object, &der) : 0;
    std::vector<unsigned char> bytes =
        length > 0 ? std::vector<unsigned char>(der, der + length) : std::vector<unsigned char>();
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

// For SM2 the ID is set on the key context, and that context attached, before the init call,
// because the ID is hashed ahead of the message. The caller must keep keyCtx alive until signing
// is done; for other key types it is left untouched.
MdCtx SigningCtx(EVP_PKEY* key, PkeyCtx* keyCtx) {
    MdCtx ctx(EVP_MD_CTX_new());
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    if (sm2) {
        keyCtx->reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        // The array's terminating zero is not part of the ID, so 16 bytes are passed.
        EVP_PKEY_CTX_set1_id(keyCtx->get(), kSm2Id, sizeof(kSm2Id) - 1);
        EVP_MD_CTX_set_pkey_ctx(ctx.get(), keyCtx->get());
    }
    if (EVP_DigestSignInit_ex(ctx.get(), nullptr, sm2 ? "SM3" : "SHA256", nullptr, nullptr, key,
                              nullptr) != 1) {
        return nullptr;
    }
    return ctx;
}

Pkey RsaKey(unsigned bits) {
    // The function is variadic and reads a size_t for RSA, so the cast is needed for the argument
    // to have the right width.
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

Pkey Sm2Key() {
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

Pkey P256Key() {
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

CertSpec CaSpec(const std::string& name, uint64_t serial) {
    CertSpec spec;
    spec.name = name;
    spec.serial = serial;
    spec.ca = true;
    return spec;
}

// Both day fields are zeroed to override the defaults of -1 and 30, leaving the seconds to set the
// end: 5 gives a certificate that expires five seconds from now.
CertSpec PlainSpec(const std::string& name, uint64_t serial, long validSeconds) {
    CertSpec spec;
    spec.name = name;
    spec.serial = serial;
    spec.notBeforeDays = 0;
    spec.notAfterDays = 0;
    spec.notAfterSeconds = validSeconds;
    spec.profile = false;
    return spec;
}

Cert Issue(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), spec.serial);
    // Days and seconds are summed into one offset from the current time; the default of -1 day
    // gives -86400 seconds.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0,
                     spec.notBeforeDays * kDay + spec.notBeforeSeconds, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0,
                     spec.notAfterDays * kDay + spec.notAfterSeconds, nullptr);
    X509_NAME* name = X509_get_subject_name(cert.get());
    AddName(name, "CN", spec.name);
    if (!spec.unit.empty()) {
        AddName(name, "OU", spec.unit);
    }
    // An issuer certificate wins over issuerName, and with neither the certificate names itself as
    // issuer. The signature comes from issuerKey in all three cases.
    if (issuer != nullptr) {
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    } else if (!spec.issuerName.empty()) {
        AddNames(X509_get_issuer_name(cert.get()), spec.issuerName);
    } else {
        X509_set_issuer_name(cert.get(), name);
    }
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    // The public key is already set at this point, as the subject key identifier is a hash of it.
    // Without an issuer the certificate stands in as its own.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (spec.profile) {
        AddExtension(cert.get(), &ctx, NID_basic_constraints,
                     spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
        AddExtension(cert.get(), &ctx, NID_key_usage,
                     spec.ca ? "critical,keyCertSign,cRLSign,digitalSignature"
                             : "critical,digitalSignature");
        AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
        if (issuer != nullptr) {
            AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
        }
    }
    if (spec.ocspSigning) {
        AddExtension(cert.get(), &ctx, NID_ext_key_usage, "OCSPSigning");
    }
    if (!spec.crlUrl.empty()) {
        AddExtension(cert.get(), &ctx, NID_crl_distribution_points, "URI:" + spec.crlUrl);
    }
    if (!spec.ocspUrl.empty()) {
        AddExtension(cert.get(), &ctx, NID_info_access, "OCSP;URI:" + spec.ocspUrl);
    }
    if (spec.unknownCritical) {
        AddUnknownCritical(cert.get());
    }
    // Declared before the digest context so that it is destroyed after it.
    PkeyCtx keyCtx;
    const MdCtx sign = SigningCtx(issuerKey, &keyCtx);
    // Signing comes last because the signature covers every field and extension set above.
    if (!sign || X509_sign_ctx(cert.get(), sign.get()) <= 0) {
        return nullptr;
    }
    return cert;
}

Crl IssueCrl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revoked, long lastDays,
             long nextDays) {
    Crl crl(X509_CRL_new());
    // Version numbers are encoded from zero, so 1 means a version 2 CRL.
    X509_CRL_set_version(crl.get(), 1);
    X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer));
    ASN1_TIME* last = X509_time_adj_ex(nullptr, 0, lastDays * kDay, nullptr);
    ASN1_TIME* next = X509_time_adj_ex(nullptr, 0, nextDays * kDay, nullptr);
    X509_CRL_set1_lastUpdate(crl.get(), last);
    X509_CRL_set1_nextUpdate(crl.get(), next);
    for (long serial : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(entry, number);
        // Each entry is given the CRL's lastUpdate as its revocation date.
        X509_REVOKED_set_revocationDate(entry, last);
        // The CRL takes ownership of the entry, whereas the serial number was copied into it and
        // is freed here.
        X509_CRL_add0_revoked(crl.get(), entry);
        ASN1_INTEGER_free(number);
    }
    // Sorting by serial changes the encoded list, so it has to happen before signing.
    X509_CRL_sort(crl.get());
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    PkeyCtx keyCtx;
    const MdCtx sign = SigningCtx(issuerKey, &keyCtx);
    if (!sign || X509_CRL_sign_ctx(crl.get(), sign.get()) <= 0) {
        return nullptr;
    }
    return crl;
}

std::vector<unsigned char> CertDer(X509* cert) {
    return Encode<X509>(cert, i2d_X509);
}

std::vector<unsigned char> CrlDer(X509_CRL* crl) {
    return Encode<X509_CRL>(crl, i2d_X509_CRL);
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

int RunOpenssl(const std::string& args, std::string* output) {
    std::vector<std::string> argv = {"openssl"};
    for (const std::string& word : SplitWords(args)) {
        argv.push_back(word);
    }
    return KvDeliver::RunTool(argv, {}, kToolSeconds, output);
}

// On failure the command and its output are kept for Error().
bool CKitTestCa::Openssl(const std::string& args) {
    std::string output;
    if (RunOpenssl(args, &output) != 0) {
        error_ = "openssl " + args + ": " + output;
        return false;
    }
    return true;
}

bool CKitTestCa::Issue(const std::string& name, const std::string& subjectAltName,
                       KitTlsFiles* files) {
    const std::string dir = scratch_.Dir();
    files->certificate = scratch_.Path(name + ".pem");
    files->key = scratch_.Path(name + ".key");
    const std::string request = scratch_.Path(name + ".csr");
    const std::string extensions = scratch_.Path(name + ".ext");
    // The extensions go through a file given to the signing step, as x509 -req does not by default
    // carry over those of a request.
    WriteFile(extensions, "basicConstraints=CA:FALSE\nsubjectAltName=" + subjectAltName + "\n");
    return Openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                   files->key + " -out " + request + " -subj /CN=" + name) &&
           Openssl("x509 -req -in " + request + " -CA " + caFile_ + " -CAkey " +
                   scratch_.Path("ca.key") + " -CAcreateserial -days 2 -out " + files->certificate +
                   " -extfile " + extensions);
}

CKitTestCa::CKitTestCa() {
    caFile_ = scratch_.Path("ca.pem");
    otherCaFile_ = scratch_.Path("other-ca.pem");
    const std::string caArgs =
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign ";
    // The CA has to exist before Issue can sign with it. The chain stops at the first failure, so
    // Error() describes that command.
    ready_ = Openssl(caArgs + "-keyout " + scratch_.Path("ca.key") + " -out " + caFile_ +
                     " -subj /CN=KitTestCA") &&
             Openssl(caArgs + "-keyout " + scratch_.Path("other-ca.key") + " -out " + otherCaFile_ +
                     " -subj /CN=KitOtherCA") &&
             Issue("localhost", "IP:127.0.0.1,DNS:localhost", &server_) &&
             Issue("other.example", "DNS:other.example", &wrongName_);
}

}  // namespace KitTest

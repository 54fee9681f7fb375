/*
 * Builds the unsigned body of a PKCS#10 request from an encoded public key and a DN text. The DN
 * is read pair by pair into an X509_NAME, which is then set in the request together with the
 * version, the key and the signature algorithm. A malformed DN still gives a request, with an
 * empty subject, while a failed OpenSSL step while filling the request gives null.
 */
#include "softkey/drav_c_fkey_request.h"

#include <openssl/objects.h>

#include <string>

namespace {

struct NameFree {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using Name = std::unique_ptr<X509_NAME, NameFree>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct AlgorFree {
    void operator()(X509_ALGOR* algor) const { X509_ALGOR_free(algor); }
};

bool l_isSeparator(char c) {
    return c == '/' || c == '+';
}

// One type=value pair from text[*at]; false when the pair has no "=" or ends in a backslash.
bool l_readPair(const std::string& text, size_t* at, std::string* type, std::string* value) {
    const size_t equals = text.find('=', *at);
    const size_t end = text.find_first_of("/+", *at);
    // The search for "=" can run into a later pair, so its place is compared with the next
    // separator. In "/C/O=x" the pair "C" finds the "=" of "O", but the "/" comes first and the
    // pair is refused.
    if (equals == std::string::npos || (end != std::string::npos && end < equals)) {
        return false;
    }
    *type = text.substr(*at, equals - *at);
    value->clear();
    size_t i = equals + 1;
    for (; i < text.size() && !l_isSeparator(text[i]); ++i) {
        // The character after a backslash is added without the separator test, so "a\/b" yields
        // the value "a/b". The loop otherwise stops on the separator, where the caller picks up
        // the next pair.
        if (text[i] == '\\') {
            if (++i == text.size()) {
                return false;
            }
        }
        *value += text[i];
    }
    *at = i;
    return true;
}

// The subject of the DN text; an empty name when the text is not a valid DN.
Name l_subject(const char* dn) {
    Name name(X509_NAME_new());
    const std::string text = dn != nullptr ? dn : "";
    if (!name || text.empty() || text[0] != '/') {
        return name;
    }
    // Entries gather in a second name, so that a pair malformed halfway through can still return
    // the untouched empty one.
    Name parsed(X509_NAME_new());
    for (size_t at = 0; parsed && at < text.size();) {
        const bool joins = text[at] == '+';
        ++at;
        std::string type;
        std::string value;
        if (!l_readPair(text, &at, &type, &value)) {
            return name;
        }
        ASN1_OBJECT* object = OBJ_txt2obj(type.c_str(), 0);
        if (object == nullptr || value.empty()) {
            ASN1_OBJECT_free(object);
            continue;
        }
        // The location -1 appends; a set value of -1 joins the last RDN and 0 opens a new one.
        // "/C=CN+O=x/CN=y" gives two RDNs, the first with two entries. After a skipped first pair
        // there is nothing to join, so a "+" pair opens an RDN.
        const bool added = X509_NAME_add_entry_by_OBJ(
                               parsed.get(), object, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(value.data()),
                               static_cast<int>(value.size()), -1,
                               joins && X509_NAME_entry_count(parsed.get()) > 0 ? -1 : 0) == 1;
        ASN1_OBJECT_free(object);
        if (!added) {
            return nullptr;
        }
    }
    return parsed;
}

}  // namespace

FkeyReq drav_c_fkey_requestBody(const char* dn, const unsigned char* spki, uint32_t spkiLen) {
    const unsigned char* p = spki;
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, spkiLen));
    FkeyReq req(X509_REQ_new());
    const Name subject = l_subject(dn);
    const std::unique_ptr<X509_ALGOR, AlgorFree> algorithm(X509_ALGOR_new());
    // RSA signature algorithms carry an explicit NULL parameter, hence V_ASN1_NULL. The request
    // takes its own copies or references, so the locals are still released here.
    if (!key || !req || !subject || !algorithm ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL,
                        nullptr) != 1 ||
        X509_REQ_set_version(req.get(), 0) != 1 ||
        X509_REQ_set_subject_name(req.get(), subject.get()) != 1 ||
        X509_REQ_set_pubkey(req.get(), key.get()) != 1 ||
        X509_REQ_set1_signature_algo(req.get(), algorithm.get()) != 1) {
        return nullptr;
    }
    return req;
}

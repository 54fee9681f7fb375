/*
 * Turns a slash-separated DN text into an X509_NAME by reading one type=value pair at a time. The
 * reader moves a shared cursor past each pair and reports the separator that ended it, and that
 * separator tells the parser whether the next pair joins the same relative name.
 */
#include "pki/csr/drav_c_dn.h"

#include <openssl/objects.h>

#include <string>

#include "base/drav_c_owners.h"

namespace {

// One pair read from p (just past its separator): its type and unescaped value, and the
// separator that ends it ('\0', '/' or '+'). False for a pair without "=" or a trailing backslash.
bool l_readPair(const char*& p, std::string* type, std::string* value, char* separator) {
    type->clear();
    value->clear();
    while (*p != '=') {
        if (*p == '\0' || *p == '/' || *p == '+') {
            return false;
        }
        type->push_back(*p++);
    }
    ++p;
    while (*p != '\0' && *p != '/' && *p != '+') {
        // The backslash is dropped and the character after it is stored untested: from
        // "CN=a\/b+OU=c" the value is "a/b" and the separator "+".
        if (*p == '\\' && *++p == '\0') {
            return false;
        }
        value->push_back(*p++);
    }
    *separator = *p;
    // The cursor stays on the terminating NUL, which is what ends the caller's loop.
    if (*p != '\0') {
        ++p;
    }
    return true;
}

}  // namespace

X509_NAME* drav_c_parseDn(const char* text) {
    if (text == nullptr || *text != '/') {
        return nullptr;
    }
    DravOssl<X509_NAME, X509_NAME_free> name(X509_NAME_new());
    if (!name) {
        return nullptr;
    }
    const char* p = text + 1;
    bool joinPrevious = false;
    std::string type;
    std::string value;
    while (*p != '\0') {
        char separator = '\0';
        if (!l_readPair(p, &type, &value, &separator)) {
            return nullptr;
        }
        const DravAsn1Object object(OBJ_txt2obj(type.c_str(), 0));
        if (object && !value.empty()) {
            const bool join = joinPrevious && X509_NAME_entry_count(name.get()) > 0;
            // Position -1 appends; set -1 puts the entry into the last relative name, and 0 starts
            // a new one.
            if (X509_NAME_add_entry_by_OBJ(name.get(), object.get(), V_ASN1_UTF8STRING,
                                           reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), -1,
                                           join ? -1 : 0) != 1) {
                return nullptr;
            }
        }
        joinPrevious = separator == '+';
    }
    return name.release();
}

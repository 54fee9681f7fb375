#pragma once
// A caller's bytes lent to an OCTET STRING of a structure for as long as the structure is
// encoded, so that attached content (megabytes, often) is not copied into the structure first:
// the encoder copies it once, into the caller's output. The lender takes the bytes back when it
// goes, which must be before the structure is freed: declare it after the structure's owner.

#include <openssl/asn1.h>

#include <climits>
#include <cstdint>

class CDravLentOctets {
public:
    CDravLentOctets() = default;
    ~CDravLentOctets() { Return(); }
    CDravLentOctets(const CDravLentOctets&) = delete;
    CDravLentOctets& operator=(const CDravLentOctets&) = delete;

    // Lends the bytes to octets, whose own value is freed; false for a null string or a length
    // beyond what a string holds.
    bool Lend(ASN1_OCTET_STRING* octets, const unsigned char* data, uint32_t length) {
        if (octets == nullptr || length > static_cast<uint32_t>(INT_MAX)) {
            return false;
        }
        Return();
        // The string frees what it held; what it holds now is the caller's, which nothing frees
        // or writes: the structure is only encoded, and the bytes are taken back before it goes.
        ASN1_STRING_set0(octets, const_cast<unsigned char*>(data), static_cast<int>(length));
        octets_ = octets;
        return true;
    }

private:
    void Return() {
        if (octets_ != nullptr) {
            octets_->data = nullptr;
            octets_->length = 0;
            octets_ = nullptr;
        }
    }

    ASN1_OCTET_STRING* octets_ = nullptr;
};

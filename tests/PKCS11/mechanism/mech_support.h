#pragma once
// Helpers of the mechanism tests: keys as the object model holds them, messages of a given
// length, OpenSSL's digests, and the ways a message is cut into parts.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "p11/object/P11AttrList.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Message(size_t length, uint8_t seed = 1) {
    Bytes m(length);
    for (size_t i = 0; i < length; ++i) {
        m[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    }
    return m;
}

inline P11AttrList SecretKey(CK_KEY_TYPE type, const Bytes& value,
                             CK_OBJECT_CLASS cls = CKO_SECRET_KEY) {
    P11AttrList key;
    key.Update(P11Attr::Ulong(CKA_CLASS, cls));
    key.Update(P11Attr::Ulong(CKA_KEY_TYPE, type));
    key.Update(P11Attr(CKA_VALUE, value.data(), value.size()));
    return key;
}

inline Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    const int ok = EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    EXPECT_EQ(1, ok);
    out.resize(n);
    return out;
}

// Lengths around the 64- and 128-byte blocks of the hashes, and a long one.
inline const std::vector<size_t>& BlockEdgeLengths() {
    static const std::vector<size_t> lengths = {0,   1,   55,  56,  63,  64,   65,
                                                111, 112, 127, 128, 129, 1000, 4099};
    return lengths;
}

// Part sizes for a multi-part run; repeated until the message is used up (empty parts too).
inline const std::vector<size_t>& PartSizes() {
    static const std::vector<size_t> sizes = {1, 0, 7, 64, 13, 128, 3};
    return sizes;
}

template <class Feed>
void FeedInParts(const Bytes& data, Feed feed) {
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const size_t n = std::min(PartSizes()[i % PartSizes().size()], data.size() - at);
        feed(data.data() + at, n);
        at += n;
    }
}

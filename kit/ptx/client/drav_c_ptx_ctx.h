// The client context of the collaborative API: the client device's number, the signing server's
// address split for the posts when the context was made with a URL, and the key material a
// verified PIN loads: the shares d1 and d1_inv with the joint public key of a collaborative key
// record, or the private and public key of a software RSA key record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/drav_c_wiped.h"

constexpr size_t DRAV_PTX_DEVICE_NUMBER_MAX = 127;  // characters, in a 128-byte working buffer
constexpr size_t DRAV_PTX_URL_MAX = 129;            // characters, in a 130-byte field
constexpr size_t DRAV_PTX_SHARE_SIZE = 32;
constexpr size_t DRAV_PTX_POINT_SIZE = 65;

struct DRAV_PTX_CTX {
    std::string deviceNumber;  // never empty in a context handed out
    std::string url;           // empty when the context was made without a server
    std::string host;
    std::string path;
    int port = 0;
    bool tls = false;

    // Loaded by a verified PIN (empty until then); a load replaces whatever was loaded before.
    std::string containerId;  // upper-case hexadecimal SM3(d1), names the key on the server
    CDravWiped d1;
    CDravWiped d1Inv;
    std::vector<uint8_t> storedDigest;  // SM3(d1) as the record keeps it
    CDravWiped rsaPrivateKey;           // DER RSAPrivateKey
    std::vector<uint8_t> publicKey;     // P (65 bytes), or the RSA key's SubjectPublicKeyInfo

    bool HasServer() const { return !host.empty(); }
    bool HasShares() const { return d1.size() == DRAV_PTX_SHARE_SIZE; }
};

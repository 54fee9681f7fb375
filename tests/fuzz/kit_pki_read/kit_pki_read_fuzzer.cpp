// The kit's certificate readers and the DN text of certificate requests on arbitrary input: the
// first byte chooses. A certificate reader either answers a code or writes at most the capacity
// it was given (guard bytes after the buffer stay untouched) and reports what it wrote; a DN text
// gives no name or one with at most as many entries as the text has "=".

#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pki/certinfo/drav_c_cert.h"
#include "pki/csr/drav_c_dn.h"

namespace {

constexpr size_t kCapacity = 64;
constexpr unsigned char kGuard = 0xA5;

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

template <typename Read>
void CheckBounded(Read read) {
    std::vector<unsigned char> buffer(kCapacity + 16, kGuard);
    uint32_t length = kCapacity;
    const long rc = read(buffer.data(), &length);
    Require(std::all_of(buffer.begin() + kCapacity, buffer.end(),
                        [](unsigned char b) { return b == kGuard; }));
    if (rc == 0) {
        Require(length <= kCapacity);
    }
}

void ReadCertificate(const uint8_t* data, uint32_t size) {
    for (uint32_t item : {1u, 2u, 3u, 4u, 8u, 11u, 12u, 13u, 19u, 20u, 66u}) {
        CheckBounded([&](unsigned char* out, uint32_t* length) {
            return DRAV_C_GetCertInfoWithItemNo(item, data, size, out, length);
        });
    }
    for (const char* oid : {"2.5.29.18", "1.2.156.1.8888.1", "2.5.29.32"}) {
        CheckBounded([&](unsigned char* out, uint32_t* length) {
            return DRAV_C_GetCertInfoWithOID(oid, data, size, out, length);
        });
    }
    const unsigned char signature[8] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    Require(DRAV_C_VerifySignWithCert(data, size, data, size, signature, sizeof signature, 4) != 0);
}

void ReadDn(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    X509_NAME* name = drav_c_parseDn(text.c_str());
    if (name != nullptr) {
        const size_t pairs = std::count(text.begin(), text.end(), '=');
        Require(static_cast<size_t>(X509_NAME_entry_count(name)) <= pairs);
        X509_NAME_free(name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > UINT32_MAX) {
        return 0;
    }
    if (data[0] & 1) {
        ReadDn(data + 1, size - 1);
    } else {
        ReadCertificate(data + 1, static_cast<uint32_t>(size - 1));
    }
    return 0;
}

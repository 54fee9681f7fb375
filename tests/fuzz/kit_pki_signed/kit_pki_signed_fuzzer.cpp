// SM2 signed data and time-stamp replies from arbitrary bytes (seeds: a signed data structure of
// the kit, and a reply with the PKCS#7 it was made for): decoding fails cleanly or gives a
// structure whose encoding reads back to the same encoding; the verifier answers only its two
// results; embedding a reply into a PKCS#7 answers only its results and, on success, writes a
// signedData.

#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/drav_c_codes.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/gmsigned/sm2_asn1_def.h"
#include "pki/tsa/drav_c_timestamp.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<unsigned char> Encode(const SM2_Sign* sign) {
    unsigned char* der = nullptr;
    const int n = i2d_SM2_Sign(sign, &der);
    std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

void Sm2Signed(const uint8_t* data, size_t size) {
    const unsigned char* p = data;
    SM2_Sign* sign = d2i_SM2_Sign(nullptr, &p, static_cast<long>(size));
    Require(p >= data && p <= data + size);
    if (sign != nullptr) {
        const std::vector<unsigned char> once = Encode(sign);
        if (!once.empty()) {
            const unsigned char* q = once.data();
            SM2_Sign* again = d2i_SM2_Sign(nullptr, &q, static_cast<long>(once.size()));
            Require(again != nullptr && Encode(again) == once);
            SM2_Sign_free(again);
        }
        SM2_Sign_free(sign);
    }
    const long rc = DRAV_C_VerifySm2SignWithPKCS7(nullptr, 0, data, static_cast<uint32_t>(size));
    Require(rc == 0 || static_cast<uint32_t>(rc) == DRAV_E_SIGNATURE_INVALID);
}

// After a 2-byte length (big-endian), that many bytes as the reply and the rest as the
// signedData.
void Embed(const uint8_t* data, size_t size) {
    if (size < 2) {
        return;
    }
    const size_t half = 2 + std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
    std::vector<unsigned char> out(2 * size + 4096);
    uint32_t length = static_cast<uint32_t>(out.size());
    const long rc =
        DRAV_C_GetTimeStampPKCS7(data + 2, static_cast<uint32_t>(half - 2), data + half,
                                 static_cast<uint32_t>(size - half), out.data(), &length);
    Require(rc == 0 || rc == -1 || static_cast<uint32_t>(rc) == DRAV_E_BUFFER_TOO_SMALL);
    if (rc == 0) {
        const unsigned char* p = out.data();
        PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(length));
        Require(p7 != nullptr && PKCS7_type_is_signed(p7));
        PKCS7_free(p7);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Sm2Signed(data, size);
    Embed(data, size);
    return 0;
}

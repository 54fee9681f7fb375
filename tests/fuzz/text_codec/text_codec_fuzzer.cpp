// Base64 decoding of arbitrary text and Base58 encoding of arbitrary bytes, each checked
// against what the other direction or an independent big-number conversion gives.

#include <openssl/bn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding/KvEncDec.h"
#include "platform/base/KvResult.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void Base64(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const auto len = static_cast<uint32_t>(size);
    uint32_t bytes = 0;
    const uint32_t rc = KvBase64DecodeEx(text, len, nullptr, &bytes);
    // The spare bytes catch a decoder that writes beyond what it announced.
    std::vector<uint8_t> out((len + 3) / 4 * 3 + 1, 0xA5);
    const uint32_t plain = KvBase64Decode(text, len, out.data());
    if (rc != KV_OK) {
        Check(rc == KV_ERR_INVALID_DATA && plain == 0);
        return;
    }
    Check(plain == bytes);
    if (plain == 0) {
        return;
    }
    Check(out[plain] == 0);
    // Encoding the bytes and decoding again gives the same bytes.
    std::string again(plain / 3 * 4 + 5, 'x');
    const int32_t chars = KvBase64Encode(out.data(), static_cast<int32_t>(plain), &again[0],
                                         static_cast<int32_t>(again.size()));
    Check(chars > 0 && static_cast<size_t>(chars) == (plain + 2) / 3 * 4);
    std::vector<uint8_t> back(plain);
    uint32_t backLen = plain;
    Check(KvBase64DecodeEx(again.data(), static_cast<uint32_t>(chars), back.data(), &backLen) ==
          KV_OK);
    Check(backLen == plain && std::memcmp(back.data(), out.data(), plain) == 0);
}

void Base58(const uint8_t* data, size_t size) {
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    if (size == 0 || size > 256) {  // the conversion is quadratic
        return;
    }
    const auto n = static_cast<uint32_t>(size);
    std::string out(size * 2 + 2, 'x');
    uint32_t len = static_cast<uint32_t>(out.size());
    Check(KvBase58Encode(data, n, &out[0], &len) == KV_OK);
    Check(len == std::strlen(out.c_str()) + 1);
    BIGNUM* bn = BN_bin2bn(data, static_cast<int>(size), nullptr);
    std::string want;
    while (!BN_is_zero(bn)) {
        want.insert(want.begin(), alphabet[BN_div_word(bn, 58)]);
    }
    BN_free(bn);
    size_t zeros = 0;
    while (zeros < size && data[zeros] == 0) {
        ++zeros;
    }
    Check(out.c_str() == std::string(zeros, '1') + want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) {
        return 0;
    }
    Base64(data, size);
    Base58(data, size);
    return 0;
}

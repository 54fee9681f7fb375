// Arbitrary GM/T 0016 blobs into the SKF converters. Besides "no crash and no read past the
// blob", whatever a converter accepts must come back unchanged through the opposite conversion.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "slot/skf/SkfConvert.h"

namespace {

// Turns blobs into keys or raw ciphertext and back, and aborts when an accepted input fails a
// later step. The first input byte picks the converter and the rest is its blob. A refusal by the
// first conversion is a normal end of the run. After that, Check turns a refusal or a difference
// into a crash that the fuzzer reports.
void Check(bool condition) {
    if (!condition) {
        abort();
    }
}

// A key blob of exactly its type's size, so that any read past it is caught.
void KeyBlob(ULONG algorithm, uint32_t isPrivate, size_t size, const uint8_t* data, size_t n) {
    std::vector<uint8_t> blob(size);
    // Short input leaves the zeroed tail of the blob in place, and longer input is cut at size.
    memcpy(blob.data(), data, n < size ? n : size);
    BlkAsymKeyTag key;
    if (SkfBlobToKey(blob.data(), algorithm, isPrivate, &key) != SAR_OK) {
        return;
    }
    std::vector<uint8_t> again(size);
    Check(SkfKeyToBlob(&key, algorithm, isPrivate, again.data()) == SAR_OK);
    BlkAsymKeyTag key2;
    Check(SkfBlobToKey(again.data(), algorithm, isPrivate, &key2) == SAR_OK);
    // Both keys start uninitialised and are compared over their whole size, so this holds only if
    // SkfBlobToKey sets every byte, padding and unused tails included.
    Check(memcmp(&key, &key2, sizeof key) == 0);
}

void CipherBlob(const uint8_t* data, size_t n) {
    std::vector<uint8_t> blob(data, data + n);
    const auto* in = reinterpret_cast<const ECCCIPHERBLOB*>(blob.data());
    uint32_t rawLen = 0;
    // With a null output the call only reports the length, which then sizes raw exactly.
    if (SkfEccCipherBlobToRaw(in, static_cast<uint32_t>(n), nullptr, &rawLen) != SAR_OK) {
        return;
    }
    std::vector<uint8_t> raw(rawLen);
    Check(SkfEccCipherBlobToRaw(in, static_cast<uint32_t>(n), raw.data(), &rawLen) == SAR_OK);
    // Only the header size changes between the two forms: a raw length of SKF_SM2_RAW_HEADER + 16
    // gives a blob of SKF_ECC_CIPHER_HEADER + 16.
    std::vector<uint8_t> back(SKF_ECC_CIPHER_HEADER + rawLen - SKF_SM2_RAW_HEADER);
    auto* out = reinterpret_cast<ECCCIPHERBLOB*>(back.data());
    Check(SkfRawToEccCipherBlob(raw.data(), rawLen, out, static_cast<uint32_t>(back.size())) ==
          SAR_OK);
    std::vector<uint8_t> raw2(rawLen);
    Check(SkfEccCipherBlobToRaw(out, static_cast<uint32_t>(back.size()), raw2.data(), &rawLen) ==
          SAR_OK);
    Check(raw == raw2);
}

void Ids(const uint8_t* data, size_t n) {
    uint32_t id = 0;
    // Bytes that the input lacks stay zero in id.
    memcpy(&id, data, n < 4 ? n : 4);
    uint32_t a, b;
    if (SkfAlgIdDecode(id, &a, &b) == SAR_OK) {
        Check(SkfCheckSymmAlg(a, nullptr) == SAR_OK);
    }
    (void)SkfAlgIdToTokenKeyType(id, &a);
    (void)SkfSignAlgDecode(id, &a, &b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    ++data;
    --size;
    // A selector of 10 gives 10 % 6 = 4, the cipher blob.
    switch (selector % 6) {
        case 0:
            KeyBlob(SGD_RSA, 0, sizeof(RSAPUBLICKEYBLOB), data, size);
            break;
        case 1:
            KeyBlob(SGD_RSA, 1, sizeof(RSAPRIVATEKEYBLOB), data, size);
            break;
        case 2:
            KeyBlob(SGD_SM2, 0, sizeof(ECCPUBLICKEYBLOB), data, size);
            break;
        case 3:
            KeyBlob(SGD_SM2, 1, sizeof(ECCPRIVATEKEYBLOB), data, size);
            break;
        case 4:
            CipherBlob(data, size);
            break;
        default:
            Ids(data, size);
    }
    return 0;
}

// The seal readers, kinds and vendor texts over arbitrary bytes: every reader stays within its
// input and its caller's buffer, a length it reports is the length it then writes, the kinds
// agree with the decoders, and a split text form never carries a "<" in a part.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_record.h"
#include "seal/kind/velto_seal_text.h"
#include "seal/ses/drav_c_seal.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

using Reader = long (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*, uint32_t*,
                        uint32_t*);

// A length query, then a buffer one byte short, then one of the size reported.
void Picture(Reader read, const uint8_t* data, uint32_t size) {
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    if (read(data, size, nullptr, &length, &width, &height) != 0) {
        return;
    }
    std::vector<unsigned char> out(length + 1);
    if (length > 0) {
        uint32_t shorter = length - 1;
        Require(read(data, size, out.data(), &shorter, &width, &height) == 0x82080009);
        Require(shorter == length);
    }
    uint32_t exact = length;
    Require(read(data, size, out.data(), &exact, &width, &height) == 0 && exact == length);
}

void Details(const uint8_t* data, uint32_t size) {
    std::vector<std::vector<unsigned char>> out(11, std::vector<unsigned char>(64));
    std::vector<uint32_t> n(11, 64);
    getGBSealDetail(data, size, out[0].data(), &n[0], out[1].data(), &n[1], out[2].data(), &n[2],
                    out[3].data(), &n[3], out[4].data(), &n[4], out[5].data(), &n[5], out[6].data(),
                    &n[6], out[7].data(), &n[7], out[8].data(), &n[8], out[9].data(), &n[9],
                    out[10].data(), &n[10]);
    n.assign(11, 64);
    getSMSealDetail(data, size, out[0].data(), &n[0], out[1].data(), &n[1], out[2].data(), &n[2],
                    out[3].data(), &n[3], out[4].data(), &n[4], out[5].data(), &n[5], out[6].data(),
                    &n[6], out[7].data(), &n[7], out[8].data(), &n[8], out[9].data(), &n[9]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) {
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(size);
    const int32_t kind = chkSealTypeEx(data, n);
    Require(kind >= DRAV_SEAL_NONE && kind <= DRAV_SEAL_GB);
    Picture(getSealPicDetailFromSMSealStructure, data, n);
    Picture(getSealPicDetailFromGBSealStructure, data, n);
    Picture(getSealPicDetailFromSMSESSignature, data, n);
    Picture(getSealPicDetailFromGBSESSignature, data, n);
    Details(data, n);
    const unsigned char any[] = {1};
    verifySESSignature(data, n, any, 1, any, 1, any, 1, any, 1, data, n);
    verifyGBSESSignature(data, n, any, 1, any, 1, any, 1, any, 1, data, n);

    DravSealParts parts;
    if (drav_c_sealTextSplit(reinterpret_cast<const char*>(data), size, &parts)) {
        Require((parts.info + parts.pic + parts.cert).find('<') == std::string::npos);
    }
    DravSealRecord record;
    Require(drav_c_sealRecordRead(data, size, &record) == (size == DRAV_SEAL_RECORD_SIZE));
    return 0;
}

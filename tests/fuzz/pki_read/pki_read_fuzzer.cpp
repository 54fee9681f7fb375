// The PKCS#7 and PKCS#12 readers on arbitrary bytes: they fail cleanly, every length they
// report agrees between a size query and the read, and what they hand out fits the input
// (content is a slice of it, certificates and plaintexts are shorter than it).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"
#include "crypto/pki/KvPkcs12.h"
#include "crypto/pki/KvPkcs7.h"
#include "crypto/pki/KvPkiTree.h"
#include "platform/base/KvResult.h"

namespace {

// The password the seed files were made with.
const char kPassword[] = "pw";

// Iteration counts above this only measure the hash's speed.
constexpr int32_t kMaxIterations = 10000;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void FreeBlock(uint8_t* block) {
    void* p = block;
    KvMemFree(&p);
}

bool IsSlice(const uint8_t* data, size_t size, const std::vector<uint8_t>& part) {
    return std::search(data, data + size, part.begin(), part.end()) != data + size;
}

// Whether a tree, or a tree inside one of its OCTET STRINGs, holds a small INTEGER above the
// limit: such an input would spend its time in key derivation.
bool HasLargeCount(const BlkBerTreeTag* node, int depth) {
    for (; node != nullptr; node = node->next) {
        int32_t value = 0;
        if (node->tag == KV_DER_INTEGER && KvBerGetInteger(node, &value) == KV_OK &&
            (value > kMaxIterations || value < 0)) {
            return true;
        }
        if (node->tag == KV_DER_OCTET_STRING && node->length != 0 && depth < 4) {
            KvTree inner;
            if (KvBerTreeDeflat(node->content, static_cast<int32_t>(node->length), inner.out()) ==
                    KV_OK &&
                HasLargeCount(inner.get(), depth + 1)) {
                return true;
            }
        }
        if (HasLargeCount(node->child, depth)) {
            return true;
        }
    }
    return false;
}

void ReadData(const uint8_t* data, size_t size) {
    const auto n = static_cast<int32_t>(size);
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    if (KvP7DecodeData(data, n, &out, &outLen) == KV_OK) {
        Check(outLen >= 0 && outLen < n);
        Check(IsSlice(data, size, std::vector<uint8_t>(out, out + outLen)));
        FreeBlock(out);
    } else {
        Check(out == nullptr);
    }
    int32_t type = 0;
    if (KvP7GetDataType(data, n, &type) == KV_OK) {
        Check(type >= KV_P7_DATA && type <= KV_P7_ENCRYPTED_DATA);
    }
}

void ReadSigned(const uint8_t* data, size_t size) {
    const auto n = static_cast<int32_t>(size);
    uint32_t contentLen = 0;
    uint32_t certsLen = 0;
    uint32_t sigLen = 0;
    if (KvP7DecodeSignedData(data, n, nullptr, &contentLen, nullptr, &certsLen, nullptr, nullptr,
                             nullptr, nullptr, &sigLen) != KV_OK) {
        return;
    }
    Check(contentLen < size && certsLen < size && sigLen < size);
    std::vector<uint8_t> content(contentLen);
    std::vector<uint8_t> certs(certsLen);
    std::vector<uint8_t> sig(sigLen);
    int32_t count = -1;
    int32_t alg = -1;
    int32_t hash = -1;
    Check(KvP7DecodeSignedData(data, n, content.data(), &contentLen, certs.data(), &certsLen,
                               &count, &alg, &hash, sig.data(), &sigLen) == KV_OK);
    Check(contentLen == content.size() && certsLen == certs.size() && sigLen == sig.size());
    Check(IsSlice(data, size, content) && IsSlice(data, size, certs));
    Check(count >= 0 && (count == 0) == certs.empty());
    Check(sigLen != 0 || (alg == 0 && hash == 0));
}

void ReadWithPassword(const uint8_t* data, size_t size) {
    const auto n = static_cast<int32_t>(size);
    uint8_t* out = nullptr;
    int32_t outLen = 0;
    if (KvP7DecodeEncryptedData(data, n, kPassword, &out, &outLen) == KV_OK) {
        Check(outLen >= 0 && outLen < n);
        FreeBlock(out);
    } else {
        Check(out == nullptr);
    }
    BlkAsymKeyTag key{};
    uint32_t certLen = 0;
    if (KvPfxParseData(data, static_cast<uint32_t>(size), kPassword, &key, nullptr, &certLen) ==
        KV_OK) {
        Check(certLen != 0 && certLen < size);
        std::vector<uint8_t> cert(certLen);
        Check(KvPfxParseData(data, static_cast<uint32_t>(size), kPassword, &key, cert.data(),
                             &certLen) == KV_OK &&
              certLen == cert.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x10000) {
        return 0;
    }
    ReadData(data, size);
    ReadSigned(data, size);
    KvTree tree;
    if (KvBerTreeDeflat(data, static_cast<int32_t>(size), tree.out()) == KV_OK &&
        !HasLargeCount(tree.get(), 0)) {
        ReadWithPassword(data, size);
    }
    return 0;
}

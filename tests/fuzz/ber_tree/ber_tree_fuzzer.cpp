// DER trees from arbitrary bytes: parsing must fail cleanly or give a tree that writes back
// the very same bytes, and every value reader must cope with whatever node it is given.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/encoding/KvBer.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvResult.h"

namespace {

// Aborts in every build, where assert would vanish under NDEBUG, so the fuzzer keeps the input
// that broke a rule.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A reader may refuse the node, but once its sizing call with a null buffer succeeds, the call
// with a buffer of that size must succeed too.
void ReadNode(const BlkBerTreeTag* node) {
    int32_t integer = 0;
    KvBerGetInteger(node, &integer);
    // Each form is tried whatever the node's tag is; a refusal just moves on to the next.
    for (uint32_t form : {1u, 2u, 4u}) {
        uint32_t len = 0;
        if (KvBerCopySTRING(node, form, nullptr, &len) == KV_OK) {
            std::vector<uint8_t> text(len);
            Check(KvBerCopySTRING(node, form, text.data(), &len) == KV_OK);
            // The size announced must be exact, not merely an upper bound.
            Check(len == text.size());
        }
    }
    char oid[KV_DER_OID_TEXT_SIZE];
    if (KvDerOid2Str(node, oid, sizeof oid) == KV_OK) {
        // A readable identifier reads back to the same content.
        BlkBerTreeTag* again = nullptr;
        if (std::strlen(oid) <= KV_DER_OID_TEXT_MAX) {
            Check(KvDerTreeNewOid(oid, &again) == KV_OK);
            // Lengths are compared first, so memcmp never reads past the shorter content.
            Check(again->length == node->length &&
                  std::memcmp(again->content, node->content, node->length) == 0);
            KvDerTreeFree(&again);
        }
    }
    uint32_t len = 0;
    // An empty bit string is left out: data() of an empty vector may be null, which would make the
    // second call another sizing call.
    if (KvDerGetBitString(node, nullptr, &len) == KV_OK && len != 0) {
        std::vector<uint8_t> bits(len);
        Check(KvDerGetBitString(node, bits.data(), &len) == KV_OK);
    }
    len = 0;
    if (KvDerTreeGetDnFromSubject(node, nullptr, &len) == KV_OK) {
        std::vector<char> dn(len);
        Check(KvDerTreeGetDnFromSubject(node, dn.data(), &len) == KV_OK);
        // The announced length counts the terminator, so the last byte must be zero.
        Check(dn[len - 1] == '\0');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The 1 MiB limit also keeps the casts of size to int32_t lossless.
    if (size > 0x100000) {
        return 0;
    }
    uint16_t tag = 0;
    uint32_t contentLen = 0, header = 0;
    if (KvDerGetTagAndLen(data, static_cast<int32_t>(size), &tag, &contentLen, &header) == KV_OK) {
        Check(header + contentLen <= size);
    }
    BlkBerTreeTag* tree = nullptr;
    if (KvBerTreeDeflat(data, static_cast<int32_t>(size), &tree) != KV_OK) {
        return 0;
    }
    uint32_t len = 0;
    // An accepted tree must account for the whole input, so bytes left over after the root element
    // cannot be dropped silently.
    Check(KvBerTreeFlat(tree, nullptr, &len) == KV_OK && len == size);
    std::vector<uint8_t> out(len);
    Check(KvBerTreeFlat(tree, out.data(), &len) == KV_OK);
    Check(std::memcmp(out.data(), data, size) == 0);

    BlkBerTreeTag* copy = nullptr;
    Check(KvBerTreeDeflat(out.data(), static_cast<int32_t>(len), &copy) == KV_OK);
    // The comparison returns 1 for equal trees, hence the explicit value.
    Check(KvBerTreeCompare(tree, copy) == 1);
    KvDerTreeFree(&copy);

    // Every node in document order.
    for (const BlkBerTreeTag* n = tree; n != nullptr;) {
        ReadNode(n);
        // The walk uses the parent links instead of recursion, so deep nesting costs no stack
        // here. A root with children A and C, where A holds B, is read as root, A, B, C.
        if (n->child != nullptr) {
            n = n->child;
            continue;
        }
        // Climbs until a node has a next sibling. Stopping at the root keeps the walk from
        // following the root's own parent or sibling.
        while (n != tree && n->next == nullptr) {
            n = n->parent;
        }
        n = n == tree ? nullptr : n->next;
    }
    KvDerTreeFree(&tree);
    return 0;
}

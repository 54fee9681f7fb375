// Any input either is refused or parses into a tree that encodes, parses back to an equal tree
// and encodes to the same bytes again.

#include <cstdlib>
#include <vector>

#include "base/KvTlv.h"

namespace {

// Parses the input into a list of nodes, encodes it, parses that encoding and compares the two
// lists and their encodings. Encode asks for the length with a null output first and then fills a
// buffer of exactly that size, aborting on failure because its tree came from a successful parse.
std::vector<uint8_t> Encode(const KvTlvCodec* codec, const KvTlvNode* tree) {
    uint32_t length = 0;
    if (KvTlvEncode(codec, tree, nullptr, &length) != KV_OK) {
        std::abort();
    }
    std::vector<uint8_t> out(length);
    if (length != 0 && KvTlvEncode(codec, tree, out.data(), &length) != KV_OK) {
        std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The shift binds before the comparison, so 65536 bytes still pass.
    if (size > 1 << 16) {
        return 0;
    }
    KvTlvCodec* codec = nullptr;
    if (KvTlvCodecCreate(nullptr, nullptr, nullptr, &codec) != KV_OK) {
        std::abort();
    }
    KvTlvNode* tree = nullptr;
    if (KvTlvParse(codec, data, static_cast<uint32_t>(size), &tree) == KV_OK && tree != nullptr) {
        const std::vector<uint8_t> first = Encode(codec, tree);
        KvTlvNode* again = nullptr;
        if (KvTlvParse(codec, first.data(), static_cast<uint32_t>(first.size()), &again) != KV_OK) {
            std::abort();
        }
        // The loop runs until both lists end, so a list that is one node shorter meets a null and
        // aborts.
        for (const KvTlvNode *a = tree, *b = again; a != nullptr || b != nullptr;
             a = a->next, b = b->next) {
            if (a == nullptr || b == nullptr || KvTlvCompare(a, b) != 1) {
                std::abort();
            }
        }
        if (Encode(codec, again) != first) {
            std::abort();
        }
        KvTlvFree(&again);
    }
    KvTlvFree(&tree);
    KvTlvNode* one = nullptr;
    if (KvTlvParseOne(codec, data, static_cast<uint32_t>(size), &one) == KV_OK) {
        KvTlvFree(&one);
    }
    // The codec is freed last, after the trees parsed with it.
    KvTlvCodecFree(codec);
    return 0;
}

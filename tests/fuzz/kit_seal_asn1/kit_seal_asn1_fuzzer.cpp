// Seal structures of both standards from arbitrary bytes, read as every record type: decoding
// fails cleanly, or gives a record whose encoding is the very bytes it was read from when those
// were DER, and whose encoding always reads back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/encoding/KvBer.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvResult.h"
#include "seal/asn1/gb_seal_asn1_def.h"
#include "seal/asn1/sm_seal_asn1_def.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// DER asks more than the tree reader checks: a universal SEQUENCE or SET is constructed and
// every other universal type primitive, a context-specific tag is constructed (in the seal
// structures each one is the implicit tag of a SEQUENCE OF), and a BIT STRING has at most 7
// unused bits, all zero, and none when it is empty. (The library reads a primitive SEQUENCE OF,
// implicitly tagged or not, and strings in pieces.)
bool IsDerNode(const BlkBerTreeTag* node) {
    const bool universal = node->tag < 0x100 && (node->tag & 0xC0) == 0;
    const bool context = node->tag < 0x100 && (node->tag & 0xC0) == 0x80;
    if (node->tag >= 0x100 && (node->tag & 0x80) != 0) {
        return false;  // a tag number of three or more identifier bytes, read short by the tree
    }
    const uint32_t number = node->tag & 0x1F;
    if (universal && (node->constructed != 0) != (number == 0x10 || number == 0x11)) {
        return false;
    }
    if (context && node->constructed == 0) {
        return false;
    }
    if (node->tag == 0x03) {
        if (node->length == 0 || node->content[0] > 7) {
            return false;
        }
        const uint8_t unused = node->content[0];
        const uint8_t last = node->content[node->length - 1];
        if ((node->length == 1 && unused != 0) || (last & ((1u << unused) - 1)) != 0) {
            return false;
        }
    }
    return true;
}

// The tree reader stops at 64 levels, which bounds the recursion.
bool IsDerTree(const BlkBerTreeTag* node) {
    if (!IsDerNode(node)) {
        return false;
    }
    for (const BlkBerTreeTag* child = node->child; child != nullptr; child = child->next) {
        if (!IsDerTree(child)) {
            return false;
        }
    }
    return true;
}

bool IsDer(const uint8_t* data, size_t size) {
    BlkBerTreeTag* tree = nullptr;
    if (KvBerTreeDeflat(data, static_cast<int32_t>(size), &tree) != KV_OK) {
        return false;
    }
    const bool der = IsDerTree(tree);
    KvDerTreeFree(&tree);
    return der;
}

template <typename T>
void RoundTrip(const uint8_t* data, size_t size) {
    const unsigned char* p = data;
    SealAsn1Ptr<T> record(SealAsn1Codec<T>::Decode(&p, static_cast<long>(size)));
    if (record == nullptr) {
        return;
    }
    const size_t used = static_cast<size_t>(p - data);
    Require(used > 0 && used <= size);
    std::vector<uint8_t> der;
    Require(SealAsn1Encode(*record, &der));
    if (IsDer(data, used)) {
        Require(der == std::vector<uint8_t>(data, data + used));
    }
    SealAsn1Ptr<T> again = SealAsn1Decode<T>(der.data(), der.size());
    Require(again != nullptr);
    std::vector<uint8_t> derAgain;
    Require(SealAsn1Encode(*again, &derAgain) && derAgain == der);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) {
        return 0;
    }
    RoundTrip<SES_Header_structure>(data, size);
    RoundTrip<SES_ESPropertyInfo_structure>(data, size);
    RoundTrip<SES_ESPictrueInfo_structure>(data, size);
    RoundTrip<VELTO_ExtData_structure>(data, size);
    RoundTrip<SES_SealInfo_structure>(data, size);
    RoundTrip<SES_SignInfo_structure>(data, size);
    RoundTrip<SESeal>(data, size);
    RoundTrip<TBS_Sign>(data, size);
    RoundTrip<SES_Signature>(data, size);
    RoundTrip<GB_CertDigestList_structure>(data, size);
    RoundTrip<GBSES_CerList_structure>(data, size);
    RoundTrip<GBSES_ESPropertyInfo_structure>(data, size);
    RoundTrip<GBSES_SealInfo_structure>(data, size);
    RoundTrip<GBSESeal>(data, size);
    RoundTrip<GBTBS_Sign>(data, size);
    RoundTrip<GBSES_Signature>(data, size);
    return 0;
}

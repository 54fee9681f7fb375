/*
 * Converts RSA private keys between attribute records and DER by way of a BER tree. Encoding runs
 * in two steps: the eight values become an RSAPrivateKey, whose bytes are then wrapped as the
 * octet string of a PrivateKeyInfo; decoding undoes the steps in reverse order. Both encoders
 * start from NewVersionZero and end in Flatten, and both decoders start with Parse. A Tree owns
 * the root for the length of each call, so an early return frees the nodes hung below it.
 */
#include "p11/object/P11PrivateKeyDer.h"

#include <cstring>
#include <memory>

#include "platform/encoding/KvBer.h"
#include "platform/encoding/KvDer.h"

namespace {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagSequence = 0x30;
constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
// Content octets only, without tag and length, because the decoder compares them with the content
// of a parsed node.
constexpr uint8_t kRsaEncryptionContent[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

struct TreeFree {
    void operator()(BlkBerTreeTag* t) const { KvBerTreeFree(t); }
};
using Tree = std::unique_ptr<BlkBerTreeTag, TreeFree>;

// Only running out of memory keeps its own code; other library errors become CKR_FUNCTION_FAILED.
CK_RV Fail(uint32_t rc) {
    return rc == KV_ERR_NO_MEMORY ? CKR_HOST_MEMORY : CKR_FUNCTION_FAILED;
}

// Takes over the child in either case: the guard frees it when adding fails, and lets go of it
// once the parent owns it. Callers must not free the child afterwards.
uint32_t AddChild(BlkBerTreeTag* parent, BlkBerTreeTag* child) {
    Tree owned(child);
    const uint32_t rc = KvBerTreeAddChild(parent, child);
    if (rc == KV_OK) {
        owned.release();
    }
    return rc;
}

uint32_t AddInteger(BlkBerTreeTag* parent, const uint8_t* bytes, size_t length) {
    BlkBerTreeTag* node = nullptr;
    const uint32_t rc = KvDerTreeNewBigInt(bytes, static_cast<uint32_t>(length), &node);
    return rc != KV_OK ? rc : AddChild(parent, node);
}

// A SEQUENCE that starts with INTEGER 0, as both structures do.
uint32_t NewVersionZero(Tree* tree) {
    BlkBerTreeTag* root = nullptr;
    uint32_t rc = KvDerTreeNewSequence(&root);
    // The caller's tree takes the root before rc is looked at, so a root whose INTEGER cannot be
    // added is still freed by the caller's Tree.
    tree->reset(root);
    const uint8_t version = 0;
    return rc == KV_OK ? AddInteger(root, &version, 1) : rc;
}

CK_RV Flatten(const BlkBerTreeTag* tree, P11Bytes* der) {
    uint32_t length = 0;
    // The first call, with a null buffer, only asks for the length; the second one fills the
    // buffer resized to it.
    uint32_t rc = KvBerTreeFlat(tree, nullptr, &length);
    if (rc == KV_OK) {
        der->resize(length);
        rc = KvBerTreeFlat(tree, der->data(), &length);
    }
    return rc == KV_OK ? CKR_OK : Fail(rc);
}

CK_RV Parse(const uint8_t* der, size_t length, Tree* tree) {
    // The limit is tested before the length is narrowed to int32_t for the parser.
    if (der == nullptr || length > KV_BER_MAX_INPUT) {
        return CKR_FUNCTION_FAILED;
    }
    BlkBerTreeTag* root = nullptr;
    const uint32_t rc = KvBerTreeDeflat(der, static_cast<int32_t>(length), &root);
    if (rc != KV_OK) {
        return Fail(rc);
    }
    // Ownership passes before the tag test, so a root that is not a SEQUENCE is freed too.
    tree->reset(root);
    return root->tag == kTagSequence ? CKR_OK : CKR_FUNCTION_FAILED;
}

// Accepts null, so callers can test a child or sibling that may be absent without a check of their
// own.
bool Is(const BlkBerTreeTag* node, uint8_t tag) {
    return node != nullptr && node->tag == tag;
}

}  // namespace

CK_RV P11BerEncodeRsaPrivateKey(const P11AttrList& key, P11Bytes* der) {
    Tree tree;
    uint32_t rc = NewVersionZero(&tree);
    BlkBerTreeTag* root = tree.get();
    for (CK_ATTRIBUTE_TYPE t : kP11RsaPrivateTypes) {
        const P11Attr* value = key.Find(t);
        // The search goes on after a failed AddInteger, although nothing more is added. A missing
        // or empty value is therefore reported as CKR_FUNCTION_FAILED even if memory ran out
        // earlier in the loop.
        if (value == nullptr || value->Length() == 0) {
            return CKR_FUNCTION_FAILED;
        }
        if (rc == KV_OK) {
            rc = AddInteger(root, value->Data(), value->Length());
        }
    }
    return rc == KV_OK ? Flatten(root, der) : Fail(rc);
}

CK_RV P11BerEncodePrivateKeyInfo(const P11Bytes& rsaPrivateKey, P11Bytes* der) {
    Tree tree;
    uint32_t rc = NewVersionZero(&tree);
    BlkBerTreeTag* root = tree.get();
    if (rc == KV_OK) {
        BlkBerTreeTag* algId = nullptr;
        rc = KvDerTreeNewSequenceOid(kRsaEncryption, nullptr, &algId);
        if (rc == KV_OK) {
            rc = AddChild(root, algId);
        } else {
            KvBerTreeFree(algId);
        }
    }
    if (rc == KV_OK) {
        BlkBerTreeTag* octets = nullptr;
        rc = KvDerTreeNewOctString(rsaPrivateKey.data(), static_cast<int32_t>(rsaPrivateKey.size()),
                                   &octets);
        if (rc == KV_OK) {
            rc = AddChild(root, octets);
        }
    }
    return rc == KV_OK ? Flatten(root, der) : Fail(rc);
}

CK_RV P11BerDecodePrivateKeyInfo(const uint8_t* der, size_t length, P11Bytes* rsaPrivateKey) {
    Tree tree;
    const CK_RV rv = Parse(der, length, &tree);
    if (rv != CKR_OK) {
        return rv;
    }
    const BlkBerTreeTag* version = tree->child;
    // Each step moves on only from a node that exists. A SEQUENCE with a single element leaves
    // algId and octets null, and the tag tests below refuse it.
    const BlkBerTreeTag* algId = version != nullptr ? version->next : nullptr;
    const BlkBerTreeTag* octets = algId != nullptr ? algId->next : nullptr;
    if (!Is(version, kTagInteger) || !Is(algId, kTagSequence) || !Is(octets, kTagOctetString)) {
        return CKR_FUNCTION_FAILED;
    }
    const BlkBerTreeTag* oid = algId->child;
    // The length is compared first, so memcmp reads no further than the node's content. The
    // algorithm parameters after the OID are not looked at.
    if (!Is(oid, kTagOid) || oid->length != sizeof kRsaEncryptionContent ||
        std::memcmp(oid->content, kRsaEncryptionContent, sizeof kRsaEncryptionContent) != 0) {
        return CKR_FUNCTION_FAILED;
    }
    // Copies the octets out, because the tree is freed on return.
    rsaPrivateKey->assign(octets->content, octets->content + octets->length);
    return CKR_OK;
}

CK_RV P11BerDecodeRsaPrivateKey(const uint8_t* der, size_t length, std::vector<P11Attr>* values) {
    Tree tree;
    const CK_RV rv = Parse(der, length, &tree);
    if (rv != CKR_OK) {
        return rv;
    }
    const BlkBerTreeTag* node = tree->child;
    // Only the tag of the version is tested, not its value; the node then serves as the starting
    // point for the eight values.
    if (!Is(node, kTagInteger)) {
        return CKR_FUNCTION_FAILED;
    }
    // Collected aside, so *values stays untouched when a later INTEGER is refused.
    std::vector<P11Attr> made;
    for (CK_ATTRIBUTE_TYPE t : kP11RsaPrivateTypes) {
        // node cannot be null here: the test before the loop, or the one in the previous round,
        // has passed it.
        node = node->next;
        // A set top bit means a negative INTEGER. Content 80 is refused, while 00 80 passes and is
        // then trimmed to 80.
        if (!Is(node, kTagInteger) || node->length == 0 || (node->content[0] & 0x80) != 0) {
            return CKR_FUNCTION_FAILED;
        }
        made.emplace_back(t, node->content, node->length);
        made.back().TrimLeadingZeros();
    }
    *values = std::move(made);
    return CKR_OK;
}

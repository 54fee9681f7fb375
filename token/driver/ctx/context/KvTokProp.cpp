// The property store: each operation parses the store into a TLV tree, changes the tree and
// writes it back.

#include "driver/ctx/context/KvTokProp.h"

#include <cstring>
#include <vector>

#include "platform/base/KvMem.h"
#include "base/KvTlv.h"
#include "driver/ctx/context/KvTokCtx.h"

namespace {

constexpr uint32_t kHeader = 8;

uint8_t ParseHeader(const uint8_t* data, uint32_t available, uint32_t* tag, uint32_t* length,
                    uint32_t* constructed) {
    if (available < kHeader) {
        return 0;
    }
    uint32_t t = 0;
    uint32_t l = 0;
    memcpy(&t, data, 4);
    memcpy(&l, data + 4, 4);
    if (l > available - kHeader) {
        return 0;
    }
    *tag = t;
    *length = l;
    *constructed = t >= KV_TOK_PROP_APP && t <= 0x8FFFFFFFu ? 1 : 0;
    return kHeader;
}

uint8_t EncodeWord(uint32_t word, uint8_t* out) {
    if (out != nullptr) {
        memcpy(out, &word, 4);
    }
    return 4;
}

uint32_t AppTag(uint32_t appId) {
    return KV_TOK_PROP_APP + (appId & 0xFFFF);
}

// The store parsed into a tree, owned with its codec.
class CPropTree {
public:
    explicit CPropTree(BlkTokenPropStoreTag* store) : store_(store) {}
    ~CPropTree() {
        KvTlvFree(&head_);
        if (codec_ != nullptr) {
            KvTlvCodecFree(codec_);
        }
    }
    CPropTree(const CPropTree&) = delete;
    CPropTree& operator=(const CPropTree&) = delete;

    uint32_t Load() {
        uint32_t rc = KvTlvCodecCreate(ParseHeader, EncodeWord, EncodeWord, &codec_);
        if (rc != 0) {
            return rc;
        }
        const uint32_t used = Used();
        return used == 0 ? 0 : KvTlvParse(codec_, store_->data, used, &head_);
    }
    uint32_t Used() const {
        return store_->used > KV_TOK_PROP_MAX ? KV_TOK_PROP_MAX : store_->used;
    }
    KvTlvNode*& Head() { return head_; }
    const KvTlvCodec* Codec() const { return codec_; }
    KvTlvNode* App(uint32_t appId) { return KvTlvFind(head_, AppTag(appId)); }

    // Writes the tree back; a tree too large for the store leaves the store as it was.
    uint32_t Save() {
        const uint32_t old = Used();
        if (head_ == nullptr) {
            memset(store_->data, 0, old);
            store_->used = 0;
            return 0;
        }
        uint32_t size = 0;
        uint32_t rc = KvTlvEncode(codec_, head_, nullptr, &size);
        if (rc != 0 || size > KV_TOK_PROP_MAX) {
            return rc;
        }
        std::vector<uint8_t> bytes(size);
        if ((rc = KvTlvEncode(codec_, head_, bytes.data(), &size)) != 0) {
            return rc;
        }
        memcpy(store_->data, bytes.data(), size);
        if (old > size) {
            memset(store_->data + size, 0, old - size);
        }
        store_->used = size;
        return 0;
    }

private:
    BlkTokenPropStoreTag* store_;
    KvTlvCodec* codec_ = nullptr;
    KvTlvNode* head_ = nullptr;
};

// Loads the store, lets `drop` remove children of the application item (answering whether the
// item itself goes), and writes the store back; nothing to do without a store or the item.
template <typename Drop>
uint32_t RemoveItems(BlkTokenCtxTag* ctx, uint32_t appId, Drop&& drop) {
    if (ctx->prop == nullptr) {
        return 0;
    }
    CPropTree tree(ctx->prop);
    const uint32_t rc = tree.Load();
    if (rc != 0) {
        return rc;
    }
    KvTlvNode* app = tree.App(appId);
    if (app == nullptr) {
        return 0;
    }
    if (drop(tree, app)) {
        KvTlvRemoveTag(tree.Codec(), &tree.Head(), AppTag(appId));
    }
    return tree.Save();
}

}  // namespace

uint32_t KvTokPropSet(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t tag, const uint8_t* data,
                      uint32_t length) {
    if (ctx->prop == nullptr || data == nullptr || length == 0) {
        return 0;
    }
    CPropTree tree(ctx->prop);
    uint32_t rc = tree.Load();
    if (rc != 0) {
        return rc;
    }
    KvTlvNode* leaf = nullptr;
    if ((rc = KvTlvNewNode(tree.Codec(), tag, length, data, &leaf)) != 0) {
        return rc;
    }
    KvTlvNode* app = tree.App(appId);
    if (app != nullptr) {
        KvTlvRemoveChildren(tree.Codec(), app, tag);
        if ((rc = KvTlvAddChild(tree.Codec(), app, leaf)) != 0) {
            KvTlvFree(&leaf);
            return rc;
        }
        return tree.Save();
    }
    if ((rc = KvTlvNewNode(tree.Codec(), AppTag(appId), 0, nullptr, &app)) != 0) {
        KvTlvFree(&leaf);
        return rc;
    }
    if ((rc = KvTlvAddChild(tree.Codec(), app, leaf)) != 0) {
        KvTlvFree(&leaf);
        KvTlvFree(&app);
        return rc;
    }
    if (tree.Head() == nullptr) {
        tree.Head() = app;
    } else if ((rc = KvTlvAddSibling(tree.Codec(), tree.Head(), app)) != 0) {
        KvTlvFree(&app);
        return rc;
    }
    return tree.Save();
}

uint32_t KvTokPropGet(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t tag, uint8_t* out,
                      uint32_t* outLen) {
    if (outLen == nullptr) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (ctx->prop == nullptr || ctx->prop->used == 0) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    CPropTree tree(ctx->prop);
    const uint32_t rc = tree.Load();
    if (rc != 0) {
        return rc;
    }
    KvTlvNode* app = tree.App(appId);
    KvTlvNode* child = app == nullptr ? nullptr : KvTlvFind(app->child, tag);
    if (child == nullptr) {
        return KV_ERR_TOK_NOT_FOUND;
    }
    return KvGetReturnData(child->value, child->length, out, outLen);
}

uint32_t KvTokPropRemove(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t tag) {
    return RemoveItems(ctx, appId, [&](CPropTree& tree, KvTlvNode* app) {
        KvTlvRemoveChildren(tree.Codec(), app, tag);
        // An application item goes with its last child.
        return app->child == nullptr;
    });
}

uint32_t KvTokPropRemoveApp(BlkTokenCtxTag* ctx, uint32_t appId) {
    return RemoveItems(ctx, appId, [](CPropTree&, KvTlvNode*) { return true; });
}

void KvTokPropClear(BlkTokenCtxTag* ctx) {
    if (ctx->prop == nullptr) {
        return;
    }
    CPropTree tree(ctx->prop);
    memset(ctx->prop->data, 0, tree.Used());
    ctx->prop->used = 0;
}

uint32_t KvTokPropSetCert(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                          const uint8_t* data, uint32_t length) {
    return KvTokPropSet(ctx, appId, KvTokPropCertTag(cntId, keySpec), data, length);
}

uint32_t KvTokPropSetKeyObj(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                            uint32_t kind, const uint8_t* data, uint32_t length) {
    return KvTokPropSet(ctx, appId, KvTokPropKeyObjTag(cntId, keySpec, kind), data, length);
}

uint32_t KvTokPropGetCert(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                          uint8_t* out, uint32_t* outLen) {
    return KvTokPropGet(ctx, appId, KvTokPropCertTag(cntId, keySpec), out, outLen);
}

uint32_t KvTokPropGetKeyObj(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId, uint32_t keySpec,
                            uint32_t kind, uint8_t* out, uint32_t* outLen) {
    return KvTokPropGet(ctx, appId, KvTokPropKeyObjTag(cntId, keySpec, kind), out, outLen);
}

uint32_t KvTokPropRemoveCert(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId,
                             uint32_t keySpec) {
    return KvTokPropRemove(ctx, appId, KvTokPropCertTag(cntId, keySpec));
}

uint32_t KvTokPropRemoveKeyObj(BlkTokenCtxTag* ctx, uint32_t appId, uint32_t cntId,
                               uint32_t keySpec, uint32_t kind) {
    return KvTokPropRemove(ctx, appId, KvTokPropKeyObjTag(cntId, keySpec, kind));
}

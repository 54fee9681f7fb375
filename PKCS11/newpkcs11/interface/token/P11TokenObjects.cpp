// Which token objects a search sees, in their fixed order.

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvResult.h"
#include "p11/token/P11AppCache.h"
#include "p11/token/P11SlotLock.h"
#include "p11/token/P11TokContainer.h"
#include "p11/token/P11TokHandles.h"
#include "p11/token/P11TokenObjects.h"
#include "base/KvHooks.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/store/SlotStore.h"

namespace {

// More application names than this fail the search with KV_ERR_BUFFER_TOO_SMALL; the list is not
// cut short.
constexpr size_t kMaxApps = 256;
constexpr uint32_t kMaxStoreEntries = 512;
// A plain token is searched as one application, with the slot id itself as the application handle.
constexpr uint32_t kTokenTypePlain = 1;
constexpr uint32_t kTokenTypeStore = 2;
// Room for 32 characters and the NUL: a container name of 27 characters with the 5 of "Cert0"
// fills it exactly.
constexpr uint32_t kCertFileNameSize = 33;

struct Container {
    // Kept beside the container handle because CertFiles looks its files up by application.
    uint32_t app;
    uint32_t handle;
};

// One search of a slot's token, run once under the slot lock. Run reads the token type, opens the
// applications, lists their containers and then appends handles to found_ group by group. Later
// steps work from what earlier ones left in tokenType_, apps_ and containers_, so the setup steps
// must come first. A second Run would add everything again, because the lists are appended to and
// not cleared.
class Enumeration {
public:
    // Each flag is set by ruling out the opposite selector, so kAll sets both.
    Enumeration(uint32_t slotId, P11EnumSelector selector)
        : slotId_(slotId),
          wantPublic_(selector != P11EnumSelector::kPrivate),
          wantPrivate_(selector != P11EnumSelector::kPublic) {}

    // The first failure ends the search and is returned; handles found by then stay in found_,
    // which P11EnumTokenObjects takes only after success.
    P11Rc Run() {
        BlkTokenInfoTag info{};
        P11Rc rv = P11Rc::Slot(SlotCall_GetTokenInfo(slotId_, &info));
        // The cacheState field is what supplies the token type here.
        if (rv.IsOk())
            rv = OpenApps(info.cacheState);
        if (rv.IsOk())
            rv = ListContainers();
        if (rv.IsOk())
            rv = KeyObjects();
        if (rv.IsOk() && wantPublic_)
            CertFiles();
        if (rv.IsOk() && wantPublic_)
            rv = StoreEntries(0, {0}, 0);
        // Private data objects, then secret keys, which are always stored as private entries.
        if (rv.IsOk() && wantPrivate_)
            rv = StoreEntries(KV_SLOT_OBJ_PRIVATE,
                              {KV_SLOT_OBJ_PRIVATE, KV_SLOT_OBJ_PRIVATE | kP11KindSecret}, 1);
        return rv;
    }

    std::vector<CK_OBJECT_HANDLE> TakeFound() { return std::move(found_); }

private:
    P11Rc OpenApps(uint32_t tokenType) {
        // Stored before the branches because handles are built from it. A type that is neither
        // plain nor store opens no application, so the later loops have nothing to visit and the
        // search succeeds empty.
        tokenType_ = tokenType;
        if (tokenType == kTokenTypePlain) {
            apps_.push_back(slotId_);
            return P11Rc::Ok();
        }
        if (tokenType != kTokenTypeStore)
            return P11Rc::Ok();
        std::vector<std::string> names;
        char name[kP11AppNameSize] = {};
        uint32_t length = sizeof(name);
        P11Rc rv = P11DefaultAppName(slotId_, name, &length);
        if (!rv.IsOk())
            return rv;
        // A default name limits the search to that one application; without one, the token's whole
        // list is opened.
        if (name[0] != '\0') {
            names.emplace_back(name);
        } else {
            rv = EnumAppNames(&names);
            if (!rv.IsOk())
                return rv;
        }
        if (names.size() > kMaxApps)
            return P11Rc::Layer(KV_ERR_BUFFER_TOO_SMALL);
        for (const std::string& n : names) {
            uint32_t app = 0;
            rv = P11OpenApp(slotId_, n.c_str(), &app);
            if (!rv.IsOk())
                return rv;
            apps_.push_back(app);
        }
        return P11Rc::Ok();
    }

    // A null buffer asks for the length, then a second call fetches the names as consecutive
    // NUL-terminated strings. Length 0 succeeds and adds no name.
    P11Rc EnumAppNames(std::vector<std::string>* names) {
        uint32_t length = 0;
        P11Rc rv = P11Rc::Slot(SlotCall_AppEnum(slotId_, nullptr, &length));
        if (!rv.IsOk() || length == 0)
            return rv;
        // The two extra zero bytes lie beyond the length given to the second call, so strlen stops
        // inside the buffer even if the list lacks its closing NUL.
        std::vector<char> list(length + 2, '\0');
        rv = P11Rc::Slot(SlotCall_AppEnum(slotId_, list.data(), &length));
        if (!rv.IsOk())
            return rv;
        // For the bytes A, NUL, B, C, NUL, NUL (length 6) the pointer goes from 0 to 2 to 5 and
        // stops there, giving "A" and "BC".
        for (const char* at = list.data(); at < list.data() + length && *at != '\0';
             at += strlen(at) + 1)
            names->emplace_back(at);
        return P11Rc::Ok();
    }

    P11Rc ListContainers() {
        for (uint32_t app : apps_) {
            std::vector<uint32_t> handles;
            const P11Rc rv = P11CntList(app, &handles);
            if (!rv.IsOk())
                return rv;
            for (uint32_t handle : handles) containers_.push_back({app, handle});
        }
        return P11Rc::Ok();
    }

    // A good result with handle 0 means there is nothing to add and is no error; a failed
    // conversion makes KeyObjects end the search.
    P11Rc Add(const Container& c, uint32_t spec, uint32_t kind) {
        CK_OBJECT_HANDLE handle = 0;
        const P11Rc rv = P11TokKeyPairHandle(tokenType_, spec, c.handle, kind, &handle);
        if (rv.IsOk() && handle != 0)
            found_.push_back(handle);
        return rv;
    }

    P11Rc KeyObjects() {
        for (const Container& c : containers_) {
            SlotCntInfo info{};
            P11Rc rv = P11Rc::Slot(SlotCall_CntGetInfo(c.handle, &info));
            if (!rv.IsOk())
                return rv;
            const uint32_t sign = info.sign.keyFlags;
            const uint32_t exch = info.exch.keyFlags;
            struct Member {
                bool wanted;
                uint32_t flags;
                uint32_t bit;
                uint32_t spec;
                uint32_t kind;
            };
            // Row order is search order: signing before exchange, public key before certificate,
            // private keys last. This holds within one container only, so under kAll its private
            // keys still precede the public keys of the next container.
            const Member members[] = {
                {wantPublic_, sign, KV_SLOT_CNT_HAS_PUBLIC, KV_SLOT_KEY_SIGNING, kP11KindPublic},
                {wantPublic_, sign, KV_SLOT_CNT_HAS_CERT, KV_SLOT_KEY_SIGNING, kP11KindCert},
                {wantPublic_, exch, KV_SLOT_CNT_HAS_PUBLIC, KV_SLOT_KEY_EXCHANGE, kP11KindPublic},
                {wantPublic_, exch, KV_SLOT_CNT_HAS_CERT, KV_SLOT_KEY_EXCHANGE, kP11KindCert},
                {wantPrivate_, sign, KV_SLOT_CNT_HAS_PRIVATE, KV_SLOT_KEY_SIGNING, kP11KindPrivate},
                {wantPrivate_, exch, KV_SLOT_CNT_HAS_PRIVATE, KV_SLOT_KEY_EXCHANGE,
                 kP11KindPrivate},
            };
            for (const Member& m : members) {
                if (m.wanted && (m.flags & m.bit) != 0) {
                    rv = Add(c, m.spec, m.kind);
                    if (!rv.IsOk())
                        return rv;
                }
            }
        }
        return P11Rc::Ok();
    }

    // Certificates kept in a file named after their container; what cannot be read is skipped.
    void CertFiles() {
        for (const Container& c : containers_) {
            SlotCntInfo info{};
            // KeyObjects ends the search when this same call fails; here only the one container is
            // passed over.
            if (SlotCall_CntGetInfo(c.handle, &info) != 0)
                continue;
            char fileName[kCertFileNameSize] = {};
            uint32_t length = sizeof(fileName);
            // The id is not used; the lookup only tells whether the application has the file.
            uint32_t fileId = 0;
            if (!P11CertFileName(info.name, fileName, &length).IsOk() ||
                SlotCall_FileFindEx(c.app, fileName, &fileId) != 0)
                continue;
            CK_OBJECT_HANDLE handle = 0;
            // Spec 0 marks a certificate held in a file, where KeyObjects passes the signing or
            // exchange spec. P11TokenStore tells the two apart by the same value.
            if (P11TokKeyPairHandle(tokenType_, 0, c.handle, kP11KindCert, &handle).IsOk() &&
                handle != 0)
                found_.push_back(handle);
        }
    }

    // The object store's public (0) or private (KV_SLOT_OBJ_PRIVATE) entries, grouped by kind in
    // the order of the filters; then the files the edition maps to labels.
    P11Rc StoreEntries(uint32_t privacy, std::initializer_list<uint32_t> kinds,
                       uint32_t mappedKind) {
        // Plain tokens skip the store but still reach the mapped files below.
        if (tokenType_ == kTokenTypeStore) {
            for (uint32_t app : apps_) {
                std::vector<uint32_t> listed(kMaxStoreEntries);
                uint32_t total = kMaxStoreEntries;
                P11Rc rv = P11Rc::Slot(SlotCall_ObjectList(app, privacy, listed.data(), &total));
                if (!rv.IsOk())
                    return rv;
                for (uint32_t kind : kinds) {
                    // The filter keeps its kind's handles in place, so each works on a copy.
                    std::vector<uint32_t> handles = listed;
                    // Starts from the full total for every kind, since the filter lowers it: with
                    // 5 entries listed and 2 of the kind, it goes from 5 to 2 and the first 2
                    // handles are appended.
                    uint32_t count = total;
                    rv = P11Rc::Slot(SlotCall_ObjectFilter(app, kind, handles.data(), &count));
                    if (!rv.IsOk())
                        return rv;
                    found_.insert(found_.end(), handles.begin(), handles.begin() + count);
                }
            }
        }
        return MappedFiles(mappedKind);
    }

    // Without the edition's hook there are no mapped files, which counts as success. A failing
    // hook ends the search, but a file whose handle cannot be had is merely left out.
    P11Rc MappedFiles(uint32_t kind) {
        if (KvP11Hooks.slots.listMappedFiles == nullptr)
            return P11Rc::Ok();
        for (uint32_t app : apps_) {
            std::vector<uint32_t> ids(kMaxStoreEntries);
            uint32_t count = kMaxStoreEntries;
            const P11Rc rv = P11Rc::Layer(
                KvP11Hooks.slots.listMappedFiles(slotId_, app, kind, ids.data(), &count));
            if (!rv.IsOk())
                return rv;
            // The second bound keeps the loop inside ids even if the hook reports more files than
            // it had room for.
            for (uint32_t i = 0; i < count && i < kMaxStoreEntries; ++i) {
                uint32_t handle = 0;
                if (SlotCall_ObjectGetHandle(app, KV_SLOT_OBJ_FILE, ids[i], &handle) == 0)
                    found_.push_back(handle);
            }
        }
        return P11Rc::Ok();
    }

    uint32_t slotId_;
    bool wantPublic_;
    bool wantPrivate_;
    uint32_t tokenType_ = 0;
    std::vector<uint32_t> apps_;
    std::vector<Container> containers_;
    std::vector<CK_OBJECT_HANDLE> found_;
};

}  // namespace

P11Rc P11EnumTokenObjects(uint32_t slotId, P11EnumSelector selector,
                          std::vector<CK_OBJECT_HANDLE>* handles) {
    // Held until return, so the whole search runs in one hold of the lock.
    P11SlotLockGuard lock(slotId);
    P11Rc rv = lock.Result();
    if (!rv.IsOk())
        return rv;
    Enumeration enumeration(slotId, selector);
    rv = enumeration.Run();
    if (rv.IsOk())
        *handles = enumeration.TakeFound();
    return rv;
}

// Key pairs generated on the token, or imported into a container in an envelope.

#include <cstring>
#include <memory>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "p11/token/P11AppCache.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11ContainerMap.h"
#include "p11/token/P11KeyRecord.h"
#include "p11/token/P11Profile.h"
#include "p11/token/P11SlotLock.h"
#include "p11/token/P11TokContent.h"
#include "p11/token/P11TokEdition.h"
#include "p11/token/P11TokEntry.h"
#include "p11/token/P11TokHandles.h"
#include "p11/token/P11TokenServices.h"
#include "p11/types/P11VendorIds.h"
#include "base/KvHooks.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/keys/SlotKeys.h"
#include "slot/store/SlotStore.h"

namespace {

// Creates key pairs in token containers, either by generating them on the token or by importing a
// wrapped pair. Both paths hold the slot lock, settle the application and container with the
// edition's hooks, and let the pair be made. They then read the public key back, write the key
// entries through WriteKeyEntries and only at the end hand out object handles. Each step runs only
// if the ones before it succeeded.
constexpr uint32_t kAlgRsa = 1;
constexpr uint32_t kAlgSm2 = 2;
constexpr uint32_t kSm2Bits = 256;
constexpr size_t kMaxText = 256;

// The key spec a new pair takes: the one its CKA_ID names, else the one its usage suggests,
// else the signing side.
uint32_t KeySpecOf(P11BlobRef publicTemplate, P11BlobRef privateTemplate) {
    // The private template is asked first, and the public one only if that fails. If neither id
    // names a spec, the usage in the public template alone decides.
    uint32_t spec = 0;
    if (P11KeySpecFromId(privateTemplate.data, privateTemplate.length, &spec) == CKR_OK ||
        P11KeySpecFromId(publicTemplate.data, publicTemplate.length, &spec) == CKR_OK)
        return spec;
    spec = P11KeySpecFromObject(publicTemplate.data, publicTemplate.length);
    return spec != 0 ? spec : KV_SLOT_KEY_SIGNING;
}

// The public key's entry, then the private key's with the new key's public values.
P11Rc WriteKeyEntries(uint32_t container, uint32_t keySpec, const BlkAsymKeyTag& key,
                      P11BlobRef publicBlob, P11BlobRef privateBlob) {
    // An empty public reference skips the public entry; the import path relies on this.
    const P11Rc rc = publicBlob.data == nullptr
                         ? P11Rc::Ok()
                         : P11TokPubWrite(container, keySpec, publicBlob.data, publicBlob.length);
    if (!rc.IsOk())
        return rc;
    // Works on a copy, because the template is only borrowed and the key's public values are
    // appended to it.
    P11Bytes priv(privateBlob.data, privateBlob.data + privateBlob.length);
    P11BlobAppendPublicKey(key, &priv);
    return P11TokKeyEntryWrite(container, keySpec, kP11KindPrivate, priv);
}

// The caller holds the slot lock and has checked the key type, so anything other than CKK_RSA is
// treated as SM2 here.
P11Rc GenerateLocked(CK_KEY_TYPE keyType, uint32_t slotId, uint32_t bits, P11BlobRef publicTemplate,
                     P11BlobRef privateTemplate, CK_OBJECT_HANDLE* publicKey,
                     CK_OBJECT_HANDLE* privateKey) {
    uint32_t tokenType = 0;
    P11Rc rc = P11TokenType(slotId, &tokenType);
    uint32_t app = 0;
    // The application comes from the private template, while the container search below is given
    // the public one.
    if (rc.IsOk())
        rc = P11TokObjectApp(slotId, privateTemplate.data, privateTemplate.length, &app);
    if (!rc.IsOk())
        return rc;
    if (KvP11Hooks.slots.findKeyContainer == nullptr)
        return P11Rc::Layer(KV_ERR_NO_HOOK);
    uint32_t container = 0;
    uint32_t flag = 0;
    rc = P11Rc::Layer(KvP11Hooks.slots.findKeyContainer(
        slotId, app, publicTemplate.data, static_cast<uint32_t>(publicTemplate.length), &container,
        &flag));
    if (!rc.IsOk())
        return rc;
    const uint32_t keySpec = KeySpecOf(publicTemplate, privateTemplate);
    const uint32_t algorithm = keyType == CKK_RSA ? kAlgRsa : kAlgSm2;
    uint32_t keyClass = 0;
    // This hook is optional: without it keyClass stays 0. It runs before generation, so a refusal
    // leaves no new pair behind.
    if (KvP11Hooks.slots.keyGenPolicy != nullptr) {
        rc = P11Rc::Layer(KvP11Hooks.slots.keyGenPolicy(slotId, app, container, keySpec, algorithm,
                                                        bits, &keyClass));
        if (!rc.IsOk())
            return rc;
    }
    auto record = std::make_unique<P11KeyRecord>();
    rc = P11Rc::Slot(SlotCall_CntGenKey(container, keySpec, algorithm, bits, keyClass));
    // The generate call returns no key values, so the public key is read back for the private
    // key's entry.
    if (rc.IsOk())
        rc = P11Rc::Slot(SlotCall_CntReadPubKey2(container, keySpec, &record->key));
    if (rc.IsOk())
        rc = WriteKeyEntries(container, keySpec, record->key, publicTemplate, privateTemplate);
    if (rc.IsOk())
        rc = P11TokKeyPairHandle(tokenType, keySpec, container, kP11KindPublic, publicKey);
    if (rc.IsOk())
        rc = P11TokKeyPairHandle(tokenType, keySpec, container, kP11KindPrivate, privateKey);
    return rc;
}

}  // namespace

// Key type, container match and key size are checked before the slot lock is taken, so a bad
// template fails without waiting for the device.
P11Rc P11TokenGenKeyPair(CK_KEY_TYPE keyType, uint32_t slotId, P11BlobRef publicTemplate,
                         P11BlobRef privateTemplate, CK_OBJECT_HANDLE* publicKey,
                         CK_OBJECT_HANDLE* privateKey) {
    if (keyType != CKK_RSA && keyType != P11Vendor(kP11VendorKeySm2))
        return P11Rc::Ck(CKR_ARGUMENTS_BAD);
    if (KvP11Hooks.slots.checkSameContainer != nullptr) {
        const P11Rc rc = P11Rc::Layer(KvP11Hooks.slots.checkSameContainer(
            publicTemplate.data, static_cast<uint32_t>(publicTemplate.length), privateTemplate.data,
            static_cast<uint32_t>(privateTemplate.length)));
        if (!rc.IsOk())
            return rc;
    }
    // SM2 keeps this fixed size and any size in its template is not looked at; RSA must state its
    // own.
    uint32_t bits = kSm2Bits;
    if (keyType == CKK_RSA) {
        uint8_t value[4] = {};
        size_t n = sizeof(value);
        // The attribute must be exactly four bytes, which are taken in host byte order. An absent
        // or shorter value is reported as an incomplete template.
        if (P11BlobGetAttr(publicTemplate.data, publicTemplate.length, CKA_MODULUS_BITS, value,
                           &n) != CKR_OK ||
            n != sizeof(value))
            return P11Rc::Ck(CKR_TEMPLATE_INCOMPLETE);
        memcpy(&bits, value, sizeof(bits));
    }
    // Held until return, so finding the container, generating the pair and writing its entries run
    // under one lock.
    P11SlotLockGuard lock(slotId);
    if (!lock.Result().IsOk())
        return lock.Result();
    return GenerateLocked(keyType, slotId, bits, publicTemplate, privateTemplate, publicKey,
                          privateKey);
}

// With an unwrapping key, the application is that key's own. With handle 0, the private template's
// CKA_LABEL is read as the name of the application to open.
P11Rc P11TokenImportKeyPair(uint32_t slotId, CK_KEY_TYPE keyType, CK_OBJECT_HANDLE unwrappingKey,
                            P11BlobRef privateTemplate, P11BlobRef wrapped,
                            CK_OBJECT_HANDLE* privateKey) {
    P11SlotLockGuard lock(slotId);
    P11Rc rc = lock.Result();
    const KvEditionProfile* profile = nullptr;
    if (rc.IsOk())
        rc = P11GetProfile(&profile);
    if (!rc.IsOk())
        return rc;
    if (keyType != CKK_RSA && keyType != P11Vendor(kP11VendorKeySm2))
        return P11Rc::Ck(CKR_KEY_TYPE_INCONSISTENT);
    const uint32_t algorithm = keyType == CKK_RSA ? kAlgRsa : kAlgSm2;
    uint32_t tokenType = 0;
    rc = P11TokenType(slotId, &tokenType);
    uint32_t app = 0;
    // Used when there is no unwrapping key; otherwise that key's own spec replaces it.
    uint32_t keySpec = KV_SLOT_KEY_EXCHANGE;
    if (rc.IsOk() && unwrappingKey != 0) {
        P11TokKeyRef ref;
        rc = P11TokHandleContainer(slotId, tokenType, unwrappingKey, &ref);
        app = P11AppOfContainer(ref.container);
        keySpec = ref.keySpec;
    } else if (rc.IsOk()) {
        // Starts zeroed, so a label shorter than the buffer is terminated even if it was stored
        // without a NUL.
        char name[kMaxText] = {};
        size_t n = kP11AppNameSize;
        rc = P11Rc::Ck(P11BlobGetAttr(privateTemplate.data, privateTemplate.length, CKA_LABEL,
                                      reinterpret_cast<uint8_t*>(name), &n));
        if (rc.IsOk())
            rc = P11OpenApp(slotId, name, &app);
    }
    if (!rc.IsOk())
        return rc;
    // The container comes from the edition; without its hook nothing is imported.
    if (KvP11Hooks.slots.importContainer == nullptr || KvP11Hooks.slots.importKeyPair == nullptr)
        return P11Rc::Layer(KV_ERR_NO_HOOK);
    uint32_t container = 0;
    rc = P11Rc::Layer(KvP11Hooks.slots.importContainer(
        slotId, app, static_cast<uint32_t>(unwrappingKey), privateTemplate.data,
        static_cast<uint32_t>(privateTemplate.length), &container));
    // The policy hook is optional and runs once the container is known but before any key is
    // imported into it.
    if (rc.IsOk() && KvP11Hooks.slots.importPolicy != nullptr)
        rc = P11Rc::Layer(KvP11Hooks.slots.importPolicy(slotId, app, 1, container));
    // keySpec goes to this hook only. The steps below read, record and give a handle to the
    // imported pair as the exchange pair, even if the unwrapping key is a signing key.
    if (rc.IsOk())
        rc = P11Rc::Layer(KvP11Hooks.slots.importKeyPair(slotId, app, container, algorithm, keySpec,
                                                         1, wrapped.data,
                                                         static_cast<uint32_t>(wrapped.length)));
    auto record = std::make_unique<P11KeyRecord>();
    if (rc.IsOk())
        rc = P11Rc::Slot(SlotCall_CntReadPubKey2(container, KV_SLOT_KEY_EXCHANGE, &record->key));
    // The empty braces are the public reference, so only the private key's entry is written.
    if (rc.IsOk())
        rc = WriteKeyEntries(container, KV_SLOT_KEY_EXCHANGE, record->key, {}, privateTemplate);
    // If this optional hook fails, its error is returned and no handle is made, although the pair
    // has been imported by then.
    if (rc.IsOk() && KvP11Hooks.slots.afterImport != nullptr)
        rc = P11Rc::Layer(KvP11Hooks.slots.afterImport(slotId, app, container));
    if (rc.IsOk())
        rc = P11TokKeyPairHandle(tokenType, KV_SLOT_KEY_EXCHANGE, container, kP11KindPrivate,
                                 privateKey);
    return rc;
}

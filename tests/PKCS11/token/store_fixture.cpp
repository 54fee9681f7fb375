/*
 * Prepares the token the storage tests run on and gives them helpers to read objects back, make
 * keys with openssl and turn those keys into private key blobs. An RSA key goes from Pkcs8 to
 * RsaKeyBlob as DER bytes, while an SM2 key passes through Load first and reaches Sm2KeyBlob as an
 * EVP_PKEY. Either blob then goes to ImportKey, which finds the container and stores the object.
 * FindContainer and ImportKey work on app_, so they need SetUp to have opened the application.
 */
#include "store_fixture.h"

#include <algorithm>
#include <cstring>

#include <openssl/x509.h>

#include "p11/token/P11AppCache.h"
#include "p11/token/P11ContainerMap.h"
#include "p11/object/P11KeyWrap.h"
#include "p11/token/P11TokHandles.h"
#include "p11/types/P11VendorIds.h"
#include "base/KvEditionProfile.h"
#include "slot/pin/SlotPin.h"
#include "slot/store/SlotStore.h"
#include "token_blob.h"

namespace {

constexpr char kApp[] = "VeltoRsa";
constexpr char kUserPin[] = "11111111";

}  // namespace

void TokenStoreTest::SetUp() {
    CSlotTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // steps below would run on a slot that was never set up.
    if (HasFatalFailure()) {
        return;
    }
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    std::strncpy(profile->defaultAppName, kApp, sizeof(profile->defaultAppName) - 1);
    Ctl(std::string("provision ") + KvCtxTest::kPort + " app=" + kApp + " userpin=" + kUserPin +
        " keys=rsa,sm2");
    ASSERT_NE(StartClient(), 0u);
    ASSERT_EQ(P11OpenApp(slot_, kApp, &app_), P11Rc::Ok());
    // The PIN comes last because it is verified on the application handle that P11OpenApp has just
    // written.
    ASSERT_EQ(VerifyUser(app_), 0u);
}

P11Rc TokenStoreTest::ReadBack(CK_OBJECT_HANDLE handle, P11Bytes* blob) {
    P11TokenStore store(slot_);
    CK_ULONG length = 0;
    // The first call passes no buffer and asks only for the length; the second fills a buffer of
    // that size.
    P11Rc rc = store.Read(handle, nullptr, &length);
    if (!rc.IsOk()) {
        return rc;
    }
    blob->assign(length, 0);
    rc = store.Read(handle, blob->data(), &length);
    // This runs even when the second read failed, so callers must check the result before they use
    // the blob.
    blob->resize(length);
    return rc;
}

KvSlotRc TokenStoreTest::VerifyUser(uint32_t app) {
    return SlotCall_VerifyPin(app, KV_SLOT_PIN_USER, reinterpret_cast<const uint8_t*>(kUserPin),
                              sizeof(kUserPin) - 1);
}

uint32_t TokenStoreTest::FindContainer(const std::string& name) {
    uint32_t container = 0;
    // Any failure of the lookup gives 0, not just a missing name.
    return SlotCall_CntFind(app_, name.c_str(), &container) == 0 ? container : 0;
}

bool TokenStoreTest::Openssl(const std::string& args) {
    return openssl_.Run(args);
}

std::vector<uint8_t> TokenStoreTest::FileBytes(const std::string& name) {
    return openssl_.Read(name);
}

Bytes TokenStoreTest::Pkcs8(const std::string& name, const std::string& genpkeyArgs) {
    EXPECT_TRUE(Openssl("genpkey " + genpkeyArgs + " -out " + name + ".pem"));
    EXPECT_TRUE(
        Openssl("pkcs8 -topk8 -nocrypt -in " + name + ".pem -outform DER -out " + name + ".p8"));
    return FileBytes(name + ".p8");
}

Pkey TokenStoreTest::Load(const Bytes& pkcs8) {
    // d2i_AutoPrivateKey moves the pointer it is given past the parsed bytes, so it gets a local
    // copy.
    const unsigned char* p = pkcs8.data();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())));
}

namespace {

// The id suffix does not repeat the key spec's number: spec 2 gives "#1" and any other gives "#2",
// so "RSA1" with spec 2 becomes "RSA1#1".
Tmpl KeyTemplate(const std::string& container, uint32_t keySpec, CK_KEY_TYPE type) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .Ulong(CKA_KEY_TYPE, type)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_PRIVATE, true)
        .Bool(CKA_SIGN, true)
        .Text(CKA_LABEL, container)
        .Text(CKA_ID, container + (keySpec == 2 ? "#1" : "#2"));
    return t;
}

}  // namespace

P11Bytes TokenStoreTest::RsaKeyBlob(const std::string& container, uint32_t keySpec,
                                    const Bytes& p8) {
    P11AttrList list;
    Tmpl t = KeyTemplate(container, keySpec, CKK_RSA);
    EXPECT_EQ(list.AddTemplate(t.data(), t.size()), CKR_OK);
    EXPECT_EQ(P11UnwrapKeyValue(&list, CKO_PRIVATE_KEY, CKK_RSA, p8.data(), p8.size(), false),
              CKR_OK);
    P11Bytes blob;
    EXPECT_EQ(P11BlobWrite(list, &blob), CKR_OK);
    return blob;
}

P11Bytes TokenStoreTest::Sm2KeyBlob(const std::string& container, uint32_t keySpec, EVP_PKEY* key,
                                    size_t scalarLength) {
    const BlkAsymKeyTag k = FromOssl(key, KV_ASYM_SM2);
    // Cut to a shorter length, or extended by filler bytes.
    Bytes d(k.sm2.d, k.sm2.d + std::min<size_t>(scalarLength, 32));
    // The default of 32 changes nothing here; 31 has already dropped the last byte of d, and 33
    // appends a single 0x5A.
    d.resize(scalarLength, 0x5A);
    return BlobOf(KeyTemplate(container, keySpec, P11Vendor(kP11VendorKeySm2))
                      .Bytes(P11Vendor(kP11VendorEcX), Bytes(k.sm2.x, k.sm2.x + 32))
                      .Bytes(P11Vendor(kP11VendorEcY), Bytes(k.sm2.y, k.sm2.y + 32))
                      .Bytes(P11Vendor(kP11VendorEcD), d));
}

P11Rc TokenStoreTest::ImportKey(const P11Bytes& blob, uint32_t* container,
                                CK_OBJECT_HANDLE* handle) {
    uint32_t keySpec = 0;
    const P11Rc rc = P11ContainerForObject(app_, blob.data(), blob.size(), container, &keySpec);
    if (!rc.IsOk()) {
        return rc;
    }
    P11TokenStore store(slot_);
    return store.CreateInContainer(kP11KindPrivate, *container, keySpec, blob.data(), blob.size(),
                                   handle);
}

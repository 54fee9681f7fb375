// The edition's PKCS#11 hooks: fixed labels, user types, key ids, the key-pair blob's checks and
// the PIN dialog rule of an empty PIN.

#include <cstring>
#include <string>
#include <vector>

#include "p11/hooks/KvEdP11Hooks.h"
#include "p11/core/P11Login.h"
#include "p11_fixture.h"
#include "slot/store/SlotStore.h"

namespace KvP11Test {
namespace {

// A P11AttrBlob: {u32 type, u32 length, value} per attribute.
struct Blob {
    // Records are packed with no padding: a class (8 + 4 = 12 bytes) followed by a 21-character
    // label (8 + 21) makes 41 bytes, and a header may then start at any offset.
    std::vector<uint8_t> bytes;
    Blob& Add(CK_ATTRIBUTE_TYPE type, const void* value, uint32_t length) {
        // The header is two 32-bit words in the machine's byte order, so CK_ATTRIBUTE_TYPE, an
        // unsigned long and 64 bits wide on 64-bit Linux, has to be narrowed first.
        const uint32_t head[2] = {static_cast<uint32_t>(type), length};
        const auto* h = reinterpret_cast<const uint8_t*>(head);
        bytes.insert(bytes.end(), h, h + sizeof(head));
        const auto* v = static_cast<const uint8_t*>(value);
        bytes.insert(bytes.end(), v, v + length);
        return *this;
    }
    Blob& Class(uint32_t cls) { return Add(CKA_CLASS, &cls, 4); }
    Blob& Label(const std::string& text) {
        return Add(CKA_LABEL, text.data(), static_cast<uint32_t>(text.size()));
    }
    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
};

TEST(KvEdP11Hooks, LabelsToContainersApplicationsAndFiles) {
    struct Case {
        uint32_t cls;
        const char* label;
        uint32_t containerRv;
        const char* container;
        const char* app;
    };
    const Case cases[] = {
        {CKO_CERTIFICATE, "VELTO_PKCS11_CERT_SIG", 0, "RSA1", "VeltoRsa"},
        {CKO_PRIVATE_KEY, "VELTO_PKCS11_PRI_ENV", 0, "RSA2", "VeltoRsa"},
        // A row without a container: the lookup goes on and finds none.
        {CKO_CERTIFICATE, "VELTO_PKCS11_SEAL_CERT", CKR_ATTRIBUTE_VALUE_INVALID, "", "VeltoStamp"},
        // The application rule compares the first 21 bytes only.
        {CKO_CERTIFICATE, "VELTO_PKCS11_CERT_SIGxyz", CKR_ATTRIBUTE_VALUE_INVALID, "", "VeltoRsa"},
        {CKO_DATA, "VELTO_PKCS11_LICENSE_PIC", CKR_ATTRIBUTE_VALUE_INVALID, "", "VeltoLicence"},
        {CKO_PUBLIC_KEY, "unknown", CKR_ATTRIBUTE_VALUE_INVALID, "", "VeltoRsa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Add only appends, so each row needs a blob of its own.
        Blob blob;
        blob.Class(c.cls).Label(c.label);
        char out[64] = {};
        uint32_t length = sizeof(out);
        EXPECT_EQ(KvEdLabelToContainer(blob.bytes.data(), blob.Size(), out, &length),
                  c.containerRv);
        if (c.containerRv == 0) {
            EXPECT_STREQ(out, c.container);
        }
        // The hook gets the length by address, so it is set back to the buffer's full size before
        // the next call.
        length = sizeof(out);
        ASSERT_EQ(KvEdLabelToAppName(0, blob.bytes.data(), blob.Size(), out, &length), 0u);
        // Checked for each row, also where no container was found: the label "unknown" still leads
        // to "VeltoRsa".
        EXPECT_STREQ(out, c.app);
    }
    Blob file;
    file.Class(CKO_DATA).Label("VELTO_PKCS11_SEAL_PIC");
    char name[33] = {};
    uint32_t length = sizeof(name);
    ASSERT_EQ(KvEdLabelToFileName(0, file.bytes.data(), file.Size(), name, &length), 0u);
    EXPECT_STREQ(name, "Picture");
    uint32_t kind = 0;
    ASSERT_EQ(KvEdObjectKind(0, 0, file.bytes.data(), file.Size(), &kind), 0u);
    EXPECT_EQ(kind, 0x80000001u);
    Blob plain;
    plain.Class(CKO_DATA).Label("notes");
    length = sizeof(name);
    EXPECT_EQ(KvEdLabelToFileName(0, plain.bytes.data(), plain.Size(), name, &length),
              CKR_TEMPLATE_INCONSISTENT);
    // A data object with a label like "notes" is no error here, as it is for the file name; it
    // gets kind 0.
    ASSERT_EQ(KvEdObjectKind(0, 0, plain.bytes.data(), plain.Size(), &kind), 0u);
    EXPECT_EQ(kind, 0u);
}

TEST(KvEdP11Hooks, UserTypesAndKeyIds) {
    struct Case {
        uint32_t userType;
        uint32_t rv;
        const char* app;
        uint32_t flag;
    };
    const Case cases[] = {
        {CKU_SO, 0, "VeltoRsa", 0},        {CKU_USER, 0, "VeltoRsa", 1},
        {0x80000002, 0, "VeltoStamp", 1},  {0x81000003, 0, "VeltoLicence", 0},
        {2, CKR_USER_TYPE_INVALID, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userType);
        char name[33] = {};
        uint32_t length = sizeof(name);
        // 99 is a value no row expects, so a hook that succeeds without setting the flag is
        // caught.
        uint32_t flag = 99;
        EXPECT_EQ(KvEdAppIdToName(0, c.userType, &flag, name, &length), c.rv);
        if (c.rv == 0) {
            EXPECT_STREQ(name, c.app);
            EXPECT_EQ(flag, c.flag);
        }
    }
    char id[128];
    uint32_t length = sizeof(id);
    // The numbers cross over: 2 gives the suffix #1 and 1 gives #2, so a caller cannot copy the
    // argument into the id.
    ASSERT_EQ(KvEdMakeKeyId(nullptr, "RSA1", 2, id, &length), 0u);
    EXPECT_STREQ(id, "RSA1#1");
    length = sizeof(id);
    ASSERT_EQ(KvEdMakeKeyId(nullptr, "RSA1", 1, id, &length), 0u);
    EXPECT_STREQ(id, "RSA1#2");
}

// TEST_F takes the suite's name from the fixture class, so this empty class gives the test a suite
// of its own with CP11Test's set-up.
class CEditionTokenTest : public CP11Test {};

TEST_F(CEditionTokenTest, KeyPairBlobChecksAndKeyObjectLabels) {
    ASSERT_EQ(Init(), CKR_OK);
    const uint32_t slot = static_cast<uint32_t>(slot_);
    // Checks of the blob itself come before anything is written.
    std::vector<uint8_t> blob(18, 0);
    blob[0] = 1;
    // This blob is refused for its length and the next one, 40 bytes that start with 2, for its
    // content; both calls come before this test logs in.
    EXPECT_EQ(KvEdImportKeyPair(slot, 0, 0, 1, 1, 1, blob.data(), 18), CKR_WRAPPED_KEY_LEN_RANGE);
    blob.assign(40, 0);
    blob[0] = 2;
    EXPECT_EQ(KvEdImportKeyPair(slot, 0, 0, 1, 1, 1, blob.data(), 40), CKR_WRAPPED_KEY_INVALID);

    // A container named as the fixed labels expect gets their labels.
    const CK_SESSION_HANDLE session = Open(true);
    ASSERT_EQ(fl_->C_Login(session, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    uint32_t app = 0;
    ASSERT_EQ(P11OpenApp(slot, kApp, &app), P11Rc::Ok());
    uint32_t container = 0;
    // The label depends on the container's name: "RSA2" is the one that VELTO_PKCS11_PRI_ENV leads
    // to in the first test, so the label expected below ends in _ENV too.
    ASSERT_EQ(SlotCall_CntCreate(app, "RSA2", &container), 0u);
    char label[64] = {};
    uint32_t length = sizeof(label);
    uint32_t a = 0;
    uint32_t b = 0;
    ASSERT_EQ(KvEdKeyObjectLabel(slot, app, container, 2, &a, &b, label, &length), 0u);
    EXPECT_STREQ(label, "VELTO_PKCS11_PUB_ENV");
    // 20 characters and the terminating zero, so the length handed back counts the zero.
    EXPECT_EQ(length, 21u);
    EXPECT_EQ(KvEdKeyObjectLabel(slot, app, container, 4, &a, &b, label, &length),
              CKR_ATTRIBUTE_VALUE_INVALID);
}

}  // namespace
}  // namespace KvP11Test

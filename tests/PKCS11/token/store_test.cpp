// Token objects kept in the token's content: data objects and secret keys as object-store
// entries, certificates in container key specs, data objects in named files; read back from
// the token, in this process and in a new one.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "p11/token/P11AppCache.h"
#include "p11/token/P11BlobStrip.h"
#include "p11/token/P11ContainerMap.h"
#include "p11/token/P11FileCache.h"
#include "p11/token/P11TokHandles.h"
#include "slot/store/SlotStore.h"
#include "store_fixture.h"
#include "token_blob.h"

namespace {

// A missing attribute gives an empty string, the same as an attribute without a value. Comparing
// with a non-empty text therefore also proves that the attribute is there.
std::string TextAttr(const P11Bytes& blob, CK_ATTRIBUTE_TYPE type) {
    const uint8_t* value = nullptr;
    size_t n = 0;
    return P11BlobFindAttr(blob.data(), blob.size(), type, &value, &n) == CKR_OK
               ? std::string(value, value + n)
               : std::string();
}

// The detour through std::string loses nothing, since the string is built from a pointer range and
// keeps zero bytes, as DER data needs.
std::vector<uint8_t> BytesAttr(const P11Bytes& blob, CK_ATTRIBUTE_TYPE type) {
    const std::string s = TextAttr(blob, type);
    return std::vector<uint8_t>(s.begin(), s.end());
}

Tmpl DataTemplate(const std::string& label, bool isPrivate, const std::string& value) {
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_DATA)
        .Bool(CKA_TOKEN, true)
        .Bool(CKA_PRIVATE, isPrivate)
        .Text(CKA_LABEL, label)
        .Text(CKA_VALUE, value);
    return t;
}

// Takes each object through create, read, an update of equal size, a growing update and delete,
// always using the handle that Create returned. The cases run one after another on the same token,
// and each deletes its object before the next begins.
TEST_F(TokenStoreTest, EntriesAreStoredReadChangedUnderTheirHandleAndDeleted) {
    const struct {
        const char* what;
        CK_OBJECT_CLASS cls;
        Tmpl t;
        // Expected top four bits of the handle: 0 for the data objects, 4 for the secret key.
        uint32_t nibble;
        // The secret key's template does not set CKA_PRIVATE, yet its entry is expected to be
        // private.
        bool privateEntry;
    } cases[] = {
        {"public data", CKO_DATA, DataTemplate("notes", false, "public value"), 0, false},
        {"private data", CKO_DATA, DataTemplate("secret notes", true, "private value"), 0, true},
        {"secret key", CKO_SECRET_KEY,
         Tmpl()
             .Ulong(CKA_CLASS, CKO_SECRET_KEY)
             .Ulong(CKA_KEY_TYPE, CKK_AES)
             .Bool(CKA_TOKEN, true)
             .Text(CKA_LABEL, "aes")
             .Bytes(CKA_VALUE, std::vector<uint8_t>(16, 0x5A)),
         4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const P11Bytes blob = BlobOf(c.t);
        P11TokenStore store(slot_);
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(store.Create(c.cls, blob.data(), blob.size(), &handle), P11Rc::Ok());
        EXPECT_EQ(handle >> 28, c.nibble);
        EXPECT_EQ((handle & 0x10000) != 0, c.privateEntry) << "bit 16 marks a private entry";

        P11Bytes read;
        ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
        EXPECT_EQ(read, blob);
        // One byte too few must be refused, and the length must come back as the full size so that
        // a caller knows what to allocate for the next try.
        CK_ULONG shortLength = blob.size() - 1;
        std::vector<uint8_t> shortBuffer(shortLength);
        EXPECT_EQ(store.Read(handle, shortBuffer.data(), &shortLength),
                  P11Rc::Ck(CKR_BUFFER_TOO_SMALL));
        EXPECT_EQ(shortLength, blob.size());

        // A change of the same size stays in place; a longer one moves to a new entry. The
        // application's handle names the object either way.
        P11Bytes same = blob;
        // Inverting the last byte keeps the length and guarantees that the content differs, so a
        // read that still returned the old blob would fail the comparison.
        same.back() ^= 0xFF;
        ASSERT_EQ(store.Update(handle, same.data(), same.size()), P11Rc::Ok());
        ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
        EXPECT_EQ(read, same);
        // Resolving to the same value shows that the update in place did not redirect the handle
        // to another entry.
        EXPECT_EQ(P11FileCache::Instance().Resolve(slot_, handle), handle);
        P11Bytes longer = blob;
        // This label has 38 characters and replaces one of 5 ("notes"), 12 ("secret notes") or 3
        // ("aes"), so the blob grows in every case.
        const std::string label = "a label long enough to change the size";
        ASSERT_EQ(P11BlobSetAttr(&longer, CKA_LABEL, reinterpret_cast<const uint8_t*>(label.data()),
                                 label.size()),
                  CKR_OK);
        ASSERT_EQ(store.Update(handle, longer.data(), longer.size()), P11Rc::Ok());
        ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
        EXPECT_EQ(TextAttr(read, CKA_LABEL), label);
        if (c.cls == CKO_DATA) {
            std::vector<CK_OBJECT_HANDLE> listed;
            ASSERT_EQ(store.Enumerate(&listed), P11Rc::Ok());
            // Exactly one match rules out two errors after the move: the old handle missing from
            // the list, and the object listed twice under it.
            EXPECT_EQ(std::count(listed.begin(), listed.end(), handle), 1) << "listed as it was";
        }

        // The object has moved by now, so deleting by the original handle must reach the new
        // entry; the read after it must fail.
        ASSERT_EQ(store.Delete(handle), P11Rc::Ok());
        EXPECT_NE(ReadBack(handle, &read), P11Rc::Ok());
    }
}

// Stores a private data object, stops the client, and lets a child process look for the object
// under the same handle value. The child captures the handle and the expected blob from the
// parent, so the test shows that the number itself stays valid, not just that the content can be
// listed.
TEST_F(TokenStoreTest, ObjectsAreFoundAgainByANewProcess) {
    const P11Bytes data = BlobOf(DataTemplate("kept", true, "survives the process"));
    P11TokenStore store(slot_);
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(store.Create(CKO_DATA, data.data(), data.size(), &handle), P11Rc::Ok());
    // The parent gives up its client before the child attaches one of its own, so the child cannot
    // rely on the parent's running client.
    ASSERT_EQ(StopClient(), 0u);

    auto child = RunChild([&](KvSlotTest::CChild& self) {
        const uint32_t slot = KvSlotTest::AttachClient();
        uint32_t app = 0;
        // The order matters: each step needs the result of the one before, and the short circuit
        // keeps VerifyUser from running on an application that was not opened. The PIN is verified
        // again because this application handle is new.
        if (slot == 0 || !P11OpenApp(slot, "VeltoRsa", &app).IsOk() || VerifyUser(app) != 0) {
            self.Say("no slot");
            return 1;
        }
        P11TokenStore fresh(slot);
        std::vector<CK_OBJECT_HANDLE> handles;
        const P11Rc listed = fresh.Enumerate(&handles);
        const bool found = std::find(handles.begin(), handles.end(), handle) != handles.end();
        // A buffer of the largest blob size lets one read do, without asking for the length first;
        // the vector is cut to the reported length afterwards.
        std::vector<uint8_t> read(P11TokenObjectStore::kMaxBlob);
        CK_ULONG length = read.size();
        const P11Rc rc = fresh.Read(handle, read.data(), &length);
        read.resize(length);
        const bool same = rc.IsOk() && P11Bytes(read.begin(), read.end()) == data;
        // The results reach the parent as one line of text. The number after "listed" is the
        // return code, so 0 means success, while "found" and "same" are booleans and must be 1.
        self.Say("listed " + std::to_string(listed.value()) + " found " + std::to_string(found) +
                 " same " + std::to_string(same));
        // Exit code 1 means the child got no usable slot or application, 2 that a check on the
        // object failed.
        return listed.IsOk() && found && same ? 0 : 2;
    });
    std::vector<std::string> lines;
    EXPECT_TRUE(child->Wait(&lines));
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"listed 0 found 1 same 1"});
}

// For each key type, imports the key pair, places a certificate beside it, reads the certificate
// back and deletes it again. The key import comes first because it creates the container that the
// certificate's label must then lead to.
TEST_F(TokenStoreTest, CertificatesMadeByOpensslAreStoredInTheirKeySpecAndReadBackIdentical) {
    // The key pairs first (imported from OpenSSL), then certificates of them by openssl req.
    const Bytes rsa = Pkcs8("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    const Bytes sm2 = Pkcs8("sm2", "-algorithm SM2");
    ASSERT_TRUE(
        Openssl("req -x509 -new -key rsa.pem -sha256 -subj /CN=rsa-store -days 30 "
                "-outform DER -out rsa.der"));
    ASSERT_TRUE(
        Openssl("req -x509 -new -key sm2.pem -sm3 -subj /CN=sm2-store -days 30 "
                "-outform DER -out sm2.der"));
    Pkey sm2Key = Load(sm2);
    // The two rows cover both id suffixes: "#1" must lead to key spec 2 and "#2" to key spec 1.
    const struct {
        const char* file;
        const char* label;
        const char* id;
        uint32_t keySpec;
        P11Bytes key;
    } cases[] = {
        {"rsa.der", "RSA1", "RSA1#1", 2, RsaKeyBlob("RSA1", 2, rsa)},
        {"sm2.der", "SM2X", "SM2X#2", 1, Sm2KeyBlob("SM2X", 1, sm2Key.get())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        uint32_t container = 0;
        CK_OBJECT_HANDLE privateKey = 0;
        ASSERT_EQ(ImportKey(c.key, &container, &privateKey), P11Rc::Ok());
        EXPECT_EQ(FindContainer(c.label), container) << "created under the label's name";

        const std::vector<uint8_t> der = FileBytes(c.file);
        ASSERT_FALSE(der.empty());
        const P11Bytes blob = BlobOf(Tmpl()
                                         .Ulong(CKA_CLASS, CKO_CERTIFICATE)
                                         .Ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
                                         .Bool(CKA_TOKEN, true)
                                         .Text(CKA_LABEL, c.label)
                                         .Text(CKA_ID, c.id)
                                         .Bytes(CKA_SUBJECT, {0x30, 0x00})
                                         .Bytes(CKA_VALUE, der));
        uint32_t keySpec = 0;
        uint32_t same = 0;
        // The certificate states its place only through its label and id, and these must lead to
        // the container that the key import created, not to a new one.
        ASSERT_EQ(P11ContainerForObject(app_, blob.data(), blob.size(), &same, &keySpec),
                  P11Rc::Ok());
        EXPECT_EQ(same, container);
        EXPECT_EQ(keySpec, c.keySpec);

        P11TokenStore store(slot_);
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(store.CreateInContainer(kP11KindCert, container, keySpec, blob.data(),
                                          blob.size(), &handle),
                  P11Rc::Ok());
        EXPECT_EQ(handle >> 28, kP11KindCert);
        // The key spec sits in bits 16 to 19 of the handle, below the kind in the top four bits.
        // For the RSA row, spec 2 appears there as 0x20000.
        EXPECT_EQ((handle >> 16) & 0xF, keySpec);
        P11Bytes read;
        ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
        EXPECT_EQ(BytesAttr(read, CKA_VALUE), der);
        EXPECT_EQ(TextAttr(read, CKA_ID), c.id);
        EXPECT_EQ(TextAttr(read, CKA_LABEL), c.label);

        // A key spec holds one certificate: a second create for the same place must fail rather
        // than replace the first, even with identical content.
        CK_OBJECT_HANDLE second = 0;
        EXPECT_EQ(store.CreateInContainer(kP11KindCert, container, keySpec, blob.data(),
                                          blob.size(), &second),
                  P11Rc::Ck(CKR_FUNCTION_FAILED));

        // The certificate goes; the container keeps its key pair.
        ASSERT_EQ(store.Delete(handle), P11Rc::Ok());
        EXPECT_NE(ReadBack(handle, &read), P11Rc::Ok());
        EXPECT_EQ(FindContainer(c.label), container);
        EXPECT_EQ(ReadBack(privateKey, &read), P11Rc::Ok());
    }
}

// Stores a certificate whose key is not in the container, which therefore belongs to neither key
// spec. It is passed with key spec 0 and must behave like other objects on read, update and
// delete.
TEST_F(TokenStoreTest, CertificateWithoutKeySpecLivesInTwoFilesBesideItsContainer) {
    ASSERT_TRUE(
        Openssl("req -x509 -newkey rsa:1024 -nodes -keyout extra.key -subj /CN=extra "
                "-days 30 -outform DER -out extra.der"));
    const std::vector<uint8_t> der = FileBytes("extra.der");
    // There is no CKA_ID here, so nothing in the blob names a key spec; the container is looked up
    // by name instead.
    const P11Bytes blob = BlobOf(Tmpl()
                                     .Ulong(CKA_CLASS, CKO_CERTIFICATE)
                                     .Bool(CKA_TOKEN, true)
                                     .Text(CKA_LABEL, "an issuer's certificate")
                                     .Bytes(CKA_VALUE, der));
    const uint32_t container = FindContainer("rsa-1");
    ASSERT_NE(container, 0u);
    P11TokenStore store(slot_);
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(
        store.CreateInContainer(kP11KindCert, container, 0, blob.data(), blob.size(), &handle),
        P11Rc::Ok());
    EXPECT_EQ((handle >> 16) & 0xF, 0u) << "no key spec";
    uint32_t fileId = 0;
    // Both file names are the container's name with a suffix. The lookups matter only for their
    // return code, where 0 means found; the id itself is not used.
    EXPECT_EQ(SlotCall_FileFindEx(app_, "rsa-1Cert0", &fileId), 0u);
    EXPECT_EQ(SlotCall_FileFindEx(app_, "rsa-1CertA0", &fileId), 0u);
    P11Bytes read;
    ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
    EXPECT_EQ(BytesAttr(read, CKA_VALUE), der);
    EXPECT_EQ(TextAttr(read, CKA_LABEL), "an issuer's certificate");

    const P11Bytes relabelled = BlobOf(Tmpl()
                                           .Ulong(CKA_CLASS, CKO_CERTIFICATE)
                                           .Bool(CKA_TOKEN, true)
                                           .Text(CKA_LABEL, "renamed")
                                           .Bytes(CKA_VALUE, der));
    // Only the label differs from the stored object, so the value must stay and the handle must
    // now give the new label.
    ASSERT_EQ(store.Update(handle, relabelled.data(), relabelled.size()), P11Rc::Ok());
    ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
    EXPECT_EQ(TextAttr(read, CKA_LABEL), "renamed");
    ASSERT_EQ(store.Delete(handle), P11Rc::Ok());
    EXPECT_NE(SlotCall_FileFindEx(app_, "rsa-1Cert0", &fileId), 0u);
    EXPECT_NE(ReadBack(handle, &read), P11Rc::Ok());
}

TEST_F(TokenStoreTest, ProvisionedKeysAndCertificatesReadFromTheContainer) {
    // Built from the container's content: the provider never stored entries for these.
    const struct {
        const char* container;
        uint32_t kind;
        CK_OBJECT_CLASS cls;
    } cases[] = {
        {"rsa-1", kP11KindCert, CKO_CERTIFICATE},    {"rsa-1", kP11KindPublic, CKO_PUBLIC_KEY},
        {"rsa-1", kP11KindPrivate, CKO_PRIVATE_KEY}, {"sm2-2", kP11KindCert, CKO_CERTIFICATE},
        {"sm2-2", kP11KindPublic, CKO_PUBLIC_KEY},   {"sm2-2", kP11KindPrivate, CKO_PRIVATE_KEY},
    };
    for (const auto& c : cases) {
        // Each of the six rows is checked for both key specs, which makes twelve objects.
        for (const uint32_t keySpec : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.container) + " kind " + std::to_string(c.kind) + " spec " +
                         std::to_string(keySpec));
            const uint32_t container = FindContainer(c.container);
            ASSERT_NE(container, 0u);
            CK_OBJECT_HANDLE handle = 0;
            // The handle is computed from the token type, key spec, container and kind, so the
            // object is reached without creating or listing it first.
            ASSERT_EQ(P11TokKeyPairHandle(kP11TokenTypeStore, keySpec, container, c.kind, &handle),
                      P11Rc::Ok());
            P11Bytes read;
            ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
            std::unique_ptr<P11AttrList> list;
            ASSERT_EQ(P11BlobRead(read.data(), read.size(), &list), CKR_OK);
            // 99 is none of the expected classes, so a value left unset could not pass the
            // comparison below.
            CK_ULONG cls = 99;
            ASSERT_NE(list->Find(CKA_CLASS), nullptr);
            ASSERT_TRUE(list->Find(CKA_CLASS)->GetUlong(&cls));
            EXPECT_EQ(cls, c.cls);
            EXPECT_EQ(TextAttr(read, CKA_LABEL), c.container);
            EXPECT_EQ(TextAttr(read, CKA_ID),
                      std::string(c.container) + (keySpec == 2 ? "#1" : "#2"));
            // Each key spec's certificate states one usage, which its keys follow.
            if (c.kind == kP11KindPublic) {
                // Key spec 2 must verify and not encrypt, key spec 1 the reverse. Comparing with
                // the condition checks the cleared flag as well as the set one.
                EXPECT_EQ(list->AttrByte(CKA_VERIFY) != 0, keySpec == 2);
                EXPECT_EQ(list->AttrByte(CKA_ENCRYPT) != 0, keySpec == 1);
            }
        }
    }
}

// Follows one mapped data object through creation, three updates and deletion. The label selects
// the file, so content and privacy may change under the same handle but the label may not.
TEST_F(TokenStoreTest, MappedLabelsLiveInFilesThatKeepTheirHandle) {
    // The edition maps this label to the file "Version" of the application.
    const std::string label = "VELTO_PKCS11_VERS_SIG";
    const P11Bytes version = BlobOf(DataTemplate(label, false, "1.0"));
    P11TokenStore store(slot_);
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(store.Create(CKO_DATA, version.data(), version.size(), &handle), P11Rc::Ok());
    // The top four bits are 9 for an object kept in a file, where the unmapped data objects of the
    // first test have 0.
    EXPECT_EQ(handle >> 28, 9u);
    uint32_t fileId = 0;
    EXPECT_EQ(SlotCall_FileFindEx(app_, "Version", &fileId), 0u);
    P11Bytes read;
    ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
    EXPECT_EQ(TextAttr(read, CKA_VALUE), "1.0");
    EXPECT_EQ(TextAttr(read, CKA_LABEL), label);

    // "1.0" and "1.1" have the same length, so this update changes content but not size; the next
    // one changes both the size and the privacy.
    const P11Bytes sameSize = BlobOf(DataTemplate(label, false, "1.1"));
    ASSERT_EQ(store.Update(handle, sameSize.data(), sameSize.size()), P11Rc::Ok());
    ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
    EXPECT_EQ(TextAttr(read, CKA_VALUE), "1.1");

    const P11Bytes changed = BlobOf(DataTemplate(label, true, "2.0, now private"));
    ASSERT_EQ(store.Update(handle, changed.data(), changed.size()), P11Rc::Ok());
    ASSERT_EQ(ReadBack(handle, &read), P11Rc::Ok());
    EXPECT_EQ(TextAttr(read, CKA_VALUE), "2.0, now private");
    std::unique_ptr<P11AttrList> list;
    ASSERT_EQ(P11BlobRead(read.data(), read.size(), &list), CKR_OK);
    EXPECT_TRUE(list->IsPrivate()) << "privacy follows the file's rights";

    // The new label is a different one from the label that led to this file, so the update is
    // refused as inconsistent with the object. The handle must still work for the delete that
    // follows.
    const P11Bytes renamed = BlobOf(DataTemplate("VELTO_PKCS11_CHAIN_SIG", false, "chain"));
    EXPECT_EQ(store.Update(handle, renamed.data(), renamed.size()),
              P11Rc::Ck(CKR_TEMPLATE_INCONSISTENT));

    ASSERT_EQ(store.Delete(handle), P11Rc::Ok());
    EXPECT_NE(ReadBack(handle, &read), P11Rc::Ok());
    EXPECT_NE(SlotCall_FileFindEx(app_, "Version", &fileId), 0u);
}

// Each handle fails for a different reason, but the result must be the same error code.
TEST_F(TokenStoreTest, HandlesOfOtherKindsAreRefused) {
    P11TokenStore store(slot_);
    P11Bytes read;
    // Bit 31 with another nibble than 9 (8 is a session object): such a handle names nothing.
    EXPECT_EQ(ReadBack(0xA0000001, &read), P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID));
    // Here the top four bits are the right 9, so the refusal must come from the rest of the
    // number.
    EXPECT_EQ(ReadBack(0x90ABCDEF, &read), P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID))
        << "a file handle nobody handed out";
    // The expected code is about the handle, although the data pointer is null as well.
    EXPECT_EQ(store.Update(0, nullptr, 0), P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID));
}

}  // namespace

// The stored attribute blob: exact layout, round trips, and malformed blobs refused.

#include <gtest/gtest.h>

#include "p11/object/P11AttrBlob.h"
#include "p11_template.h"

namespace {

// Copies the bytes into a std::vector so that a blob can be compared with a braced list of
// expected bytes.
std::vector<uint8_t> Bytes(const P11Bytes& b) {
    return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(P11AttrBlob, UlongValuesAreStoredAsFourLittleEndianBytes) {
    P11AttrList list;
    list.Update(P11Attr::Ulong(CKA_CLASS, CKO_PRIVATE_KEY));
    P11Bytes blob;
    ASSERT_EQ(P11BlobWrite(list, &blob), CKR_OK);
    // Three little-endian words: type 0 (CKA_CLASS), length 4, value 3 (CKO_PRIVATE_KEY). The
    // length counts the stored bytes, not the size of the CK_ULONG in memory.
    EXPECT_EQ(Bytes(blob), (std::vector<uint8_t>{0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}));

    std::unique_ptr<P11AttrList> read;
    ASSERT_EQ(P11BlobRead(blob.data(), blob.size(), &read), CKR_OK);
    const P11Attr* cls = read->Find(CKA_CLASS);
    ASSERT_NE(cls, nullptr);
    // Reading widens the four stored bytes back to a full CK_ULONG, which GetUlong then accepts.
    EXPECT_EQ(cls->Length(), sizeof(CK_ULONG));
    CK_ULONG v = 0;
    ASSERT_TRUE(cls->GetUlong(&v));
    EXPECT_EQ(v, CKO_PRIVATE_KEY);
}

TEST(P11AttrBlob, RoundTripKeepsEveryRecordAndOrder) {
    P11AttrList list;
    Tmpl t;
    t.Ulong(CKA_CLASS, CKO_SECRET_KEY)
        .Ulong(CKA_KEY_TYPE, CKK_AES)
        .Bool(CKA_TOKEN, true)
        .Bytes(CKA_VALUE, Filled(300, 0xAB))
        .Ulong(0x10005, 256)  // the vendor key size is a number too
        .Raw(CKA_LABEL, nullptr, 0);
    ASSERT_EQ(list.AddTemplate(t.data(), t.size()), CKR_OK);
    P11Bytes blob;
    ASSERT_EQ(P11BlobWrite(list, &blob), CKR_OK);
    // Six records have an 8-byte header each, 48 in all. The values add class 4, key type 4, token
    // flag 1, key value 300, vendor number 4 and label 0, so the blob is 361 bytes long.
    EXPECT_EQ(blob.size(), 6 * 8 + 4 + 4 + 1 + 300 + 4 + 0u);
    // The newest attribute comes first; an empty last record reads back empty.
    EXPECT_EQ(blob[0], CKA_LABEL);

    std::unique_ptr<P11AttrList> read;
    ASSERT_EQ(P11BlobRead(blob.data(), blob.size(), &read), CKR_OK);
    P11Bytes again;
    ASSERT_EQ(P11BlobWrite(*read, &again), CKR_OK);
    // Reading reverses the order; writing the reread list twice gives the first blob back.
    std::unique_ptr<P11AttrList> reread;
    ASSERT_EQ(P11BlobRead(again.data(), again.size(), &reread), CKR_OK);
    P11Bytes third;
    ASSERT_EQ(P11BlobWrite(*reread, &third), CKR_OK);
    EXPECT_EQ(third, blob);
    ASSERT_NE(read->Find(CKA_LABEL), nullptr);
    EXPECT_EQ(read->Find(CKA_LABEL)->Length(), 0u);
    // 300 is 0x012C, so this record also needs the second byte of the length field.
    EXPECT_EQ(read->Find(CKA_VALUE)->Value(), P11Bytes(300, 0xAB));
}

TEST(P11AttrBlob, MalformedBlobsAreRefused) {
    // A well-formed record: type 3 (CKA_LABEL), length 2, then the two value bytes. The cases
    // below spoil one part of this shape at a time.
    const std::vector<uint8_t> label{3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'};
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        CK_RV expected;
    } cases[] = {
        {"empty", {}, CKR_OK},
        {"seven bytes", {3, 0, 0, 0, 0, 0, 0}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"one record", label, CKR_OK},
        {"three stray bytes",
         {3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 1, 2, 3},
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"value past the end", {3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"huge length", {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"number of 2 bytes", {0, 0, 0, 0, 2, 0, 0, 0, 1, 0}, CKR_ATTRIBUTE_VALUE_INVALID},
        {"number cut off", {0, 0, 0, 0, 4, 0, 0, 0, 1, 0}, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    // Seven bytes are one short of a header, and so are three bytes left after a whole record. A
    // length of 0xFFFFFFFF must fail against the one byte that remains instead of wrapping around.
    // CKA_CLASS is a number, so a stored length other than 4 is refused even when its bytes are
    // all there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<P11AttrList> list;
        EXPECT_EQ(P11BlobRead(c.blob.data(), c.blob.size(), &list), c.expected);
        // An empty blob still yields a list, while a refused one leaves the pointer null.
        EXPECT_EQ(list != nullptr, c.expected == CKR_OK);
    }
}

TEST(P11AttrBlob, WriteRefusesNumbersThatAreNotEightBytesAndEmptyLists) {
    P11AttrList list;
    P11Bytes blob;
    // An empty list is an error for the writer, although the reader accepts an empty blob.
    EXPECT_EQ(P11BlobWrite(list, &blob), CKR_HOST_MEMORY);
    // This value already has the stored width of four bytes. The writer wants the in-memory width
    // and does the narrowing itself.
    list.Update(P11Attr(CKA_CLASS, "\x01\0\0\0", 4));
    EXPECT_EQ(P11BlobWrite(list, &blob), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_TRUE(blob.empty());
    // A vendor class beyond 32 bits would come back as a public key.
    list.Update(P11Attr::Ulong(CKA_CLASS, 0x100000002));
    // The low 32 bits of 0x100000002 are 2, which is CKO_PUBLIC_KEY, so narrowing would change the
    // class without notice.
    EXPECT_EQ(P11BlobWrite(list, &blob), CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST(P11AttrBlob, FindTakesTheFirstRecordReadKeepsTheLast) {
    // Three records: a label "a" (9 bytes), a second label "bc" (10 bytes) and type 0x11 with
    // length 0 (8 bytes).
    const std::vector<uint8_t> blob{3, 0, 0, 0,   1,   0,    0, 0, 'a', 3, 0, 0, 0, 2,
                                    0, 0, 0, 'b', 'c', 0x11, 0, 0, 0,   0, 0, 0, 0};
    const uint8_t* value = nullptr;
    size_t n = 0;
    ASSERT_EQ(P11BlobFindAttr(blob.data(), blob.size(), CKA_LABEL, &value, &n), CKR_OK);
    EXPECT_EQ(std::string(value, value + n), "a");
    // CKA_VALUE is 0x11, so this call and the next ask for the same record. It is present but
    // empty, and the lookup reports it just like a missing one.
    EXPECT_EQ(P11BlobFindAttr(blob.data(), blob.size(), CKA_VALUE, &value, &n),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(P11BlobFindAttr(blob.data(), blob.size(), 0x11, &value, &n), CKR_FUNCTION_FAILED);

    uint8_t buffer[1];
    // The size goes in as the capacity and comes back as the value length; one byte is just enough
    // for "a".
    size_t size = sizeof buffer;
    EXPECT_EQ(P11BlobGetAttr(blob.data(), blob.size(), CKA_LABEL, buffer, &size), CKR_OK);
    EXPECT_EQ(size, 1u);

    std::unique_ptr<P11AttrList> list;
    ASSERT_EQ(P11BlobRead(blob.data(), blob.size(), &list), CKR_OK);
    EXPECT_EQ(list->Find(CKA_LABEL)->Value(), P11Bytes({'b', 'c'}));
    // The two labels collapse into one entry, which leaves the label and the empty value.
    EXPECT_EQ(list->Count(), 2u);

    size = sizeof buffer;
    const std::vector<uint8_t> longer{3, 0, 0, 0, 2, 0, 0, 0, 'b', 'c'};
    // Two bytes do not fit the one-byte buffer, and the code is the general failure, not
    // CKR_BUFFER_TOO_SMALL as in P11BlobCopyOut.
    EXPECT_EQ(P11BlobGetAttr(longer.data(), longer.size(), CKA_LABEL, buffer, &size),
              CKR_FUNCTION_FAILED);
    // A record cut short stops the walk before a later match.
    const std::vector<uint8_t> cut{1, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'a'};
    // The first header claims 9 bytes and 9 follow it, so the bytes that look like a label record
    // lie inside that value and are not matched.
    EXPECT_EQ(P11BlobFindAttr(cut.data(), cut.size(), CKA_LABEL, &value, &n), CKR_FUNCTION_FAILED);
}

TEST(P11AttrBlob, CopyOutFollowsTheOutputConvention) {
    const uint8_t data[3] = {1, 2, 3};
    CK_ULONG length = 0;
    // A null output pointer asks for the length only.
    EXPECT_EQ(P11BlobCopyOut(nullptr, &length, data, 3), CKR_OK);
    EXPECT_EQ(length, 3u);
    uint8_t out[3] = {};
    length = 2;
    EXPECT_EQ(P11BlobCopyOut(out, &length, data, 3), CKR_BUFFER_TOO_SMALL);
    // The refused call reports the needed length and copies nothing. That length then serves as
    // the capacity for the retry below, which is why it succeeds without being set again.
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(P11BlobCopyOut(out, &length, data, 3), CKR_OK);
    EXPECT_EQ(out[2], 3);
}

}  // namespace

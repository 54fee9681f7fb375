// Slot hash contexts through the slot table: digests in one and many parts against OpenSSL,
// size queries, the chaining value before the final part, digests set from outside, and the
// refusals.

#include <cstring>

#include "platform/base/KvResult.h"
#include "SlotKeyFixture.h"
#include "slot/hash/SlotHash.h"

namespace KvSlotKeyTest {
namespace {

// EVP_Digest reports the length it wrote in n, so the buffer starts at the largest digest size and
// is then cut down, to 32 bytes for both SHA-256 and SM3.
Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// The bytes run 3, 10, 17 and so on, modulo 256: index 36 gives 255 and index 37 wraps to 6. As 7
// is odd, the pattern repeats after 256 bytes, so neighbouring 64-byte blocks differ and a skipped
// or swapped one changes the digest.
Bytes Message(size_t n) {
    Bytes m(n);
    for (size_t i = 0; i < n; ++i) {
        m[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return m;
}

class CHashTest : public CSlotKeyTest {
protected:
    // Checks with EXPECT, since a gtest ASSERT cannot be used in a function that returns a value;
    // after a failure the test goes on with whatever handle it got. The top byte of a handle must
    // hold the slot number.
    uint32_t Init(uint32_t code) {
        uint32_t h = 0;
        EXPECT_EQ(SlotCall_HashInit(slot_, code, &h), 0u);
        EXPECT_EQ(h >> 24, slot_);
        return h;
    }
    // Asks for the length with a null buffer, then fetches the bytes. It works on open and
    // finished contexts alike, so what comes back is the chaining value or the digest, depending
    // on when it is called.
    Bytes Value(uint32_t h) {
        uint32_t n = 0;
        EXPECT_EQ(SlotCall_HashGetValue(h, nullptr, &n), 0u);
        Bytes out(n);
        EXPECT_EQ(SlotCall_HashGetValue(h, out.data(), &n), 0u);
        out.resize(n);
        return out;
    }
};

TEST_F(CHashTest, DigestsMatchOpenSslInOneAndManyParts) {
    struct Case {
        uint32_t code;
        const EVP_MD* md;
    };
    const Bytes data = Message(1000);
    for (const Case& c : {Case{KV_HASH_SHA256, EVP_sha256()}, Case{KV_HASH_SM3, EVP_sm3()}}) {
        SCOPED_TRACE(c.code);
        const Bytes expected = OpenSslDigest(c.md, data);
        const uint32_t one = Init(c.code);
        ASSERT_EQ(SlotCall_HashData(one, data.data(), uint32_t(data.size()), 1), 0u);
        EXPECT_EQ(Value(one), expected);

        const uint32_t many = Init(c.code);
        // The first context is finished but not yet released, so the second one must get a handle
        // of its own.
        EXPECT_NE(many, one);
        size_t at = 0;
        // The steps probe the 64-byte block edge: 1 + 63 fills a block exactly, 64 is a whole
        // block, 65 runs one byte over, and 0 must change nothing. They add up to 400, which
        // leaves 600 bytes for the call after the loop.
        for (size_t step : {1, 63, 64, 65, 200, 0, 7}) {
            ASSERT_EQ(SlotCall_HashData(many, data.data() + at, uint32_t(step), 0), 0u);
            at += step;
        }
        ASSERT_EQ(SlotCall_HashData(many, data.data() + at, uint32_t(data.size() - at), 0), 0u);
        // The last argument marks the final part; a null pointer with length 0 closes the context
        // without adding data.
        ASSERT_EQ(SlotCall_HashData(many, nullptr, 0, 1), 0u);
        EXPECT_EQ(Value(many), expected);

        // Size query, and a buffer one byte short.
        uint32_t n = 0;
        EXPECT_EQ(SlotCall_HashGetValue(one, nullptr, &n), 0u);
        EXPECT_EQ(n, 32u);
        Bytes small(31);
        // n goes in as the buffer's size and must come back as the size needed, even though the
        // call is refused.
        n = 31;
        EXPECT_EQ(SlotCall_HashGetValue(one, small.data(), &n), KV_ERR_SLOT_SMALL_BUFFER);
        EXPECT_EQ(n, 32u);
        EXPECT_EQ(SlotCall_HashRelease(one), 0u);
        EXPECT_EQ(SlotCall_HashRelease(many), 0u);
    }
}

// Before the final part the value is the hash's chaining value: for no data, the initial value
// of the algorithm, not the digest of nothing.
TEST_F(CHashTest, ValueBeforeTheFinalPartIsTheChainingValue) {
    // The first two 32-bit words of each algorithm's standard initial value, high byte first; just
    // these 8 of the 32 bytes are compared.
    const Bytes sha256Iv = {0x6a, 0x09, 0xe6, 0x67, 0xbb, 0x67, 0xae, 0x85};
    const Bytes sm3Iv = {0x73, 0x80, 0x16, 0x6f, 0x49, 0x14, 0xb2, 0xb9};
    for (auto [code, iv] : {std::pair<uint32_t, Bytes>{KV_HASH_SHA256, sha256Iv},
                            std::pair<uint32_t, Bytes>{KV_HASH_SM3, sm3Iv}}) {
        SCOPED_TRACE(code);
        const uint32_t h = Init(code);
        const Bytes value = Value(h);
        ASSERT_EQ(value.size(), 32u);
        EXPECT_EQ(Bytes(value.begin(), value.begin() + 8), iv);
        ASSERT_EQ(SlotCall_HashData(h, nullptr, 0, 1), 0u);
        EXPECT_NE(Value(h), value);
        EXPECT_EQ(SlotCall_HashRelease(h), 0u);
    }
}

TEST_F(CHashTest, DigestSetFromOutsideIsTheValue) {
    const Bytes digest = OpenSslDigest(EVP_sm3(), Message(5));
    const uint32_t h = Init(KV_HASH_SM3);
    // Nine bytes go in first, so the test also shows that setting a digest replaces the state
    // hashed so far. It finishes the context too: the data call further down is refused.
    ASSERT_EQ(SlotCall_HashData(h, Message(9).data(), 9, 0), 0u);
    ASSERT_EQ(SlotCall_HashSetValue(h, digest.data()), 0u);
    EXPECT_EQ(Value(h), digest);
    EXPECT_EQ(SlotCall_HashData(h, Message(1).data(), 1, 0), KV_ERR_SLOT_HASH_FINISHED);

    // A caller's value of its own length: {u32 length, bytes}.
    const uint32_t v = Init(KV_SLOT_HASH_CALLER_VALUE);
    // 36 bytes is longer than a 32-byte digest, so a fixed digest length would show up here. The
    // value read back leaves out the 4-byte length in front.
    Bytes record(4 + 36);
    const uint32_t length = 36;
    memcpy(record.data(), &length, 4);
    for (uint32_t i = 0; i < length; ++i) {
        record[4 + i] = static_cast<uint8_t>(0xC0 + i);
    }
    ASSERT_EQ(SlotCall_HashSetValue(v, record.data()), 0u);
    EXPECT_EQ(Value(v), Bytes(record.begin() + 4, record.end()));
    EXPECT_EQ(SlotCall_HashSetValue(v, nullptr), KV_ERR_SLOT_BAD_ARG);
}

TEST_F(CHashTest, RefusesWhatItCannotDo) {
    uint32_t h = 0;
    EXPECT_EQ(SlotCall_HashInit(slot_, 3, &h), KV_ERR_SLOT_NOT_SUPPORTED);
    EXPECT_NE(SlotCall_HashInit(slot_, 0x80000099, &h), 0u);
    EXPECT_EQ(SlotCall_HashInit(slot_, KV_HASH_SM3, nullptr), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_HashInit(33, KV_HASH_SM3, &h), KV_ERR_SLOT_NO_DEVICE);

    h = Init(KV_HASH_SHA256);
    ASSERT_EQ(SlotCall_HashData(h, Message(3).data(), 3, 1), 0u);
    EXPECT_EQ(SlotCall_HashData(h, Message(3).data(), 3, 0), KV_ERR_SLOT_HASH_FINISHED);
    // Null data with length 3 still gets the finished error, so the context's state decides the
    // answer here, not the bad pointer.
    EXPECT_EQ(SlotCall_HashData(h, nullptr, 3, 0), KV_ERR_SLOT_HASH_FINISHED);
    EXPECT_EQ(SlotCall_HashGetValue(h, nullptr, nullptr), KV_ERR_SLOT_BAD_ARG);
    EXPECT_EQ(SlotCall_HashGetDataType(h, nullptr), KV_ERR_SLOT_BAD_ARG);
    ASSERT_EQ(SlotCall_HashRelease(h), 0u);
    uint32_t n = 32;
    Bytes out(32);
    // A released handle must be refused for reading and for a second release, and so must a handle
    // that differs from it in the lowest bit.
    EXPECT_EQ(SlotCall_HashGetValue(h, out.data(), &n), KV_ERR_SLOT_BAD_HANDLE);
    EXPECT_EQ(SlotCall_HashRelease(h), KV_ERR_SLOT_BAD_HANDLE);
    EXPECT_EQ(SlotCall_HashData(h ^ 1, nullptr, 0, 1), KV_ERR_SLOT_BAD_HANDLE);
}

// What is about to be signed stays readable, for the edition's display of it.
TEST_F(CHashTest, KeepsTheDataFedForDisplay) {
    const uint32_t h = Init(KV_HASH_SM3);
    const Bytes data = Message(300);
    ASSERT_EQ(SlotCall_HashData(h, data.data(), 100, 0), 0u);
    ASSERT_EQ(SlotCall_HashData(h, data.data() + 100, 200, 1), 0u);
    // SlotHashCopyData takes the device itself and not a slot number, so the test holds a lease on
    // the slot while it calls it.
    SlotDeviceLease lease;
    ASSERT_EQ(lease.Acquire(KvSlotId{slot_}), 0u);
    uint32_t n = 0;
    ASSERT_EQ(SlotHashCopyData(lease.get(), h, nullptr, &n), 0u);
    ASSERT_EQ(n, data.size());
    Bytes copy(n);
    // The copy must join both parts in order, 100 + 200 = 300 bytes, and must still be there after
    // the final part.
    ASSERT_EQ(SlotHashCopyData(lease.get(), h, copy.data(), &n), 0u);
    EXPECT_EQ(copy, data);
    EXPECT_EQ(SlotHashCopyData(lease.get(), h + 1, copy.data(), &n), KV_ERR_SLOT_BAD_HANDLE);
}

}  // namespace
}  // namespace KvSlotKeyTest

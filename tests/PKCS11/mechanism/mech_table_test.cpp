/*
 * These cases check the mechanism list, the per-type information and the known-type test against
 * one another, over a table of standard rows followed by a table of vendor rows. Some rows exist
 * but have no operation behind them, so the expected counts are table sizes less those rows. The
 * later cases install hooks that rewrite the vendor numbers and then look at the effect through
 * the same list and lookup calls. Those numbers outlive a single case, which is why the fixture
 * puts them back before and after each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "p11/mechanism/P11DigestOps.h"
#include "p11/mechanism/P11MechTable.h"
#include "p11/types/P11VendorIds.h"
#include "p11/mechanism/P11VendorOverride.h"

namespace {

// Every case starts and ends with the default vendor numbers.
class P11MechTableTest : public ::testing::Test {
protected:
    void SetUp() override { Restore(); }
    void TearDown() override { Restore(); }
    // The numbers go back first and the vendor rows are set up after them, because an override
    // changes both the numbers and the types under which the rows are found.
    static void Restore() {
        P11VendorIdsReset();
        P11VendorMechInit();
    }
    // Asks twice, as PKCS#11 callers do: a null buffer yields the count, then a buffer of that
    // size is filled. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    static std::vector<CK_MECHANISM_TYPE> List() {
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, P11MechList(nullptr, &count));
        std::vector<CK_MECHANISM_TYPE> list(count);
        EXPECT_EQ(CKR_OK, P11MechList(list.data(), &count));
        return list;
    }
};

// Standard rows that no operation carries out.
const CK_MECHANISM_TYPE kNotOffered[] = {
    CKM_MD2_RSA_PKCS,
    CKM_SHA_1_HMAC_GENERAL,
    CKM_SHA256_HMAC,
    CKM_SHA256_HMAC_GENERAL,
    CKM_SHA384_HMAC,
    CKM_SHA384_HMAC_GENERAL,
    CKM_SHA512_HMAC,
    CKM_SHA512_HMAC_GENERAL,
    CKM_MD2,
    CKM_MD2_HMAC,
    CKM_MD2_HMAC_GENERAL,
    CKM_MD5_HMAC_GENERAL,
    CKM_SSL3_MASTER_KEY_DERIVE,
    CKM_SSL3_KEY_AND_MAC_DERIVE,
};
// Vendor cipher rows no data call could complete: the 16-byte-key family's (the token takes
// no plain key for it) and the 32-byte-key family's (no implementation).
const CK_MECHANISM_TYPE kVendorNotOffered[] = {0x80000001, 0x80000002, 0x80000003, 0x8FFFFFFF,
                                               0x80000011, 0x80000012, 0x80000013};

// Fourteen standard rows and seven vendor rows are left out, so the expected count is both table
// sizes less 21.
TEST_F(P11MechTableTest, ListHoldsTheOfferedRowsInTableOrder) {
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, P11MechList(nullptr, &count));
    const size_t vendorOffered = kP11VendorMechCount - std::size(kVendorNotOffered);
    EXPECT_EQ(kP11MechCount - std::size(kNotOffered) + vendorOffered, count);

    std::vector<CK_MECHANISM_TYPE> list(count);
    // One entry too few must fail and still write the full count back, so that a caller can
    // enlarge its buffer and ask again.
    CK_ULONG capacity = count - 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, P11MechList(list.data(), &capacity));
    EXPECT_EQ(count, capacity);

    list = List();
    ASSERT_EQ(count, list.size());
    EXPECT_EQ(CKM_RSA_PKCS_KEY_PAIR_GEN, list.front());
    // Vendor rows close the list, so the entry just before the first of them is the last standard
    // one.
    EXPECT_EQ(CKM_AES_CBC_PAD, list[count - vendorOffered - 1]);
    EXPECT_EQ(0x80000000u, list[count - vendorOffered]);  // first vendor row
    EXPECT_EQ(0x10003u, list.back());                     // the second SM2 cipher
    // A set drops duplicates, so equal sizes mean that no type is listed twice.
    EXPECT_EQ(list.size(), std::set<CK_MECHANISM_TYPE>(list.begin(), list.end()).size());
    for (CK_MECHANISM_TYPE type : kNotOffered) {
        SCOPED_TRACE(type);
        EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), type));
    }
    for (CK_MECHANISM_TYPE type : kVendorNotOffered) {
        SCOPED_TRACE(type);
        EXPECT_EQ(list.end(), std::find(list.begin(), list.end(), type));
    }
    // What the list offers must also pass both lookups; a row filtered in one function but not in
    // another shows up here.
    for (CK_MECHANISM_TYPE type : list) {
        SCOPED_TRACE(type);
        CK_MECHANISM_INFO info{};
        EXPECT_EQ(CKR_OK, P11MechKnown(type));
        ASSERT_EQ(CKR_OK, P11MechInfo(type, &info));
        EXPECT_TRUE(info.flags & CKF_HW);
    }
}

// Flags are the PKCS#11 bits added up. For example 0x2801 is hardware 0x1, sign 0x800 and verify
// 0x2000, while 0x20301 is hardware, encrypt 0x100, decrypt 0x200 and wrap 0x20000, without the
// unwrap bit 0x40000.
TEST_F(P11MechTableTest, InformationPerMechanism) {
    struct Case {
        CK_MECHANISM_TYPE type;
        CK_RV rv;
        CK_MECHANISM_INFO info;
    };
    const Case cases[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, CKR_OK, {1024, 4096, 0x10001}},
        {CKM_GENERIC_SECRET_KEY_GEN, CKR_OK, {0, 256, 0x8001}},
        {CKM_RSA_PKCS, CKR_OK, {1024, 4096, 0x67B01}},
        {CKM_RSA_X_509, CKR_OK, {1024, 4096, 0x67B01}},
        {CKM_SHA256_RSA_PKCS, CKR_OK, {1024, 4096, 0x2801}},
        {CKM_DES3_CBC_PAD, CKR_OK, {0, 0, 0x20301}},  // wraps, never unwraps
        {CKM_AES_ECB, CKR_OK, {0, 0, 0x20301}},
        {CKM_SHA_1, CKR_OK, {0, 0, 0x401}},
        {CKM_MD5_HMAC, CKR_OK, {0, 0, 0x2801}},
        {CKM_SSL3_PRE_MASTER_KEY_GEN, CKR_OK, {48, 48, 0x8001}},
        {CKM_SSL3_SHA1_MAC, CKR_OK, {384, 384, 0x2801}},
        {CKM_AES_KEY_GEN, CKR_OK, {0, 0, 0x8001}},
        {0x80000000, CKR_OK, {0, 0, 0x8001}},     // 16-byte vendor cipher key generation
        {0x80000001, CKR_MECHANISM_INVALID, {}},  // its ECB: no plain key on the token
        {0x80000003, CKR_MECHANISM_INVALID, {}},  // its second CBC
        {0x8FFFFFFF, CKR_MECHANISM_INVALID, {}},  // its CBC with padding
        {0x80000010, CKR_OK, {32, 32, 0x8001}},   // 32-byte vendor cipher key generation
        {0x80000013, CKR_MECHANISM_INVALID, {}},  // its CBC with padding: no cipher
        {0x10005, CKR_OK, {0, 0, 0x401}},         // SM3
        {0x10009, CKR_OK, {0, 0, 0x10001}},       // SM2 key pairs
        {0x10004, CKR_OK, {256, 256, 0x2801}},    // SM3 with SM2
        {0x10001, CKR_OK, {256, 256, 0x60301}},   // SM2 cipher
        {0x10002, CKR_MECHANISM_INVALID, {}},     // reserved SM2 number: no row
        {0x46, CKR_MECHANISM_INVALID, {}},
        {CKM_SHA224, CKR_MECHANISM_INVALID, {}},
        {CKM_DES_MAC, CKR_MECHANISM_INVALID, {}},
        {0, CKR_OK, {1024, 4096, 0x10001}},  // 0 is a standard type, not an empty row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type);
        // Starts at zero, and the refused types expect zeros, so a refused lookup must leave no
        // sizes or flags behind.
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(c.rv, P11MechInfo(c.type, &info));
        EXPECT_EQ(c.rv, P11MechKnown(c.type));
        EXPECT_EQ(c.info.ulMinKeySize, info.ulMinKeySize);
        EXPECT_EQ(c.info.ulMaxKeySize, info.ulMaxKeySize);
        EXPECT_EQ(c.info.flags, info.flags);
    }
    // A null buffer alone is a size query for the list; it is the null count that makes the second
    // call a bad argument.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, P11MechInfo(CKM_MD5, nullptr));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, P11MechList(nullptr, nullptr));
}

// These types do have rows in the tables, yet a lookup must answer as it does for a type that has
// none.
TEST_F(P11MechTableTest, RowsWithoutAnOperationAreRefused) {
    std::vector<CK_MECHANISM_TYPE> refused(std::begin(kNotOffered), std::end(kNotOffered));
    refused.insert(refused.end(), std::begin(kVendorNotOffered), std::end(kVendorNotOffered));
    for (CK_MECHANISM_TYPE type : refused) {
        SCOPED_TRACE(::testing::Message() << std::hex << type);
        CK_MECHANISM_INFO info{};
        EXPECT_EQ(CKR_MECHANISM_INVALID, P11MechKnown(type));
        EXPECT_EQ(CKR_MECHANISM_INVALID, P11MechInfo(type, &info));
    }
}

constexpr uint32_t kMovedSm3 = 0x80001234;
constexpr size_t kSm3Word = 2 + 11;  // words run from 2; SM3 is the twelfth number

// Returning 0 accepts the override.
uint32_t MoveSm3(P11InitConfig* config) {
    config->words[kSm3Word] = kMovedSm3;  // every other number is left at 0
    return 0;
}

TEST_F(P11MechTableTest, OverrideReplacesEveryNumberAndRetypesTheVendorRows) {
    P11VendorOverride(MoveSm3);
    EXPECT_EQ(kMovedSm3, P11Vendor(kP11VendorSm3));
    EXPECT_EQ(0u, P11Vendor(kP11VendorKeySm2));  // replaced by what the hook left: 0

    // Only SM3 keeps a vendor row; the zeroed ones count as absent.
    const std::vector<CK_MECHANISM_TYPE> list = List();
    // The one vendor row left is SM3. A row whose number became 0 must not be listed as type 0,
    // which already belongs to the first standard row.
    ASSERT_EQ(kP11MechCount - std::size(kNotOffered) + 1, list.size());
    EXPECT_EQ(kMovedSm3, list.back());
    EXPECT_EQ(CKR_OK, P11MechKnown(kMovedSm3));
    EXPECT_EQ(CKR_MECHANISM_INVALID, P11MechKnown(0x10005));

    // The digest class goes by the current number too. Both calls use the same context, so the
    // refused one must leave it fit for the next; 32 is SM3's digest length in bytes.
    P11OpContext ctx;
    EXPECT_EQ(P11Rc::Ck(CKR_MECHANISM_INVALID),
              kP11DigestClass.init(&ctx, CK_MECHANISM{0x10005, nullptr, 0}));
    EXPECT_EQ(P11Rc::Ok(), kP11DigestClass.init(&ctx, CK_MECHANISM{kMovedSm3, nullptr, 0}));
    EXPECT_EQ(32u, ctx.digest.length);
}

// Gives each word from 2 on a value that names its own position, so a wrongly mapped number tells
// which word it came from: word 13 becomes 0x100D.
uint32_t NumberEveryWord(P11InitConfig* config) {
    EXPECT_EQ(128u, config->words[1]);
    for (uint32_t i = 2; i < 32; ++i) {
        config->words[i] = 0x1000 + i;
    }
    return 0;
}

// Pairs an index in the vendor table with the word that feeds it. The two do not run in step:
// index 27 takes word 28, but index 11 takes word 29.
TEST_F(P11MechTableTest, OverrideWordsMapToTheirNumbers) {
    P11VendorOverride(NumberEveryWord);
    const struct {
        size_t index;
        uint32_t word;
    } cases[] = {
        {kP11VendorSm2KeyPairGen, 2},
        {kP11VendorSm2Reserved, 3},
        {kP11VendorSm3Sm2, 4},
        {kP11VendorSm2Cipher, 5},
        {kP11VendorSm2Cipher2, 6},
        {kP11VendorKeySm2, 7},
        {kP11VendorCurve, 8},
        {kP11VendorKeyBits, 12},
        {kP11VendorSm3, 13},
        {kP11VendorSym32KeyGen, 14},
        {kP11VendorSym32Extra, 16},
        {kP11VendorKeySym32, 19},
        {kP11VendorSym16Cbc2, 22},
        {kP11VendorSym16Cbc, 23},
        {kP11VendorKeySym16, 25},
        {9, 26},
        {10, 27},
        {27, 28},
        {11, 29},
        {28, 30},
        {6, 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(0x1000u + c.word, P11VendorIds()[c.index]);
    }
    EXPECT_EQ(CKR_OK, P11MechKnown(0x1000 + 13));  // SM3's new number
}

// Writes a number before reporting failure, so the case would notice words being taken over in
// spite of the nonzero result.
uint32_t FailingHook(P11InitConfig* config) {
    config->words[kSm3Word] = kMovedSm3;
    return 1;
}

// Reports success but clears word 1, which must count as declining the override.
uint32_t SizeClearingHook(P11InitConfig* config) {
    config->words[kSm3Word] = kMovedSm3;
    config->words[1] = 0;
    return 0;
}

// The third hook is an empty one. Nothing is restored between the rounds, since each must leave
// SM3's default number and the full list in place.
TEST_F(P11MechTableTest, FailedOrDeclinedOverrideChangesNothing) {
    for (P11InitConfigHook hook : {FailingHook, SizeClearingHook, P11InitConfigHook{}}) {
        P11VendorOverride(hook);
        EXPECT_EQ(0x10005u, P11Vendor(kP11VendorSm3));
        EXPECT_EQ(kP11MechCount - std::size(kNotOffered) + kP11VendorMechCount -
                      std::size(kVendorNotOffered),
                  List().size());
    }
}

}  // namespace

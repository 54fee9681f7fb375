// The known-answer self-tests pass on the national algorithms, fail with the code of each
// answer that is changed (and stop there), and never swap the process's random source; the
// status query runs them and then looks at the generator.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "gm/drbg/gm_handle_cell.h"
#include "gm/drbg/gm_sm3_hash_drbg_state.h"
#include "gm/selftest/gm_self_test.h"
#include "gm/selftest/gm_status.h"
#include "gm/sm2/sm2_encrypt.h"
#include "ptx_test_handle.h"
#include "ptx_test_support.h"

namespace {

using gm::selftest::BuiltInAnswers;
using gm::selftest::KnownAnswers;
using gm::selftest::Sm4Mode;

TEST(SelfTest, EveryTestPassesOnTheModulesAlgorithms) {
    // The first row runs the whole set in one call and the others run single tests, so a failure
    // of the set can be narrowed down by the name in the trace.
    const struct {
        const char* name;
        uint32_t (*test)();
    } tests[] = {
        {"set", PTX_test_crypto_algorithm},
        {"SM3", PTX_test_sm3_digest},
        {"e", PTX_test_sm3_digest_with_preprocess},
        {"SM4", PTX_test_sm4_encrypt_and_decrypt},
        {"SM4 ECB padded", PTX_test_sm4_ecb_encrypt_and_decrypt_with_padding},
        {"SM4 CBC padded", PTX_test_sm4_cbc_encrypt_and_decrypt_with_padding},
        {"SM2 verification", PTX_test_sm2_verify_signature},
        {"SM2 encryption", PTX_test_sm2_encrypt},
        {"SM4 ECB padded encryption", PTX_test_sm4_ecb_encrypt_with_padding},
        {"SM4 ECB padded decryption", PTX_test_sm4_ecb_decrypt_with_auto_removing_padding},
        {"SM4 CBC padded encryption", PTX_test_sm4_cbc_encrypt_with_padding},
        {"SM4 CBC padded decryption", PTX_test_sm4_cbc_decrypt_with_auto_removing_padding},
    };
    for (const auto& t : tests) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(0u, t.test());
    }
    EXPECT_EQ(0x10000u, PTX_get_version(nullptr));
}

TEST(SelfTest, MillionFoldSm4Encryption) {
    EXPECT_EQ(0u, PTX_test_sm4_million_encrypt());
}

TEST(SelfTest, AChangedAnswerFailsWithItsCodeAndStopsTheSet) {
    // Nearly every row flips a bit or byte in one expected result or one input; either way the
    // computed value no longer matches the stored one, and the code tells which test noticed. The
    // public key is hashed into e, so changing it fails there with 27 before the signature check
    // could answer 30.
    const struct {
        const char* name;
        std::function<void(KnownAnswers&)> change;
        uint32_t code;
    } cases[] = {
        {"SM3 of abc", [](KnownAnswers& a) { a.sm3[0].digest[0] ^= 1; }, 26},
        {"SM3 of 64 bytes", [](KnownAnswers& a) { a.sm3[1].digest[31] ^= 1; }, 26},
        {"e", [](KnownAnswers& a) { a.sm2E[7] ^= 1; }, 27},
        {"user ID", [](KnownAnswers& a) { a.sm2UserId[0] = '0'; }, 27},
        {"public key (e comes first)", [](KnownAnswers& a) { a.sm2PublicKey[5] ^= 1; }, 27},
        {"SM4 ciphertext", [](KnownAnswers& a) { a.sm4Ciphertext[3] ^= 1; }, 28},
        {"SM4 key", [](KnownAnswers& a) { a.sm4Key[0] ^= 1; }, 28},
        {"SM4 ECB padding block", [](KnownAnswers& a) { a.sm4EcbPadded[20] ^= 1; }, 28},
        {"SM4 CBC ciphertext", [](KnownAnswers& a) { a.sm4CbcCiphertext[47] ^= 1; }, 28},
        {"SM4 CBC IV", [](KnownAnswers& a) { a.sm4CbcIv[0] ^= 1; }, 28},
        {"SM2 signature", [](KnownAnswers& a) { a.sm2Signature[40] ^= 1; }, 30},
        {"SM2 ciphertext", [](KnownAnswers& a) { a.sm2Ciphertext[125] ^= 1; }, 31},
        {"SM2 k", [](KnownAnswers& a) { a.sm2K[31] ^= 1; }, 31},
        {"SM2 message", [](KnownAnswers& a) { a.sm2EncryptedMessage[0] ^= 1; }, 31},
        {"SM2 k cut short: the fixed source serves no more than it holds",
         [](KnownAnswers& a) { a.sm2K.pop_back(); }, 9},
        {"SM3 and SM2 signature: the first failing test answers",
         [](KnownAnswers& a) {
             // Two answers are wrong at once. The result must be 26 from SM3 and not 30 from the
             // signature, which shows that the set returns at its first failure.
             a.sm3[0].digest[0] ^= 1;
             a.sm2Signature[40] ^= 1;
         },
         26},
    };
    // The unchanged answers have to pass first; otherwise the codes below could not be put down to
    // the changes.
    ASSERT_EQ(0u, gm::selftest::TestCryptoAlgorithm(BuiltInAnswers()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy, so changes do not add up from one row to the next.
        KnownAnswers changed = BuiltInAnswers();
        c.change(changed);
        EXPECT_EQ(c.code, gm::selftest::TestCryptoAlgorithm(changed));
    }
}

TEST(SelfTest, PaddedDecryptionHalvesTellLengthFromPlaintext) {
    // A correct SM4 never makes the combined tests see a wrong length (their encryption half
    // fails first), so the halves are driven directly.
    for (const Sm4Mode mode : {Sm4Mode::kEcb, Sm4Mode::kCbc}) {
        SCOPED_TRACE(mode == Sm4Mode::kEcb ? "ECB" : "CBC");
        // Only the expected plaintext is altered, by an extra byte in one copy and a changed byte
        // in the other. The ciphertext stays as it was, so decryption still yields the original
        // text and the comparison is what fails.
        KnownAnswers longer = BuiltInAnswers();
        KnownAnswers other = BuiltInAnswers();
        (mode == Sm4Mode::kEcb ? longer.sm4Plaintext : longer.sm4CbcPlaintext).push_back(0);
        (mode == Sm4Mode::kEcb ? other.sm4Plaintext : other.sm4CbcPlaintext)[1] ^= 1;
        // The last argument is the code to return for a wrong length: the longer text gives 29 or
        // 28 as asked, while a text of equal length with other content gives 28 even when 29 is
        // passed.
        EXPECT_EQ(29u, gm::selftest::TestSm4PaddedDecrypt(longer, mode, 29));
        EXPECT_EQ(28u, gm::selftest::TestSm4PaddedDecrypt(longer, mode, 28));
        EXPECT_EQ(28u, gm::selftest::TestSm4PaddedDecrypt(other, mode, 29));
        EXPECT_EQ(0u, gm::selftest::TestSm4PaddedDecrypt(BuiltInAnswers(), mode, 29));
    }
}

TEST(SelfTest, OtherThreadsNeverDrawTheInjectedK) {
    // While the self-tests run, another thread encrypts the example's message to the example's
    // key: were k served process-wide, it would sometimes get the published ciphertext.
    const KnownAnswers& a = BuiltInAnswers();
    // The set runs 20 times in the background so that its SM2 encryption, with the fixed k,
    // overlaps many of the 40 encryptions below.
    std::thread selfTests([] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(0u, PTX_test_crypto_algorithm());
        }
    });
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> out(131);
        // Goes in as the capacity of the buffer and comes back as the length written.
        uint32_t outLen = 131;
        ASSERT_EQ(0u, PTX_Sm2EncryptWithPubKey(a.sm2EncryptedMessage.data(),
                                               static_cast<uint32_t>(a.sm2EncryptedMessage.size()),
                                               a.sm2PublicKey.data(), 65, out.data(), &outLen));
        // Without the cut to the written length, leftover bytes could make the vectors differ in
        // size, and the comparison below would hold even if k had leaked.
        out.resize(outLen);
        // With a k of its own, this thread has only a negligible chance of producing the published
        // ciphertext, so equality means that it drew the injected one.
        EXPECT_NE(a.sm2Ciphertext, out);
    }
    selfTests.join();
}

TEST(Status, SelfTestsThenTheGenerator) {
    EXPECT_EQ(1u, PTX_get_status(nullptr));
    const ptx_test::Handle h = ptx_test::NewHandle(1);
    EXPECT_EQ(0u, PTX_get_status(h.get()));
    // Status answers 50 from 2^48 requests on, one request before the generator refuses.
    h->drbg->state.reseed_counter = (1ULL << 48) - 1;
    EXPECT_EQ(0u, PTX_get_status(h.get()));
    h->drbg->state.reseed_counter = 1ULL << 48;
    EXPECT_EQ(50u, PTX_get_status(h.get()));
    uint8_t byte = 0;
    // With the counter at 2^48 the generator still serves this request, which moves the counter
    // past the limit, so the next one is refused with 50. Status thus warns while one request is
    // left.
    EXPECT_EQ(0u, PTX_generate_random_bytes(h.get(), 1, &byte));
    EXPECT_EQ(50u, PTX_generate_random_bytes(h.get(), 1, &byte));
}

}  // namespace

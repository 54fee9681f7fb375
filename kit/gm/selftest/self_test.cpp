/*
 * Runs the algorithms on fixed inputs and compares what comes out with the expected bytes. Each
 * test takes the answers as a parameter and returns the first failing code, so it can also run on
 * other answers than the built-in ones. The exported functions pass a test to Run, which supplies
 * the built-in answers inside the exception guard. The padded SM4 tests are split into an
 * encrypting and a decrypting half, which the combined tests chain and further exports run alone.
 */
#include "gm/selftest/gm_self_test.h"

#include <openssl/crypto.h>

#include "gm/base/gm_codes.h"
#include "gm/base/gm_guard.h"
#include "gm/hash/gm_sm3.h"
#include "gm/primitives/preprocess_sm3.h"
#include "gm/sm2/scalar_source.h"
#include "gm/sm2/sm2_encrypt.h"
#include "gm/sm2/sm2_verify_sig.h"
#include "gm/sm4/gm_sm4.h"

namespace gm::selftest {
namespace {

constexpr uint32_t kMillion = 1000000;

// The sizes are compared first, because CRYPTO_memcmp reads length bytes from both sides and would
// run past a shorter expected value.
bool Same(const Bytes& expected, const uint8_t* actual, size_t length) {
    return expected.size() == length && CRYPTO_memcmp(expected.data(), actual, length) == 0;
}

bool Same(const Bytes& expected, const Bytes& actual) {
    return Same(expected, actual.data(), actual.size());
}

// The functions under test take 32-bit lengths; the answers are far below that limit.
uint32_t Size(const Bytes& b) {
    return static_cast<uint32_t>(b.size());
}

// The one-shot digest, then the same through the streaming functions.
uint32_t DigestBothWays(const Bytes& message, uint8_t (&oneShot)[32], uint8_t (&streamed)[32]) {
    // Both results go back to the caller for comparison; the return code only tells whether the
    // calls themselves succeeded.
    uint32_t rc = PTX_sm3_digest(message.data(), Size(message), oneShot);
    if (rc != kOk) {
        return rc;
    }
    PTX_SM3_CTX* ctx = nullptr;
    rc = PTX_sm3_digest_init(&ctx);
    if (rc != kOk) {
        return rc;
    }
    rc = PTX_sm3_digest_update(ctx, message.data(), Size(message));
    // Final is called even after a failed update, as nothing else here ends the context. The
    // update's code still takes precedence, being the earlier failure.
    const uint32_t finalRc = PTX_sm3_digest_final(ctx, streamed);
    return rc != kOk ? rc : finalRc;
}

}  // namespace

// Every example must match in both forms, so a fault in the streaming path alone is caught too.
// The buffers are compared only after kOk, since a failed call may leave them unset.
uint32_t TestSm3Digest(const KnownAnswers& a) {
    for (const KnownAnswers::Sm3Example& example : a.sm3) {
        uint8_t oneShot[32];
        uint8_t streamed[32];
        const uint32_t rc = DigestBothWays(example.message, oneShot, streamed);
        if (rc != kOk) {
            return rc;
        }
        if (!Same(example.digest, oneShot, sizeof oneShot) ||
            !Same(example.digest, streamed, sizeof streamed)) {
            return kFailSelfTestSm3;
        }
    }
    return kOk;
}

// Computes e twice from the same user ID, key and message, first in one call and then in streaming
// form, and holds both against the one expected value.
uint32_t TestSm3DigestWithPreprocess(const KnownAnswers& a) {
    const char* id = a.sm2UserId.c_str();
    const Bytes& key = a.sm2PublicKey;
    const Bytes& message = a.sm2SignedMessage;
    uint8_t e[32];
    uint32_t rc =
        PTX_ComputePreprocessSm3Digest(id, key.data(), Size(key), message.data(), Size(message), e);
    if (rc != kOk) {
        return rc;
    }
    if (!Same(a.sm2E, e, sizeof e)) {
        return kFailSelfTestSm3Preprocess;
    }
    PTX_SM3_CTX* ctx = nullptr;
    rc = PTX_ComputePreprocessSm3Digest_init(id, key.data(), Size(key), &ctx);
    if (rc != kOk) {
        return rc;
    }
    rc = PTX_ComputePreprocessSm3Digest_update(ctx, message.data(), Size(message));
    const uint32_t finalRc = PTX_ComputePreprocessSm3Digest_final(ctx, e);
    // Checked before the comparison: e still holds the matching one-shot result, so a streaming
    // failure that left it untouched would otherwise pass.
    if (rc != kOk || finalRc != kOk) {
        return rc != kOk ? rc : finalRc;
    }
    return Same(a.sm2E, e, sizeof e) ? kOk : kFailSelfTestSm3Preprocess;
}

// Encrypts and decrypts the single block without padding, so the output has the input's size and
// one buffer serves both directions.
uint32_t TestSm4EncryptAndDecrypt(const KnownAnswers& a) {
    Bytes out(a.sm4Plaintext.size());
    uint32_t rc =
        PTX_sm4_encrypt(a.sm4Plaintext.data(), Size(a.sm4Plaintext), a.sm4Key.data(), out.data());
    if (rc != kOk) {
        return rc;
    }
    if (!Same(a.sm4Ciphertext, out)) {
        return kFailSelfTestSm4;
    }
    // Decryption starts from the expected ciphertext, and a wrong plaintext has its own code,
    // which tells the two directions apart.
    rc =
        PTX_sm4_decrypt(a.sm4Ciphertext.data(), Size(a.sm4Ciphertext), a.sm4Key.data(), out.data());
    if (rc != kOk) {
        return rc;
    }
    return Same(a.sm4Plaintext, out) ? kOk : kFailSelfTestSm4Decrypt;
}

// The mode selects plaintext, key and expected ciphertext together; CBC has its own key and IV,
// while ECB reuses those of the single-block test.
uint32_t TestSm4PaddedEncrypt(const KnownAnswers& a, Sm4Mode mode) {
    const bool cbc = mode == Sm4Mode::kCbc;
    const Bytes& plain = cbc ? a.sm4CbcPlaintext : a.sm4Plaintext;
    const Bytes& expected = cbc ? a.sm4CbcCiphertext : a.sm4EcbPadded;
    // The same length function serves both modes, as the IV is not part of the output: 16 bytes
    // become 32 in ECB and 32 become 48 in CBC. The check also ensures that out has the expected
    // size before anything is written.
    const uint32_t length = PTX_ComputeSm4EcbCipherLen(Size(plain));
    if (length != expected.size()) {
        return kFailSelfTestSm4;
    }
    Bytes out(length);
    const uint32_t rc =
        cbc ? PTX_Sm4CbcEncryptWithAutoPadding(plain.data(), Size(plain), a.sm4CbcIv.data(),
                                               a.sm4CbcKey.data(), out.data())
            : PTX_Sm4EncryptWithAutoPadding(plain.data(), Size(plain), a.sm4Key.data(), out.data());
    if (rc != kOk) {
        return rc;
    }
    return Same(expected, out) ? kOk : kFailSelfTestSm4;
}

// Decrypts the expected ciphertext rather than the output of the encrypting half, so it can run
// alone.
uint32_t TestSm4PaddedDecrypt(const KnownAnswers& a, Sm4Mode mode, uint32_t lengthCode) {
    const bool cbc = mode == Sm4Mode::kCbc;
    const Bytes& expected = cbc ? a.sm4CbcPlaintext : a.sm4Plaintext;
    const Bytes& in = cbc ? a.sm4CbcCiphertext : a.sm4EcbPadded;
    // Sized for the whole ciphertext, because the plaintext length is known only once the padding
    // has been removed.
    Bytes out(in.size());
    uint32_t length = 0;
    const uint32_t rc =
        cbc ? PTX_Sm4CbcDecryptWithAutoRemovePadding(in.data(), Size(in), a.sm4CbcIv.data(),
                                                     a.sm4CbcKey.data(), out.data(), &length)
            : PTX_Sm4DecryptWithAutoRemovePadding(in.data(), Size(in), a.sm4Key.data(), out.data(),
                                                  &length);
    if (rc != kOk) {
        return rc;
    }
    // Same would reject a wrong length as well; the separate check exists to report it under the
    // caller's code.
    if (length != expected.size()) {
        return lengthCode;
    }
    // Only the first length bytes count; the rest of out is room for the padding.
    return Same(expected, out.data(), length) ? kOk : kFailSelfTestSm4;
}

uint32_t TestSm4EcbWithPadding(const KnownAnswers& a) {
    const uint32_t rc = TestSm4PaddedEncrypt(a, Sm4Mode::kEcb);
    // Decryption runs only when encryption matched. A wrong length is reported as
    // kFailSelfTestSm4Decrypt, a wrong plaintext as kFailSelfTestSm4.
    return rc != kOk ? rc : TestSm4PaddedDecrypt(a, Sm4Mode::kEcb, kFailSelfTestSm4Decrypt);
}

uint32_t TestSm4CbcWithPadding(const KnownAnswers& a) {
    const uint32_t rc = TestSm4PaddedEncrypt(a, Sm4Mode::kCbc);
    return rc != kOk ? rc : TestSm4PaddedDecrypt(a, Sm4Mode::kCbc, kFailSelfTestSm4Decrypt);
}

uint32_t TestSm2VerifySignature(const KnownAnswers& a) {
    const uint32_t rc = PTX_VerifySm2SignatureWithPubKey(
        a.sm2SignedMessage.data(), Size(a.sm2SignedMessage), a.sm2UserId.c_str(),
        a.sm2PublicKey.data(), Size(a.sm2PublicKey), a.sm2Signature.data(), Size(a.sm2Signature));
    // Any failure becomes the self-test code, so the verifier's own code, such as one for a bad
    // argument, is not passed on here.
    return rc == kOk ? kOk : kFailSelfTestSm2Verify;
}

uint32_t TestSm2Encrypt(const KnownAnswers& a) {
    // The 32 bytes of k allow exactly one draw; a second would find 0 bytes left and fail, so the
    // encryption cannot move on to another scalar unnoticed.
    sm2::FixedScalars k(a.sm2K.data(), a.sm2K.size());
    std::vector<uint8_t> out;
    const uint32_t rc = sm2::Encrypt(a.sm2EncryptedMessage.data(), a.sm2EncryptedMessage.size(),
                                     a.sm2PublicKey.data(), k, out);
    if (rc != kOk) {
        return rc;
    }
    // With k fixed the ciphertext is deterministic, which is what makes a byte comparison
    // possible.
    return Same(a.sm2Ciphertext, out) ? kOk : kFailSelfTestSm2Encrypt;
}

uint32_t TestCryptoAlgorithm(const KnownAnswers& a) {
    // The list's type is deduced from its entries, so a test added here must have the same
    // signature as the others. Their order decides which failure is reported.
    for (uint32_t (*test)(const KnownAnswers&) :
         {TestSm3Digest, TestSm3DigestWithPreprocess, TestSm4EncryptAndDecrypt,
          TestSm4EcbWithPadding, TestSm4CbcWithPadding, TestSm2VerifySignature, TestSm2Encrypt}) {
        const uint32_t rc = test(a);
        if (rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

uint32_t TestSm4MillionEncrypt(const KnownAnswers& a) {
    Bytes block = a.sm4Plaintext;
    for (uint32_t i = 0; i < kMillion; ++i) {
        // Input and output are the same buffer, so each round encrypts the previous round's
        // result. The copy made above keeps the shared answers unchanged.
        const uint32_t rc =
            PTX_sm4_encrypt(block.data(), Size(block), a.sm4Key.data(), block.data());
        if (rc != kOk) {
            return rc;
        }
    }
    return Same(a.sm4MillionCiphertext, block) ? kOk : kFailSelfTestSm4;
}

}  // namespace gm::selftest

using namespace gm;
using namespace gm::selftest;

namespace {

// Runs one test against the built-in answers behind the exported functions' exception barrier.
uint32_t Run(uint32_t (*test)(const KnownAnswers&)) {
    // BuiltInAnswers is called inside the guard because its first call allocates the vectors and
    // may throw.
    return Guarded([test] { return test(BuiltInAnswers()); });
}

}  // namespace

DRAV_EXPORT uint32_t PTX_test_crypto_algorithm() {
    return Run(TestCryptoAlgorithm);
}
DRAV_EXPORT uint32_t PTX_test_sm3_digest() {
    return Run(TestSm3Digest);
}
DRAV_EXPORT uint32_t PTX_test_sm3_digest_with_preprocess() {
    return Run(TestSm3DigestWithPreprocess);
}
DRAV_EXPORT uint32_t PTX_test_sm4_encrypt_and_decrypt() {
    return Run(TestSm4EncryptAndDecrypt);
}
DRAV_EXPORT uint32_t PTX_test_sm4_ecb_encrypt_and_decrypt_with_padding() {
    return Run(TestSm4EcbWithPadding);
}
DRAV_EXPORT uint32_t PTX_test_sm4_cbc_encrypt_and_decrypt_with_padding() {
    return Run(TestSm4CbcWithPadding);
}
DRAV_EXPORT uint32_t PTX_test_sm2_verify_signature() {
    return Run(TestSm2VerifySignature);
}
DRAV_EXPORT uint32_t PTX_test_sm2_encrypt() {
    return Run(TestSm2Encrypt);
}
DRAV_EXPORT uint32_t PTX_test_sm4_million_encrypt() {
    return Run(TestSm4MillionEncrypt);
}
DRAV_EXPORT uint32_t PTX_test_sm4_ecb_encrypt_with_padding() {
    // A lambda without captures converts to the plain function pointer that Run takes; the mode is
    // therefore written into the body.
    return Run([](const KnownAnswers& a) { return TestSm4PaddedEncrypt(a, Sm4Mode::kEcb); });
}
DRAV_EXPORT uint32_t PTX_test_sm4_ecb_decrypt_with_auto_removing_padding() {
    return Run([](const KnownAnswers& a) {
        // Passing the general SM4 code as the length code makes a wrong length and a wrong
        // plaintext indistinguishable, unlike in the combined test.
        return TestSm4PaddedDecrypt(a, Sm4Mode::kEcb, kFailSelfTestSm4);
    });
}
DRAV_EXPORT uint32_t PTX_test_sm4_cbc_encrypt_with_padding() {
    return Run([](const KnownAnswers& a) { return TestSm4PaddedEncrypt(a, Sm4Mode::kCbc); });
}
DRAV_EXPORT uint32_t PTX_test_sm4_cbc_decrypt_with_auto_removing_padding() {
    return Run([](const KnownAnswers& a) {
        return TestSm4PaddedDecrypt(a, Sm4Mode::kCbc, kFailSelfTestSm4);
    });
}

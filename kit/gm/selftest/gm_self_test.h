// Known-answer self-tests of the national algorithms: SM3, the SM2 digest e, SM4 in ECB and
// CBC with and without padding, SM2 verification and SM2 encryption. Each returns 0 when its
// answers match, else the code of the answer that differed (26 SM3, 27 e, 28 SM4 ciphertext,
// padded length or plaintext, 29 SM4 decryption length or result in the combined tests, 30 SM2
// verification, 31 SM2 ciphertext), or the code of a function under test that failed, and
// stops at the first difference. Nothing is printed and no state is kept. The SM2 encryption
// test hands the published k to the encryption as the source of that one call; the process's
// random generator is never touched.
#pragma once

#include <cstdint>

#include "drav_export.h"
#include "gm/selftest/known_answers.h"

// The set: the seven tests below in this order; the first failure, else 0.
DRAV_EXPORT uint32_t PTX_test_crypto_algorithm();
DRAV_EXPORT uint32_t PTX_test_sm3_digest();
DRAV_EXPORT uint32_t PTX_test_sm3_digest_with_preprocess();
DRAV_EXPORT uint32_t PTX_test_sm4_encrypt_and_decrypt();
DRAV_EXPORT uint32_t PTX_test_sm4_ecb_encrypt_and_decrypt_with_padding();
DRAV_EXPORT uint32_t PTX_test_sm4_cbc_encrypt_and_decrypt_with_padding();
DRAV_EXPORT uint32_t PTX_test_sm2_verify_signature();
DRAV_EXPORT uint32_t PTX_test_sm2_encrypt();

// Not in the set: the published 1,000,000-fold SM4 encryption (each call schedules the key
// anew), and the halves of the padded tests, every difference reported as 28.
DRAV_EXPORT uint32_t PTX_test_sm4_million_encrypt();
DRAV_EXPORT uint32_t PTX_test_sm4_ecb_encrypt_with_padding();
DRAV_EXPORT uint32_t PTX_test_sm4_ecb_decrypt_with_auto_removing_padding();
DRAV_EXPORT uint32_t PTX_test_sm4_cbc_encrypt_with_padding();
DRAV_EXPORT uint32_t PTX_test_sm4_cbc_decrypt_with_auto_removing_padding();

namespace gm::selftest {

// The tests against given answers (the exports use BuiltInAnswers()).
uint32_t TestSm3Digest(const KnownAnswers& a);
uint32_t TestSm3DigestWithPreprocess(const KnownAnswers& a);
uint32_t TestSm4EncryptAndDecrypt(const KnownAnswers& a);
uint32_t TestSm4EcbWithPadding(const KnownAnswers& a);
uint32_t TestSm4CbcWithPadding(const KnownAnswers& a);
uint32_t TestSm2VerifySignature(const KnownAnswers& a);
uint32_t TestSm2Encrypt(const KnownAnswers& a);
uint32_t TestCryptoAlgorithm(const KnownAnswers& a);

uint32_t TestSm4MillionEncrypt(const KnownAnswers& a);
enum class Sm4Mode { kEcb, kCbc };
// The halves of the padded tests; decryption reports a wrong length as lengthCode.
uint32_t TestSm4PaddedEncrypt(const KnownAnswers& a, Sm4Mode mode);
uint32_t TestSm4PaddedDecrypt(const KnownAnswers& a, Sm4Mode mode, uint32_t lengthCode);

}  // namespace gm::selftest

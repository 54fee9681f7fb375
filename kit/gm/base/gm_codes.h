// The result codes of the national algorithms' exported PTX_ functions, shared with the
// collaborative SM2 steps built on them (kit/ptx). The exports return these as plain 32-bit
// numbers; the names exist for the kit's own code and tests.
#pragma once

#include <cstdint>

namespace gm {

constexpr uint32_t kOk = 0;
constexpr uint32_t kErrNullArgument = 1;
constexpr uint32_t kErrFile = 2;
constexpr uint32_t kErrFileTooLarge = 3;
constexpr uint32_t kErrNoMemory = 4;

// SM2: certificates, digests, signatures, encryption and the two-party steps.
constexpr uint32_t kErrCertificate = 5;
constexpr uint32_t kErrDigest = 6;
constexpr uint32_t kErrSignatureEncoding = 7;
constexpr uint32_t kErrSignatureInvalid = 8;
constexpr uint32_t kErrEncrypt = 9;
constexpr uint32_t kErrKeyShare = 10;
constexpr uint32_t kErrCredential = 11;
constexpr uint32_t kErrKeyShareCheck = 12;
constexpr uint32_t kErrSignatureShare = 13;
constexpr uint32_t kErrSignatureAssembly = 14;
constexpr uint32_t kErrSignatureZero = 15;
constexpr uint32_t kErrSignatureEncode = 16;
constexpr uint32_t kErrPlaintextShare = 17;
constexpr uint32_t kErrCiphertextDecode = 18;
constexpr uint32_t kErrCiphertextHashLength = 19;
constexpr uint32_t kErrCiphertextInfinity = 20;
constexpr uint32_t kErrPlaintextCombine = 21;
constexpr uint32_t kErrDataLength = 24;
constexpr uint32_t kErrBufferTooSmall = 25;

// Known-answer self-tests: the algorithm whose answer differed.
constexpr uint32_t kFailSelfTestSm3 = 26;
constexpr uint32_t kFailSelfTestSm3Preprocess = 27;
constexpr uint32_t kFailSelfTestSm4 = 28;
constexpr uint32_t kFailSelfTestSm4Decrypt = 29;
constexpr uint32_t kFailSelfTestSm2Verify = 30;
constexpr uint32_t kFailSelfTestSm2Encrypt = 31;
constexpr uint32_t kErrInvalidParameter = 32;

// Randomness tests: one failure code per test.
constexpr uint32_t kFailFrequency = 33;
constexpr uint32_t kFailPoker = 34;
constexpr uint32_t kFailApproximateEntropy = 35;
constexpr uint32_t kFailAutoCorrelation = 36;
constexpr uint32_t kFailBinaryDerivative = 37;
constexpr uint32_t kFailBlockFrequency = 38;
constexpr uint32_t kFailCumulativeSums = 39;
constexpr uint32_t kFailDiscreteFourierTransform = 40;
constexpr uint32_t kFailLinearComplexity = 41;
constexpr uint32_t kFailLongestRunOfOnes = 42;
constexpr uint32_t kFailMatrixRank = 43;
constexpr uint32_t kFailRunsDistribution = 44;
constexpr uint32_t kFailRuns = 45;
constexpr uint32_t kFailSerial = 46;
constexpr uint32_t kFailUniversal = 47;

// Hash DRBG.
constexpr uint32_t kErrEntropyTooShort = 48;
constexpr uint32_t kErrRequestTooLong = 49;
constexpr uint32_t kErrReseedRequired = 50;
constexpr uint32_t kErrHashGeneration = 51;
constexpr uint32_t kErrGeneration = 52;

// Big numbers (random scalars).
constexpr uint32_t kErrBnContext = 54;
constexpr uint32_t kErrBnReduction = 55;
constexpr uint32_t kErrBnCopy = 56;

constexpr uint32_t kErrPadding = 58;

}  // namespace gm

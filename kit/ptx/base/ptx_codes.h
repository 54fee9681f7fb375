// The collaborative module's result codes. Its exports return these as plain 32-bit numbers;
// the names exist for the module's own code and tests.
#pragma once

#include <cstdint>

namespace ptx {

constexpr uint32_t kOk = 0;
constexpr uint32_t kErrNullArgument = 1;
constexpr uint32_t kErrFile = 2;
constexpr uint32_t kErrFileTooLarge = 3;
constexpr uint32_t kErrNoMemory = 4;
constexpr uint32_t kErrDigest = 6;  // the SM2 Z or e digest failed
constexpr uint32_t kErrDataLength = 24;
constexpr uint32_t kErrBufferTooSmall = 25;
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

}  // namespace ptx

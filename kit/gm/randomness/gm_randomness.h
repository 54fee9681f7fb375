// The randomness tests of GM/T 0005-2012 on byte sequences (bits most significant first), one
// test at a time, as the complete suite (22 runs) or the quick suite (2 runs), in memory or on
// a file's contents. Each call works on data of its own, so calls may run in parallel.
//
// Results: 0 passed (every P-value at least 0.01; a P-value that is not a number fails); 33 to
// 47 the failing test's code; 32 a parameter out of range, or an input empty or too short for
// the test (43 in the rank test); 1 a null pointer; 4 no memory, also for inputs of 268,435,456
// bytes or more; 0xFFFFFFFF no memory in the binary derivative test. File forms add 2 (cannot
// be sized or read) and 3 (larger than 256 MiB).
#pragma once

#include <cstdint>

#include "drav_export.h"

// The complete suite, stopping at the first run that does not pass: frequency; poker m = 4, 8;
// approximate entropy m = 2, 5; autocorrelation d = 1, 2, 8, 16; binary derivative k = 3, 7;
// block frequency M = 100; cumulative sums; discrete Fourier transform; linear complexity
// M = 500; longest run of ones; matrix rank; runs; runs distribution; serial m = 2, 5;
// universal.
DRAV_EXPORT uint32_t CompleteRandomnessTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t CompleteRandomnessTestOnBinFile(const char* path);
// Frequency, then poker with m = 2.
DRAV_EXPORT uint32_t QuickRandomnessTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t QuickRandomnessTestOnBinFile(const char* path);
DRAV_EXPORT uint32_t FrequencyTestOnFile(const char* path);
DRAV_EXPORT uint32_t PokerTestOnFile(const char* path, int32_t m);

DRAV_EXPORT uint32_t FrequencyTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t BlockFrequencyTest(const uint8_t* data, uint32_t length, int32_t M);
DRAV_EXPORT uint32_t PokerTest(const uint8_t* data, uint32_t length, int32_t m);   // 2, 4, 8
DRAV_EXPORT uint32_t SerialTest(const uint8_t* data, uint32_t length, int32_t m);  // 1 … 24
DRAV_EXPORT uint32_t RunsTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t RunsDistributionTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t LongestRunOfOnesRunsTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t BinaryDerivativeTest(const uint8_t* data, uint32_t length, int32_t k);
DRAV_EXPORT uint32_t AutoCorrelationTest(const uint8_t* data, uint32_t length, int32_t d);
DRAV_EXPORT uint32_t MatrixRankTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t CumulativeSumsTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t ApproximateEntropyTest(const uint8_t* data, uint32_t length,
                                            int32_t m);  // 1 … 23
DRAV_EXPORT uint32_t LinearComplexityTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t UniversalTest(const uint8_t* data, uint32_t length);
DRAV_EXPORT uint32_t DiscreteFourierTransformTest(const uint8_t* data, uint32_t length);

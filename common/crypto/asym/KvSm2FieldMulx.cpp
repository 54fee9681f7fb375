#include "crypto/asym/KvSm2FieldMulx.h"

#include <cpuid.h>

namespace kvsm2f {
namespace {

// Leaf 7 of cpuid: BMI2 and ADX in EBX.
bool DetectMulx() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_BMI2) != 0 && (ebx & bit_ADX) != 0;
}

}  // namespace

// Set while the library loads, in ordinary code; anything that multiplies before then (no
// static initializer does) takes the portable path, which gives the same results.
const bool g_hasMulx = DetectMulx();

}  // namespace kvsm2f

#include "p11/mechanism/P11VendorOverride.h"

#include <cstddef>

#include "p11/mechanism/P11MechTable.h"
#include "p11/types/P11VendorIds.h"

namespace {

// The vendor-table index each word from 2 on replaces. Indices 27 and 28 are the first two
// spares, which only this record sets.
constexpr size_t kWordTarget[30] = {
    kP11VendorSm2KeyPairGen,
    kP11VendorSm2Reserved,
    kP11VendorSm3Sm2,
    kP11VendorSm2Cipher,
    kP11VendorSm2Cipher2,
    kP11VendorKeySm2,
    kP11VendorCurve,
    kP11VendorEcX,
    kP11VendorEcY,
    kP11VendorEcD,
    kP11VendorKeyBits,
    kP11VendorSm3,
    kP11VendorSym32KeyGen,
    kP11VendorSym32Ecb,
    kP11VendorSym32Extra,
    kP11VendorSym32Cbc,
    kP11VendorSym32CbcPad,
    kP11VendorKeySym32,
    kP11VendorSym16KeyGen,
    kP11VendorSym16Ecb,
    kP11VendorSym16Cbc2,
    kP11VendorSym16Cbc,
    kP11VendorSym16CbcPad,
    kP11VendorKeySym16,
    9,
    10,
    27,
    11,
    28,
    6,
};
static_assert(sizeof kWordTarget / sizeof kWordTarget[0] == kP11VendorIdCount,
              "every vendor number has one word");

}  // namespace

void P11VendorOverride(P11InitConfigHook hook) {
    if (hook == nullptr) {
        return;
    }
    P11InitConfig config{};
    config.words[1] = sizeof config;
    if (hook(&config) != 0) {
        config.words[1] = 0;
    }
    if (config.words[1] == 0) {
        return;
    }
    CK_ULONG* ids = P11VendorIds();
    for (size_t i = 0; i < kP11VendorIdCount; ++i) {
        ids[kWordTarget[i]] = config.words[2 + i];
    }
    P11VendorMechInit();
}

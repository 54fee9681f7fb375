#pragma once
// Hook tables with the token driver's fillers, for test programs of the driver layer
// (KvTestHookTables.h).

#include "KvTestHookTables.h"
#include "driver/ops/KvTokInitFuncList.h"
#include "driver/ops/finger/KvTokFinger.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/pin/KvTokPin.h"

#define KV_TEST_DRIVER_HOOK_TABLES(prepareInitToken)                                        \
    KV_TEST_HOOK_TABLES(                                                                    \
        (KvProfileHookSlots{KvGetEditionProfile, nullptr, KvFillTokenDriverOps, nullptr}),  \
        (KvTokenHookSlots{nullptr, KvEdGetSerialNumber, KvEdGetRandom, KvEdCopyOut,         \
                          KvEdBuildVerifyPinApdu, KvEdBuildChangePinApdu, prepareInitToken, \
                          nullptr, nullptr, KvEdGetProfilePair, KvEdUiCountdown, nullptr}), \
        nullptr)

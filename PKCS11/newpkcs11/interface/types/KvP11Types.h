#pragma once
// The PKCS#11 v2.20 types and constants of the provider, in one place: the standard's own
// names (pkcs11.h), and the provider's own numbers beside them (object modes). Vendor numbers
// are not constants: see P11VendorIds.h.

#include "p11/types/pkcs11.h"

#include <cstdint>

// The operation a template is applied in; class rules differ per mode.
enum P11Mode : uint32_t {
    kP11ModeCopy = 1,
    kP11ModeCreate = 2,
    kP11ModeKeyGen = 4,
    kP11ModeModify = 8,
    kP11ModeDerive = 16,
    kP11ModeUnwrap = 32,
};

// A query for this attribute type on an object that lacks it answers an empty value instead
// of an error.
constexpr CK_ATTRIBUTE_TYPE kP11AttrEmptyIfAbsent = 0xCE534352;

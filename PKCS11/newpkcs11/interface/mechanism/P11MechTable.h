#pragma once
// The mechanisms the provider announces: a table of standard mechanisms and a table of vendor
// mechanisms whose numbers come from P11VendorIds, and the lookups built on them (the check
// every initialisation entry makes, C_GetMechanismList and C_GetMechanismInfo).
//
// Some standard rows have no operation behind them (MD2, the SHA-2 HMACs, the *_HMAC_GENERAL
// forms, the SSL 3.0 derivations, MD2 with RSA). They stay in the table but are not offered:
// they are refused at initialisation and absent from the list and the information, so an
// application never sees an init succeed that no data call can complete.

#include <cstddef>

#include "p11/types/KvP11Types.h"

struct P11MechRow {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
    bool offered;  // an operation class carries it out
};

constexpr size_t kP11MechCount = 46;
constexpr size_t kP11VendorMechCount = 14;

extern const P11MechRow P11MechTable[kP11MechCount];
// The type column is filled from P11VendorIds at load and again after the vendor override; a
// row whose type is 0 is absent from every lookup.
extern P11MechRow P11VendorMechTable[kP11VendorMechCount];

// Refills the vendor table's type column from the current vendor numbers.
void P11VendorMechInit();

// CKR_OK for an offered mechanism of either table, else CKR_MECHANISM_INVALID.
CK_RV P11MechKnown(CK_MECHANISM_TYPE type);
// C_GetMechanismList: *count is always set to the number offered; a null list only reports
// it, a list of fewer than that many entries gives CKR_BUFFER_TOO_SMALL.
CK_RV P11MechList(CK_MECHANISM_TYPE* list, CK_ULONG* count);
// C_GetMechanismInfo: the row of an offered mechanism, else CKR_MECHANISM_INVALID.
CK_RV P11MechInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);

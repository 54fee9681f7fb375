#pragma once
// The provider's exports besides the standard's own C_* declarations: the label change that is
// not in the function list, and the list itself for code inside the library.

#include "p11/types/KvP11Types.h"
#include "platform/base/KvTypes.h"

extern "C" {
// Relabels the token (type 1); not part of CK_FUNCTION_LIST.
KV_EXPORT CK_RV C_SetTokenInfo(CK_SLOT_ID slotID, CK_ULONG type, CK_VOID_PTR pData, CK_ULONG ulLen);
}

// The static function list: version 2.20 and the 68 standard entries in the standard's order.
CK_FUNCTION_LIST* P11FunctionList();

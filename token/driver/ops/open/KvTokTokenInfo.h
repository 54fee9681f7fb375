#pragma once
// Driver entry 10, which fills the slot layer's token information record (KvSlotTokenInfo.h),
// and entry 32, which fills the UI context of every dialog request.

#include <cstdint>

#include "slot/KvSlotTokenInfo.h"
#include "uiclient/UiRequests.h"

uint32_t KvTokGetTokenInfo(uint32_t device, BlkTokenInfoTag* out);
// Session index above 255: 0xE0603005.
uint32_t KvTokUiPrepare(uint32_t device, uint32_t session, uint32_t requestKind,
                        BlkUiContextTag* out);

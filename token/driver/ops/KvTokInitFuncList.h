#pragma once
// This driver's filler of the driver table (KvProfileHooks slot 2) and the entries it writes.

#include <cstdint>

#include "driver/ctx/table/KvTokFuncList.h"

uint32_t KvFillTokenDriverOps(BlkTokenFuncListTag* table);
uint32_t KvTokInitFuncList(BlkTokenFuncListTag* table);

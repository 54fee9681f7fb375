// The hook tables of a test program of the base, device or driver layer that needs none of the
// driver's fillers.

#include "KvTestHookTables.h"

KV_TEST_BASE_HOOK_TABLES(nullptr);

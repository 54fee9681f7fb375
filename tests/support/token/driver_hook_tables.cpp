// The hook tables of a test program that opens tokens through the token driver or the slot layer
// without the edition's fillers of the layers above the driver.

#include "KvTestDriverHookTables.h"

KV_TEST_DRIVER_HOOK_TABLES(nullptr);

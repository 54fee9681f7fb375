// Test-only part of the module. A product id of the test's own (KV_TEST_PRODUCT_ID,
// hexadecimal) replaces the edition's, so that the machine-wide device table and token caches
// of a test run meet no other process on the machine; the UI stays off, as in every other test.

#include <cstdlib>

#include "KvEditionProfile.h"

namespace {

__attribute__((constructor)) void UseTestProductId() {
    const char* id = std::getenv("KV_TEST_PRODUCT_ID");
    KvEditionProfile* profile = nullptr;
    if (id == nullptr || KvGetEditionProfile(&profile) != 0 || profile == nullptr)
        return;
    profile->devConfig.productId = static_cast<uint32_t>(std::strtoul(id, nullptr, 16));
    profile->uiOff = 1;
}

}  // namespace

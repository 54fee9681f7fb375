// The edition's PKCS#11 hook table refers to its fillers weakly, so a test program that links the
// provider's static library gets them only when something names them; the product library
// holds every object. Naming one filler of each file brings the whole table in.

#include "KvEdP11Hooks.h"

namespace {

[[maybe_unused]] const void* const kEditionHooks[] = {
    reinterpret_cast<const void*>(&KvEdMakeKeyId),
    reinterpret_cast<const void*>(&KvEdLabelToAppName),
    reinterpret_cast<const void*>(&KvEdSignPolicy),
    reinterpret_cast<const void*>(&KvEdLogin),
    reinterpret_cast<const void*>(&KvEdImportKeyPair),
};

}  // namespace

// Read by the fixture so that the table above is kept.
const void* const* TestEditionHooks() {
    return kEditionHooks;
}

// The token driver reaches the SKF face's converters through weak references, which never pull
// a member out of a static library; these references do, so the slot layer runs here with the
// real converters, as it does in the token library.

#include "SkfConvert.h"

namespace {

__attribute__((used)) const void* const kSkfServices[] = {
    reinterpret_cast<const void*>(&SkfCheckSymmAlg),
    reinterpret_cast<const void*>(&SkfRawToEccCipherBlob),
    reinterpret_cast<const void*>(&SkfKeyToBlob),
};

}  // namespace

// Test-only stand-ins for the slot-layer services the driver and the base layer call, until
// the slot layer provides them: the token information goes straight to the driver entry.

#include "KvSlotDriverServices.h"
#include "KvSlotServices.h"
#include "KvTokTokenInfo.h"
#include "UiProgramPath.h"

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    return KvTokGetTokenInfo(slot, info);
}

uint32_t SkfCheckSymmAlg(uint32_t algorithm, uint32_t* symmAlg) {
    switch (algorithm) {
        case 1:
        case 2:
        case 4:
        case 256:
        case 512:
        case 1024:
            *symmAlg = algorithm;
            return 0;
        default:
            return KV_SAR_NOT_SUPPORTED;
    }
}

// The UI stays switched off in these tests: no program is ever started.
const char* KvUiProgramPath() {
    return "/nonexistent/KvVELTOExtUI";
}

// Waiting for tokens to arrive or leave. The wait polls the transport's list every 500 ms
// without holding the process lock, so other SKF calls go on meanwhile; each token's serial is
// read under the device lock. A listed token that does not answer is named by the serial this
// process read from it before: one pulled out while the wait begins is in its snapshot, so its
// removal is reported. One flag serves every waiting call: a cancel ends them all, and a
// cancel that comes before a wait starts is lost.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "skf2/card/Skf2Open.h"
#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/skf/device/Skf2Serials.h"
#include "skf2/skf/frame/Skf2SkfApi.h"
#include "skf2/skf/frame/Skf2Text.h"

namespace {

constexpr useconds_t kPollMicros = 500 * 1000;
constexpr ULONG kNameBuffer = 9;  // eight digits and a NUL
constexpr ULONG kArrived = 1;
constexpr ULONG kRemoved = 2;

std::atomic<int> bWait{0};

// The first of `from` that is not among `in`, or null.
const std::string* FirstMissing(const std::vector<std::string>& from,
                                const std::vector<std::string>& in) {
    for (const std::string& s : from) {
        if (std::find(in.begin(), in.end(), s) == in.end()) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
    return Skf2Export([&]() -> ULONG {
        if (szDevName == nullptr || pulDevNameLen == nullptr || pulEvent == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // The name buffer must hold a serial text: what the family's callers are told.
        if (*pulDevNameLen < kNameBuffer) {
            *pulDevNameLen = kNameBuffer;
            return SAR_NAMELENERR;
        }
        std::vector<std::string> names;
        const size_t snapshotSize = Skf2UsbNames(&names);
        std::vector<std::string> snapshot;
        SKF2_TRY(Skf2SerialsOf(names, &snapshot, EnSkf2Unanswered::kNamedIfKnown));
        bWait = 1;
        for (;;) {
            if (bWait.load() == 0) {
                return SAR_NOT_EVENTERR;
            }
            usleep(kPollMicros);
            const size_t size = Skf2UsbNames(&names);
            if (size == snapshotSize) {
                continue;
            }
            // A reading that could not name every token decides nothing: the next poll reads
            // again.
            std::vector<std::string> now;
            if (Skf2SerialsOf(names, &now, EnSkf2Unanswered::kNamedIfKnown) != SAR_OK) {
                continue;
            }
            const std::string* name =
                size < snapshotSize ? FirstMissing(snapshot, now) : FirstMissing(now, snapshot);
            if (name != nullptr) {
                Skf2CopyText(szDevName, kNameBuffer, name->c_str());
                *pulDevNameLen = static_cast<ULONG>(name->size());
                *pulEvent = size < snapshotSize ? kRemoved : kArrived;
                return SAR_OK;
            }
        }
    });
}

ULONG SKF_CancelWaitForDevEvent() {
    bWait = 0;
    return SAR_OK;
}

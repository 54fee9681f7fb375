/*
 * Finds an application's slot by scanning the MF's files for a device record and comparing names
 * in its used entries.
 */
#include "KvSim2Layout.h"

#include "KvSimApdu.h"

namespace KvSim {
namespace Layout2 {

int AppIndex(const BlkSim2CardTag& card, const std::string& name) {
    for (const BlkSim2FileTag& f : card.mf.children) {
        if (f.id != kRecordEf || f.kind != kKind2Binary || f.data.size() < 2 + kDeviceRecord ||
            (f.data[0] << 8 | f.data[1]) != kDeviceRecord) {
            continue;
        }
        for (size_t i = 0; i < kMaxApps; ++i) {
            // Eight 40-byte entries from offset 34 end at 354, exactly the minimum size checked
            // above.
            const uint8_t* entry = f.data.data() + 2 + 32 + kAppEntry * i;
            if (entry[0] == 1 && FieldText(entry + 8, kAppEntry - 8) == name) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

}  // namespace Layout2
}  // namespace KvSim

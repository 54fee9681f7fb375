#include "skf2/skf/device/Skf2Serials.h"

#include <algorithm>

#include "skf2/skf/frame/Skf2Call.h"
#include "skf2/apdu/Skf2Serial.h"
#include "skf2/usb/ZrTransport.h"

namespace {

constexpr size_t kListBuffer = 512;

// The serial texts of the tokens that answer; `busy` tells whether one was left out because
// the device lock could not be had in time.
std::vector<std::string> ReadSerials(const std::vector<std::string>& names, bool* busy) {
    std::vector<std::string> serials;
    *busy = false;
    for (size_t i = 0; i < names.size() && i < ZR_MAX_DEVICES; ++i) {
        CSkf2Token token;
        const ULONG rc = token.Open(names[i].c_str());
        if (rc != SAR_OK) {
            *busy = *busy || rc == SAR_TIMEOUTERR;
            continue;
        }
        uint8_t bcd[4];
        const bool ok = ZQ_GET_BCDSN(token.get(), bcd) == 0;
        token.Close();
        if (ok) {
            char text[2 * sizeof(bcd) + 1];
            HextoStr(bcd, text, sizeof(bcd));
            serials.emplace_back(text);
        }
    }
    return serials;
}

}  // namespace

size_t Skf2UsbNames(std::vector<std::string>* names) {
    names->clear();
    char list[kListBuffer];
    size_t size = sizeof(list);
    if (zr_get_device_list(list, &size) != 0) {
        return 0;
    }
    for (size_t at = 0; at < size && list[at] != '\0';) {
        const std::string name(list + at);
        at += name.size() + 1;
        names->push_back(name);
    }
    return size;
}

std::vector<std::string> Skf2SerialsOf(const std::vector<std::string>& names) {
    bool busy = false;
    std::vector<std::string> serials = ReadSerials(names, &busy);
    // A second reading for a token that failed to answer; not for one that another of the
    // user's processes keeps, which would only cost the lock's wait again.
    if (!busy && serials.size() < std::min<size_t>(names.size(), ZR_MAX_DEVICES)) {
        serials = ReadSerials(names, &busy);
    }
    return serials;
}

#include "Skf2Serials.h"

#include <algorithm>

#include "Skf2Call.h"
#include "Skf2Serial.h"
#include "ZrTransport.h"

namespace {

constexpr size_t kListBuffer = 512;

std::vector<std::string> ReadSerials(const std::vector<std::string>& names) {
    std::vector<std::string> serials;
    for (size_t i = 0; i < names.size() && i < ZR_MAX_DEVICES; ++i) {
        // A token that cannot be opened, or not within the device lock's wait, is left out.
        CSkf2Token token;
        if (token.Open(names[i].c_str()) != SAR_OK) {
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
    std::vector<std::string> serials = ReadSerials(names);
    if (serials.size() < std::min<size_t>(names.size(), ZR_MAX_DEVICES)) {
        serials = ReadSerials(names);
    }
    return serials;
}

#include "Skf2Serials.h"

#include <algorithm>

#include "Skf2Serial.h"
#include "ZrTransport.h"

namespace {

constexpr size_t kListBuffer = 512;

std::vector<std::string> ReadSerials(const std::vector<std::string>& names) {
    std::vector<std::string> serials;
    for (size_t i = 0; i < names.size() && i < ZR_MAX_DEVICES; ++i) {
        zr_handle* h = nullptr;
        if (zr_connect_device(names[i].c_str(), &h) != 0) {
            continue;
        }
        uint8_t bcd[4];
        const bool ok = ZQ_GET_BCDSN(h, bcd) == 0;
        zr_disconnect_device(h);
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

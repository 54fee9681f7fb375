/*
 * Lists the attached tokens and opens the one with a given serial text. ZQ_Open goes through the
 * list twice: first it asks each token without waiting, then it returns to those that were busy
 * and may be the wanted one. Serials read on the way are noted by USB name, which lets it pass
 * over a busy token known by another serial. A token that doesn't match is closed before the next
 * is tried.
 */
#include "skf2/card/Skf2Open.h"

#include <cstring>

#include "skf2/apdu/Skf2Serial.h"
#include "skf2/base/Skf2Clock.h"
#include "skf2/card/Skf2SerialBook.h"

namespace {

constexpr size_t kListBuffer = 512;

enum class EnTried { kMatch, kOther, kBusy };

// The token's serial text, or false when it cannot be read.
bool SerialText(zr_handle* h, char text[2 * 4 + 1]) {
    uint8_t bcd[4];
    if (ZQ_GET_BCDSN(h, bcd) != 0) {
        return false;
    }
    HextoStr(bcd, text, sizeof(bcd));
    return true;
}

// Opens the token of that name (waiting until the deadline while another program holds it) and
// reads its serial text; a match is left open in `handle`.
EnTried TryName(const std::string& name, const char* serial, int64_t deadline, zr_handle** handle) {
    zr_handle* h = nullptr;
    const int rc = zr_open_device(name.c_str(), &h, deadline);
    if (rc != 0) {
        // Only a busy token is worth a second attempt; another error rules it out for this call.
        return rc == ZR_ERR_BUSY ? EnTried::kBusy : EnTried::kOther;
    }
    char text[2 * 4 + 1];
    if (SerialText(h, text)) {
        // Noted before the comparison, so that tokens with other serials are remembered too.
        Skf2NoteSerial(name, text);
        if (strcmp(text, serial) == 0) {
            *handle = h;
            return EnTried::kMatch;
        }
    }
    zr_disconnect_device(h);
    return EnTried::kOther;
}

int Found(const std::string& name, char* usbName) {
    // Names are at most "zric-ffff-ffff-255-127": they always fit.
    const size_t n = strnlen(name.c_str(), SKF2_USB_NAME_OUT - 1);
    memcpy(usbName, name.c_str(), n);
    usbName[n] = '\0';
    return 0;
}

}  // namespace

size_t Skf2UsbNames(std::vector<std::string>* names) {
    names->clear();
    char list[kListBuffer];
    size_t size = sizeof(list);
    if (zr_get_device_list(list, &size) != 0) {
        return 0;
    }
    // The names stand one after another, each with its terminating zero; an empty name or the end
    // of the list stops the walk.
    for (size_t at = 0; at < size && list[at] != '\0';) {
        const std::string name(list + at);
        at += name.size() + 1;
        names->push_back(name);
    }
    Skf2KeepSerialsOf(*names);
    return size;
}

int ZQ_Open(const char* serial, zr_handle** handle, char* usbName, int64_t deadlineMs) {
    if (serial == nullptr || serial[0] == '\0' || handle == nullptr || usbName == nullptr) {
        return -1;
    }
    std::vector<std::string> names;
    Skf2UsbNames(&names);
    std::vector<const std::string*> busy;
    for (const std::string& name : names) {
        // The deadline is the present moment, so a held token does not delay those behind it.
        const EnTried tried = TryName(name, serial, Skf2NowMs(), handle);
        if (tried == EnTried::kMatch) {
            return Found(name, usbName);
        }
        const std::string known = Skf2KnownSerial(name);
        if (tried == EnTried::kBusy && (known.empty() || known == serial)) {
            busy.push_back(&name);
        }
    }
    bool stillBusy = false;
    for (const std::string* name : busy) {
        const EnTried tried = TryName(*name, serial, deadlineMs, handle);
        if (tried == EnTried::kMatch) {
            return Found(*name, usbName);
        }
        // One token still busy is enough for ZR_ERR_BUSY, since it may be the wanted one.
        stillBusy = stillBusy || tried == EnTried::kBusy;
    }
    return stillBusy ? ZR_ERR_BUSY : -1;
}

#include "MessageText.h"

#include <iterator>

#include "Config.h"

namespace {

constexpr uint32_t kWrongPinBase = 0xE06163C0;
constexpr uint32_t kWrongPinTriesMask = 0xF;
constexpr uint32_t kValueRemote = 11;  // the prompt of a remote unblock

struct CodeText {
    uint32_t code;
    uint32_t id;
};

// Result codes shown with a fixed text.
const CodeText kResultTexts[] = {
    {0xE0600001, 0x10023},  {0xE0600002, 0x10024}, {0xE0600003, 0x10025}, {0xE0600004, 0x10026},
    {0xE0602001, 0x10026},  {0xE0600005, 0x10027}, {0xE0602002, 0x10027}, {0xE0600006, 0x10028},
    {0xE0600007, 0x10029},  {0xE0601004, 0x10029}, {0xE0602000, 0x10029}, {0xE0603004, 0x10029},
    {0xE0600008, 0x1002B},  {0xE0603107, 0x1002B}, {0xE0601000, 0x1002C}, {0xE0601001, 0x1002D},
    {0xE0616FF2, 0x1002D},  {0xE0601002, 0x1002E}, {0xE0603000, 0x1002E}, {0xE0601003, 0x1002F},
    {0xE0603108, 0x1002F},  {0xE0601005, 0x10030}, {0xE0601006, 0x10031}, {0xE0601007, 0x10032},
    {0xE0601008, 0x10033},  {0xE0603002, 0x10034}, {0xE0603003, 0x10035}, {0xE0603005, 0x10036},
    {0xE0603007, 0x1002A},  {0xE0603008, 0x10037}, {0xE0603009, 0x10038}, {0xE060300A, 0x10039},
    {0xE0603100, 0x1003A},  {0xE0603102, 0x1003B}, {0xE0603103, 0x1003D}, {0xE0603104, 0x1003E},
    {0xE0603105, 0x1003F},  {0xE0603106, 0x10040}, {0xE0603109, 0x10041}, {0xE0606000, 0x10046},
    {0x60606001, 0x210051}, {0xE061FFFF, 0x10045},
};

// Success texts by the value of code 0.
const CodeText kSuccessTexts[] = {
    {1, 0x1001D}, {2, 0x1001E}, {3, 0x1001F},  {4, 0x10020},  {5, 0x10022},
    {6, 0x10021}, {9, 0x10053}, {10, 0x10057}, {11, 0x10055}, {12, 0x21012E},
};

bool Find(const CodeText* rows, size_t count, uint32_t code, uint32_t* id) {
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].code == code) {
            *id = rows[i].id;
            return true;
        }
    }
    return false;
}

bool ThirdByteIsRemote(uint32_t value) {
    return ((value >> 16) & 0xFF) == kValueRemote;
}

// A wrong PIN with tries left: the prompt to go on or stop.
UiMessageText WrongPin(uint32_t value, uint32_t mode, const CConfig& config) {
    if (ThirdByteIsRemote(value)) {
        return {UiFormatNumber(config.GetString(0x1005A), value & 0xFFFF), MESSAGE_MODE_YES_NO};
    }
    if (value == 0) {
        return {config.GetString(0x10049), mode};
    }
    if (value == 1) {
        const std::string last = config.GetString(0x1004D);
        if (!last.empty()) {
            return {last, MESSAGE_MODE_OK_ONLY};
        }
    }
    return {UiFormatNumber(config.GetString(0x10043), value), MESSAGE_MODE_YES_NO};
}

}  // namespace

UiMessageText ParseMessage(uint32_t code, uint32_t value, uint32_t mode, const CConfig& config) {
    // A wrong-PIN code carries the tries left in its low four bits.
    if ((code & ~kWrongPinTriesMask) == kWrongPinBase && (code & kWrongPinTriesMask) != 0xF &&
        value != kValueRemote) {
        value = code & kWrongPinTriesMask;
        code = kWrongPinBase | 0xF;
    }
    uint32_t id = 0;
    switch (code) {
        case 0:
            if (!Find(kSuccessTexts, std::size(kSuccessTexts), value, &id)) {
                id = 0x1004C;
            }
            return {config.GetString(id), mode};
        case 0x60606002:
            return {config.GetString(0x10022), MESSAGE_MODE_YES_NO};
        case 0xE0603015:
            return {config.GetString(value == 12 ? 0x21012C : 0x10059), MESSAGE_MODE_OK_ONLY};
        case 0xE06163C0:
        case 0xE0616983:
            return {config.GetString(value == kValueRemote || ThirdByteIsRemote(value) ? 0x1005B
                                                                                       : 0x10049),
                    mode};
        case 0xE06163CF:
            return WrongPin(value, mode, config);
        case 0xE0616FFE:
            return {config.GetString(0x10047), MESSAGE_MODE_OK_ONLY};
        default:
            break;
    }
    if (Find(kResultTexts, std::size(kResultTexts), code, &id)) {
        return {config.GetString(id), mode};
    }
    return {UiFormatNumber(config.GetString(0x10048), code), mode};
}

#include "MessageText.h"

#include <iterator>

#include "Config.h"
#include "platform/base/KvResult.h"

namespace {

constexpr uint32_t kWrongPinTriesMask = 0xF;
constexpr uint32_t kValueRemote = 11;  // the prompt of a remote unblock

struct CodeText {
    uint32_t code;
    uint32_t id;
};

// Result codes shown with a fixed text.
const CodeText kResultTexts[] = {
    {KV_ERR_WAIT_FAILED, 0x10023},
    {KV_ERR_NO_MEMORY, 0x10024},
    {KV_ERR_INVALID_DATA, 0x10025},
    {KV_ERR_INVALID_LENGTH, 0x10026},
    {KV_ERR_APDU_MALFORMED, 0x10026},
    {KV_ERR_BUFFER_TOO_SMALL, 0x10027},
    {KV_ERR_APDU_TOO_LONG, 0x10027},
    {KV_ERR_VERIFY_FAILED, 0x10028},
    {KV_ERR_INVALID_PARAM, 0x10029},
    {KV_ERR_DEV_BAD_ARG, 0x10029},
    {KV_ERR_APDU_BAD_ARG, 0x10029},
    {KV_ERR_TOK_BAD_ARG, 0x10029},
    {KV_ERR_NOT_FOUND, 0x1002B},
    {KV_ERR_TOK_NOT_FOUND, 0x1002B},
    {KV_ERR_DEV_NOT_READY, 0x1002C},
    {KV_ERR_DEV_NO_DEVICE, 0x1002D},
    {KV_ERR_SW_DEVICE_GONE, 0x1002D},
    {KV_ERR_DEV_BAD_SLOT, 0x1002E},
    {KV_ERR_SLOT_NO_DEVICE, 0x1002E},
    {KV_ERR_DEV_NO_MEMORY, 0x1002F},
    {KV_ERR_TOK_NO_FREE, 0x1002F},
    {KV_ERR_DEV_REJECTED, 0x10030},
    {KV_ERR_DEV_BAD_READER, 0x10031},
    {KV_ERR_DEV_PROTOCOL, 0x10032},
    {KV_ERR_DEV_PIPE, 0x10033},
    {KV_ERR_TOK_NO_CACHE, 0x10034},
    {KV_ERR_TOK_CACHE_DEVICE, 0x10035},
    {KV_ERR_TOK_BAD_SESSION, 0x10036},
    {KV_ERR_TOK_CANCELLED, 0x1002A},
    {KV_ERR_TOK_DEVICE_TIMEOUT, 0x10037},
    {KV_ERR_TOK_FORMAT_FAILED, 0x10038},
    {KV_ERR_TOK_NO_DIALOG, 0x10039},
    {KV_ERR_TOK_NOT_INITIALISED, 0x1003A},
    {KV_ERR_TOK_SHORT_READ, 0x1003B},
    {KV_ERR_TOK_FAT, 0x1003D},
    {KV_ERR_TOK_NO_CONTAINER, 0x1003E},
    {KV_ERR_TOK_BAD_CONTAINER_INDEX, 0x1003F},
    {KV_ERR_TOK_NO_CERT, 0x10040},
    {KV_ERR_TOK_APP_EXISTS, 0x10041},
    {UI_ERR_HELP_DOCUMENT, 0x10046},
    {0x60606001, 0x210051},
    {KV_ERR_SC_NEGOTIATION, 0x10045},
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
    if ((code & ~kWrongPinTriesMask) == KV_ERR_PIN_WRONG_BASE &&
        (code & kWrongPinTriesMask) != 0xF && value != kValueRemote) {
        value = code & kWrongPinTriesMask;
        code = KV_ERR_PIN_WRONG_RETRY;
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
        case KV_ERR_TOK_UNBLOCK_REFUSED:
            return {config.GetString(value == 12 ? 0x21012C : 0x10059), MESSAGE_MODE_OK_ONLY};
        case KV_ERR_PIN_WRONG_BASE:
        case KV_ERR_PIN_BLOCKED:
            return {config.GetString(value == kValueRemote || ThirdByteIsRemote(value) ? 0x1005B
                                                                                       : 0x10049),
                    mode};
        case KV_ERR_PIN_WRONG_RETRY:
            return WrongPin(value, mode, config);
        case KV_ERR_SW_WRONG_KEY:
            return {config.GetString(0x10047), MESSAGE_MODE_OK_ONLY};
        default:
            break;
    }
    if (Find(kResultTexts, std::size(kResultTexts), code, &id)) {
        return {config.GetString(id), mode};
    }
    return {UiFormatNumber(config.GetString(0x10048), code), mode};
}

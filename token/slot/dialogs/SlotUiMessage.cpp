// Dialogs that are not about PINs: a message or question, a new label, the choice among the
// attached tokens, and the dialog language.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"
#include "slot/devparam/SlotDevWork.h"
#include "slot/dialogs/SlotDialogs.h"
#include "slot/dialogs/SlotUiFields.h"
#include "slot/library/SlotLibrary.h"
#include "uiclient/UiRequests.h"

using namespace slotdev;

namespace {

constexpr uint32_t kKindMessage = 3;
constexpr uint32_t kKindLabel = 8;
constexpr uint32_t kPromptFromRecord = 1;

// The caller's part of a message request: code, value, parameters, their length, answer word.
struct MessageRequest {
    uint32_t code;
    uint32_t value;
    uint8_t params[UiOff::kMsgParamsSize];
    uint32_t paramsLength;
    uint32_t answer;
};
static_assert(sizeof(MessageRequest) == KV_UI_MESSAGE_SIZE, "message request");

void PutParams(MessageRequest* message, const void* params, uint32_t length) {
    const uint32_t n = length < sizeof message->params ? length : sizeof message->params;
    if (params != nullptr && n != 0) {
        std::memcpy(message->params, params, n);
    }
    message->paramsLength = params != nullptr ? n : 0;
}

// One token that can be chosen.
struct Candidate {
    uint32_t slot;
    std::string entry;  // "SN: <serial> Name: <label>"
};

// The request carries the list in its first 2,048 bytes and brings the chosen entry back after
// them.
constexpr uint32_t kSelectListMax = 2048;
constexpr uint32_t kSelectChosenMax = KV_UI_SELECT_SIZE - kSelectListMax;
constexpr uint32_t kSelectEntryMax = 128;

std::string Entry(const BlkTokenInfoTag& info) {
    const int serialLength =
        static_cast<int>(info.serialLen < sizeof info.serial ? info.serialLen : sizeof info.serial);
    const int labelLength =
        static_cast<int>(info.labelLen < sizeof info.label ? info.labelLen : sizeof info.label);
    char text[kSelectEntryMax];
    std::snprintf(text, sizeof text, "SN: %.*s Name: %.*s", serialLength,
                  reinterpret_cast<const char*>(info.serial), labelLength, info.label);
    return text;
}

// A slot's device lock while one token is read; released when the lock was taken.
class SlotHold {
public:
    explicit SlotHold(uint32_t slot) : slot_(slot), locked_(SlotLock(slot) == 0) {}
    ~SlotHold() {
        if (locked_) {
            (void)SlotUnlock(slot_);
        }
    }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    uint32_t slot_;
    bool locked_;
};

// The initialised tokens, each read under its own lock.
uint32_t Candidates(std::vector<Candidate>* out) {
    uint32_t ids[KV_SLOT_MAX] = {};
    uint32_t count = 0;
    uint32_t rc = SlotList(KV_SLOT_LIST_OPEN, ids, &count);
    if (rc != 0) {
        return rc;
    }
    for (uint32_t i = 0; i < count && i < KV_SLOT_MAX; ++i) {
        const SlotHold hold(ids[i]);
        BlkTokenInfoTag info{};
        info.size = KV_TOKEN_INFO_SIZE;
        info.version = KV_TOKEN_INFO_VERSION;
        if (SlotGetTokenInfo(ids[i], &info) == 0 && (info.flags & KV_TOK_INFO_INITIALISED) != 0) {
            out->push_back({ids[i], Entry(info)});
        }
    }
    return 0;
}

}  // namespace

uint32_t SlotUiPrompt(uint32_t code, uint32_t value, const void* params, uint32_t paramsLength) {
    MessageRequest message{};
    BlkUiContextTag context{};
    if (code == KV_SLOT_PROMPT_WRONG_PIN) {
        if (params == nullptr || paramsLength < sizeof(SlotWrongPinPrompt)) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        SlotWrongPinPrompt prompt;
        std::memcpy(&prompt, params, sizeof prompt);
        if (prompt.uiWord == kPromptFromRecord) {
            message.code = prompt.result;
            message.value = prompt.extra;
            PutParams(&message, prompt.params, prompt.paramsLength);
            const uint32_t rc = SlotFillUiContextNoApp(prompt.slot, kKindMessage, &context);
            if (rc != 0) {
                return rc;
            }
            return UiReqMessage(&context, reinterpret_cast<const uint8_t*>(&message));
        }
    }
    message.code = code;
    message.value = value;
    PutParams(&message, params, paramsLength);
    return UiReqMessage(&context, reinterpret_cast<const uint8_t*>(&message));
}

uint32_t SlotUiChangeLabel(uint32_t slot) {
    BlkUiContextTag context{};
    uint32_t rc = SlotFillUiContextNoApp(slot, kKindLabel, &context);
    if (rc != 0) {
        return rc;
    }
    uint8_t field[KV_UI_LABEL_FIELD_SIZE] = {};
    if ((rc = UiReqChangeLabelOnly(&context, field)) != 0) {
        return rc;
    }
    char label[KV_UI_LABEL_TEXT_SIZE] = {};
    std::memcpy(label, field, SlotUiFieldLength(field, KV_UI_LABEL_TEXT_SIZE));
    return SlotChangeLabel(slot, label);
}

namespace {

uint32_t SlotUiSelTokenOrThrow(uint32_t* slot) {
    if (slot == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    std::vector<Candidate> candidates;
    uint32_t rc = Candidates(&candidates);
    if (rc != 0) {
        return rc;
    }
    if (candidates.empty()) {
        return KV_ERR_DEV_NO_DEVICE;
    }
    if (candidates.size() == 1) {
        *slot = candidates[0].slot;
        return 0;
    }
    // A multi-string: each entry with its NUL, the list ended by one more.
    std::vector<uint8_t> request(KV_UI_SELECT_SIZE, 0);
    uint32_t used = 0;
    for (const Candidate& candidate : candidates) {
        const uint32_t size = static_cast<uint32_t>(candidate.entry.size()) + 1;
        if (used + size + 1 > kSelectListMax) {
            break;
        }
        std::memcpy(request.data() + used, candidate.entry.c_str(), size);
        used += size;
    }
    if ((rc = UiReqSelectToken(request.data())) != 0) {
        return rc;
    }
    const char* chosen = reinterpret_cast<const char*>(request.data() + kSelectListMax);
    const std::string answer(chosen, strnlen(chosen, kSelectChosenMax));
    for (const Candidate& candidate : candidates) {
        if (candidate.entry == answer) {
            *slot = candidate.slot;
            return 0;
        }
    }
    return KV_ERR_SLOT_NO_MATCH;
}

}  // namespace

uint32_t SlotUiSelToken(uint32_t* slot) {
    // The choice list is built in memory of its own; nothing may leave the slot table thrown.
    try {
        return SlotUiSelTokenOrThrow(slot);
    } catch (...) {
        return KV_ERR_NO_MEMORY;
    }
}

uint32_t SlotUiSetLang(uint32_t langId) {
    return UiReqSetLang(langId);
}

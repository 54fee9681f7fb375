#pragma once
// The answer fields of the PIN and label dialogs as the UI requests fill them: text, NUL, then
// a u32 length. The length word comes from another process, so it is bounded by the text area
// before use. PIN fields clear themselves when they go.

#include <cstdint>
#include <cstring>

#include "platform/channel/uiprotocol/KvUiProtocol.h"
#include "platform/base/KvWiped.h"

using SlotUiPinField = KvWipedArray<KV_UI_PIN_FIELD_SIZE>;

// The length of the text in a field of `textSize` bytes: the length word, at most up to the
// first NUL and never past the text area.
inline uint32_t SlotUiFieldLength(const uint8_t* field, uint32_t textSize) {
    uint32_t length = 0;
    std::memcpy(&length, field + textSize, sizeof length);
    const uint32_t text =
        static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(field), textSize - 1));
    return length < text ? length : text;
}

inline uint32_t SlotUiPinLength(const SlotUiPinField& field) {
    return SlotUiFieldLength(field.data(), KV_UI_PIN_TEXT_SIZE);
}

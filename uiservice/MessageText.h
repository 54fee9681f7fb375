#pragma once
// The message dialog's text: turns a result or prompt code and its value into the text shown
// and the buttons offered.

#include <cstdint>
#include <string>

class CConfig;

// Buttons of the message dialog.
enum EnMessageMode : uint32_t {
    MESSAGE_MODE_OK_ONLY = 0,  // OK alone, the window cannot be closed
    MESSAGE_MODE_OK_CANCEL = 1,
    MESSAGE_MODE_YES_NO = 2,
};

struct UiMessageText {
    std::string text;
    uint32_t mode;  // EnMessageMode, or any other value for OK alone
};

// `mode` is the mode before parsing; codes that do not choose buttons keep it.
UiMessageText ParseMessage(uint32_t code, uint32_t value, uint32_t mode, const CConfig& config);

/*
 * Turns the DISPLAY or WAYLAND_DISPLAY environment value into an escaped tag and appends it to a
 * channel base name, so processes with equal base and tag arrive at the same name.
 */
#include "platform/channel/uiprotocol/KvUiDisplay.h"

#include <cstdlib>

#include "platform/channel/uiprotocol/KvUiProtocol.h"

namespace {

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so an empty DISPLAY still lets WAYLAND_DISPLAY be tried.
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// ":0.1" names screen 1 of display ":0"; the screen is the same program's business.
std::string WithoutScreen(std::string display) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return display;
    }
    // Searching from the last colon keeps dots in a host name: "a.b:0.1" becomes "a.b:0".
    const size_t dot = display.find('.', colon);
    return dot == std::string::npos ? display : display.substr(0, dot);
}

std::string Escaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == ':' || c == '_' || c == '-';
        if (plain) {
            out += c;
        } else {
            // Unsigned, because a negative char would give a negative index into kHex; '/' (0x2F)
            // becomes "%2F".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string UiXDisplayTag(const std::string& display) {
    return Escaped(WithoutScreen(display));
}

std::optional<std::string> UiDisplayTag() {
    if (const char* x = Variable("DISPLAY")) {
        return UiXDisplayTag(x);
    }
    if (const char* wayland = Variable("WAYLAND_DISPLAY")) {
        // "=" is never part of an escaped text, so no X display is named like this.
        return "wayland=" + Escaped(wayland);
    }
    return std::nullopt;
}

// Joins the parts as given, without escaping: "1A" and ":0" give "1A_Korvanite@:0".
std::string UiMainChannelName(const std::string& base, const std::string& tag) {
    return base + KV_UI_MAIN_CHANNEL_SUFFIX + "@" + tag;
}

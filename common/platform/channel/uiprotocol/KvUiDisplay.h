#pragma once
// The display a process's dialogs belong on, as part of the UI program's main channel name: a
// UI program serves the dialogs of one display (or Wayland session) of its user, so the token
// library reaches only a program that shows on its own screen, never one that another session
// of the same user started.
//
// The X display (DISPLAY, without its screen number: ":0.1" and ":0" are one display) is taken
// when it is set, since the GTK2 program shows through X; otherwise the Wayland display
// (WAYLAND_DISPLAY, as "wayland=" and its value). Characters other than letters, digits and
// ".:_-" are written %XX, so different displays never share a name.

#include <optional>
#include <string>

// The display of the calling process, or nothing without DISPLAY and WAYLAND_DISPLAY.
std::optional<std::string> UiDisplayTag();
// The tag of an X display (a DISPLAY value).
std::string UiXDisplayTag(const std::string& display);

// The main channel of edition name `base` for a display: base + "_Korvanite" + "@" + tag.
std::string UiMainChannelName(const std::string& base, const std::string& tag);

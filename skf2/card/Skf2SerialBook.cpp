#include "skf2/card/Skf2SerialBook.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Device events are waited for outside the process lock, so the book has a lock of its own.
std::mutex g_lock;
std::map<std::string, std::string> g_serials;

}  // namespace

void Skf2NoteSerial(const std::string& usbName, const std::string& serial) {
    const std::lock_guard<std::mutex> hold(g_lock);
    g_serials[usbName] = serial;
}

std::string Skf2KnownSerial(const std::string& usbName) {
    const std::lock_guard<std::mutex> hold(g_lock);
    const auto it = g_serials.find(usbName);
    return it == g_serials.end() ? std::string() : it->second;
}

void Skf2KeepSerialsOf(const std::vector<std::string>& listed) {
    const std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_serials.begin(); it != g_serials.end();) {
        const bool kept = std::find(listed.begin(), listed.end(), it->first) != listed.end();
        it = kept ? std::next(it) : g_serials.erase(it);
    }
}

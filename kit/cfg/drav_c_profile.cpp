/*
 * Looks up single values in an INI text file and builds the path of one such profile. Both lookups
 * go through l_find, which opens the file anew on each call and keeps nothing, so an edited file
 * shows at the next lookup. It hands back a cleaned value or nothing, and its callers turn nothing
 * into the default.
 */
#include "cfg/drav_c_profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"

namespace {

constexpr size_t kIntText = 255;

bool l_blank(char c) {
    return c == ' ' || c == '\t';
}

size_t l_skipBlanks(const std::string& s, size_t at) {
    while (at < s.size() && l_blank(s[at])) {
        ++at;
    }
    return at;
}

// The cut at CR matters because getline removes just the LF, so a line of a CRLF file still ends
// in CR. From " 12 # x" the cut leaves " 12 " and the trimming "12"; blanks alone give an empty
// string.
std::string l_clean(std::string raw) {
    const size_t cut = raw.find_first_of("#\r\n");
    if (cut != std::string::npos) {
        raw.resize(cut);
    }
    const size_t first = l_skipBlanks(raw, 0);
    size_t last = raw.size();
    while (last > first && l_blank(raw[last - 1])) {
        --last;
    }
    return raw.substr(first, last - first);
}

// The cleaned value of key in section, or nothing.
std::optional<std::string> l_find(const char* section, const char* key, const char* path) {
    // An empty key is turned away because comparing zero characters would match the section's
    // first line.
    if (section == nullptr || key == nullptr || path == nullptr || key[0] == '\0') {
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    const std::string header = std::string("[") + section + "]";
    const size_t keyLength = strlen(key);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        const size_t at = l_skipBlanks(line, 0);
        if (inSection && at < line.size() && line[at] == '[') {
            return std::nullopt;
        }
        if (!inSection) {
            inSection = line.compare(at, header.size(), header) == 0;
            continue;
        }
        if (line.compare(at, keyLength, key) != 0) {
            continue;
        }
        const size_t eq = l_skipBlanks(line, at + keyLength);
        if (eq >= line.size() || line[eq] != '=') {
            return std::nullopt;
        }
        // A key with nothing after "=" yields an empty value, which counts as found and so
        // displaces the default.
        return l_clean(line.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* out, uint32_t capacity, const char* path) {
    return drav_c_barrier<uint32_t>(0u, [&]() -> uint32_t {
        if (out == nullptr || capacity == 0) {
            return 0;
        }
        const std::optional<std::string> value = l_find(section, key, path);
        const std::string text = value ? *value : (defaultValue != nullptr ? defaultValue : "");
        // One byte is kept for the NUL: with capacity 4, "hello" is cut to "hel" and n is 3.
        const size_t n = text.size() < capacity ? text.size() : capacity - 1;
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        // A found but empty value gives 0 as well, so 0 alone does not tell that the default was
        // taken.
        return value ? static_cast<uint32_t>(n) : 0;
    });
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    return drav_c_barrier<int>(defaultValue, [&]() -> int {
        const std::optional<std::string> value = l_find(section, key, path);
        if (!value) {
            return defaultValue;
        }
        const std::string text = value->substr(0, kIntText);
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old error would turn a good
        // number into the default.
        errno = 0;
        const long number = strtol(text.c_str(), &end, 10);
        // Text after the digits is accepted: "12ab" gives 12, while "ab" gives the default.
        if (end == text.c_str() || errno != 0 || number < INT_MIN || number > INT_MAX) {
            return defaultValue;
        }
        return static_cast<int>(number);
    });
}

uint32_t GetMerivantRQBConfigPath(char* path) {
    return drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        if (path == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        std::memset(path, 0, 260);
        const char* directory = getenv("MERIVANT_CONFIG_FILE_PATH");
        // A variable set to an empty text still counts as set and gives "//MerivantRQBConfig.ini".
        const std::string full = directory != nullptr
                                     ? std::string(directory) + "//MerivantRQBConfig.ini"
                                     : std::string("//etc//MerivantRQBConfig.ini");
        return drav_c_copyField(path, 260, full.c_str()) ? DRAV_OK : DRAV_E_INVALID_ARGUMENT;
    });
}

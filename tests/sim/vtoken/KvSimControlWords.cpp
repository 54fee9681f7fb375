/*
 * Splits control lines into words and checks the arguments that commands of both families have in
 * common, so that these commands start from values already in range. A refusal leaves its reason
 * in the reply.
 */
#include "KvSimControlWords.h"

#include <cstdlib>
#include <sstream>

namespace KvSim {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// The output is written even when the result is false, so it counts only after true. In base 16
// with a maximum of 0xFFFF, "FFFF" gives 65535 and "10000" is refused.
bool Number(const std::string& text, int base, unsigned long max, unsigned long* out) {
    char* end = nullptr;
    *out = std::strtoul(text.c_str(), &end, base);
    // Empty text needs its own test: strtoul stops at its start, where the terminator makes it
    // look fully read.
    return !text.empty() && *end == '\0' && *out <= max;
}

bool ProvisionWords(const std::vector<std::string>& w, BlkSimProvisionTag* p, std::string* reply) {
    // The first two words are the command and the port.
    for (size_t i = 2; i < w.size(); ++i) {
        const size_t eq = w[i].find('=');
        bool known = false;
        if (eq == std::string::npos ||
            !ParseProvisionOption(w[i].substr(0, eq), w[i].substr(eq + 1), p, &known)) {
            *reply = "bad option '" + w[i] + "'";
            return false;
        }
    }
    if (!ProvisionWanted(*p)) {
        *reply =
            "usage: provision PORT app=NAME [userpin=PIN] [adminpin=PIN] [keys=KIND,...] | "
            "provision PORT profile=kit [userpin=PIN] [adminpin=PIN]";
        return false;
    }
    return true;
}

// The count is the last word in both forms, the fourth after "device" and the fifth after an
// application's name.
bool TriesWords(const std::vector<std::string>& w, bool* deviceKey, unsigned long* n,
                std::string* reply) {
    constexpr unsigned long kMaxTries = 15;
    *deviceKey = w.size() == 4 && w[2] == "device";
    const bool appPin = w.size() == 5 && (w[2] == "user" || w[2] == "admin");
    if ((!*deviceKey && !appPin) || !Number(w.back(), 10, kMaxTries, n)) {
        *reply = "usage: tries PORT user|admin APP N | tries PORT device N";
        return false;
    }
    return true;
}

}  // namespace KvSim

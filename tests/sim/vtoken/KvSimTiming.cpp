#include "KvSimTiming.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace KvSim {

namespace {

std::atomic<bool> g_daemonTiming{false};

struct BlkWorkCostTag {
    EnSimWork work;
    const char* name;
    uint32_t ms;
};

// What a token of this family of full-speed USB takes, roughly.
const BlkWorkCostTag kCosts[] = {
    {EnSimWork::kRsa1024, "rsa1024", 40},         {EnSimWork::kRsa2048, "rsa2048", 250},
    {EnSimWork::kRsa4096, "rsa4096", 1600},       {EnSimWork::kRsaGen1024, "rsagen1024", 1500},
    {EnSimWork::kRsaGen2048, "rsagen2048", 6000}, {EnSimWork::kRsaGen4096, "rsagen4096", 30000},
    {EnSimWork::kSm2Sign, "sm2sign", 60},         {EnSimWork::kSm2Decrypt, "sm2dec", 70},
    {EnSimWork::kSm2Gen, "sm2gen", 70},           {EnSimWork::kSm2Agree, "sm2agree", 120},
    {EnSimWork::kFlashWrite, "flash", 15},
};

const BlkWorkCostTag* CostOf(EnSimWork w) {
    for (const BlkWorkCostTag& c : kCosts) {
        if (c.work == w) {
            return &c;
        }
    }
    return nullptr;
}

bool Ms(const std::string& text, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v > 600000) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// KIND:MS
bool ParseCost(const std::string& value, BlkSimTimingTag* t) {
    const size_t colon = value.find(':');
    uint32_t ms = 0;
    if (colon == std::string::npos || !Ms(value.substr(colon + 1), &ms)) {
        return false;
    }
    for (const BlkWorkCostTag& c : kCosts) {
        if (value.compare(0, colon, c.name) == 0 && colon == std::strlen(c.name)) {
            t->costs[c.work] = ms;
            return true;
        }
    }
    return false;
}

}  // namespace

void SetDaemonTiming(bool on) {
    g_daemonTiming = on;
}

bool DaemonTiming() {
    return g_daemonTiming;
}

bool TimingOn(const BlkSimTimingTag& t) {
    return t.mode == BlkSimTimingTag::kOn || (t.mode == BlkSimTimingTag::kDaemon && DaemonTiming());
}

bool ParseTimingOption(const std::string& key, const std::string& value, BlkSimTimingTag* t,
                       bool* known) {
    *known = true;
    if (key == "timing") {
        t->mode = value == "on"    ? BlkSimTimingTag::kOn
                  : value == "off" ? BlkSimTimingTag::kOff
                                   : BlkSimTimingTag::kDaemon;
        return value == "on" || value == "off" || value == "daemon";
    }
    if (key == "packetms") {
        return Ms(value, &t->packetMs);
    }
    if (key == "cost") {
        return ParseCost(value, t);
    }
    *known = false;
    return false;
}

uint32_t WorkMs(const BlkSimTimingTag& t, const std::vector<EnSimWork>& work) {
    uint32_t ms = 0;
    for (EnSimWork w : work) {
        const auto set = t.costs.find(w);
        const BlkWorkCostTag* c = CostOf(w);
        ms += set != t.costs.end() ? set->second : c != nullptr ? c->ms : 0;
    }
    return ms;
}

uint32_t PacketsOf(size_t n) {
    return n == 0 ? 1 : static_cast<uint32_t>((n + 63) / 64);
}

// mode,packetms[,kind:ms...]
std::string TimingWord(const BlkSimTimingTag& t) {
    std::string word = std::to_string(t.mode) + "," + std::to_string(t.packetMs);
    for (const auto& c : t.costs) {
        word += std::string(",") + CostOf(c.first)->name + ":" + std::to_string(c.second);
    }
    return word;
}

bool ParseTimingWord(const std::string& word, BlkSimTimingTag* t) {
    std::istringstream in(word);
    std::string part;
    uint32_t mode = 0;
    if (!std::getline(in, part, ',') || !Ms(part, &mode) || mode > BlkSimTimingTag::kOff ||
        !std::getline(in, part, ',') || !Ms(part, &t->packetMs)) {
        return false;
    }
    t->mode = static_cast<BlkSimTimingTag::EnMode>(mode);
    while (std::getline(in, part, ',')) {
        if (!ParseCost(part, t)) {
            return false;
        }
    }
    return true;
}

std::string DefaultCosts() {
    std::string text;
    for (const BlkWorkCostTag& c : kCosts) {
        text += std::string(text.empty() ? "" : " ") + c.name + "=" + std::to_string(c.ms);
    }
    return text;
}

}  // namespace KvSim

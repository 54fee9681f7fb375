#include "KvSimFaults.h"

#include <cstdio>
#include <cstdlib>

namespace KvSim {

namespace {

struct BlkKindNameTag {
    EnSimFault kind;
    const char* name;
    bool needsValue;
};

const BlkKindNameTag kKinds[] = {
    {EnSimFault::kBusy, "busy", true},           {EnSimFault::kResend, "resend", false},
    {EnSimFault::kError, "error", true},         {EnSimFault::kSw, "sw", true},
    {EnSimFault::kMalformed, "malformed", true}, {EnSimFault::kOversize, "oversize", true},
    {EnSimFault::kDelay, "delay", true},         {EnSimFault::kChain, "chain", true},
    {EnSimFault::kPiece, "piece", true},         {EnSimFault::kA6, "a6", true},
};

const char* const kMalformedNames[] = {"", "badid", "badlen", "badseq", "badhdr", "short"};

// Decimal, or hexadecimal with 0x; status words are always hexadecimal.
bool ParseNumber(const std::string& text, int base, uint32_t* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || v > 0xFFFFFFFFul) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseValue(EnSimFault kind, const std::string& text, uint32_t* value) {
    if (kind == EnSimFault::kMalformed) {
        for (uint32_t i = kBadReportId; i <= kShortAnswer; ++i) {
            if (text == kMalformedNames[i]) {
                *value = i;
                return true;
            }
        }
        return false;
    }
    if (kind == EnSimFault::kSw) {
        return text.size() == 4 && ParseNumber(text, 16, value);
    }
    if (!ParseNumber(text, 0, value)) {
        return false;
    }
    return kind == EnSimFault::kError                              ? *value <= 0xFF
           : kind == EnSimFault::kChain || kind == EnSimFault::kA6 ? *value >= 1 && *value <= 256
           : kind == EnSimFault::kPiece                            ? *value >= 1
                                                                   : true;
}

}  // namespace

bool CKvSimFaults::Add(const std::vector<std::string>& words, std::string* error) {
    const BlkKindNameTag* kind = nullptr;
    for (const BlkKindNameTag& k : kKinds) {
        if (!words.empty() && words[0] == k.name) {
            kind = &k;
        }
    }
    if (kind == nullptr) {
        *error =
            "unknown fault (busy, resend, error, sw, malformed, oversize, delay, chain, piece, a6)";
        return false;
    }
    BlkFaultTag fault{kind->kind, 0, 1};
    size_t next = 1;
    if (kind->needsValue) {
        if (words.size() < 2 || !ParseValue(kind->kind, words[1], &fault.value)) {
            *error = std::string("bad or missing value for ") + kind->name;
            return false;
        }
        next = 2;
    }
    for (; next < words.size(); ++next) {
        if (words[next].rfind("count=", 0) != 0 ||
            !ParseNumber(words[next].substr(6), 10, &fault.count)) {
            *error = "unexpected '" + words[next] + "'";
            return false;
        }
    }
    faults_.push_back(fault);
    return true;
}

std::optional<uint32_t> CKvSimFaults::Take(EnSimFault kind) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != kind) {
            continue;
        }
        const uint32_t value = it->value;
        if (it->count == 1) {
            faults_.erase(it);
        } else if (it->count > 1) {
            --it->count;
        }
        return value;
    }
    return std::nullopt;
}

std::string CKvSimFaults::Describe() const {
    std::string text;
    for (const BlkFaultTag& f : faults_) {
        for (const BlkKindNameTag& k : kKinds) {
            if (k.kind != f.kind) {
                continue;
            }
            text += k.name;
            if (k.needsValue) {
                text += ' ';
                char sw[8];
                std::snprintf(sw, sizeof(sw), "%04X", f.value);
                text += f.kind == EnSimFault::kMalformed ? kMalformedNames[f.value]
                        : f.kind == EnSimFault::kSw      ? sw
                                                         : std::to_string(f.value);
            }
            text += " count=" + std::to_string(f.count) + '\n';
        }
    }
    return text;
}

}  // namespace KvSim

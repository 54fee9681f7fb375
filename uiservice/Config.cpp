#include "Config.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/config/KvCfgTable.h"
#include "platform/os/KvOs.h"

CConfig::CConfig() {
    if (KvCfgInitTable(g_pu1ConfigProjVELTO, &handle_) != KV_OK) {
        handle_ = nullptr;
    }
}

CConfig::~CConfig() {
    if (handle_ != nullptr) {
        KvCfgRelease(handle_);
    }
}

uint32_t CConfig::GetString(uint32_t id, char* buffer, uint32_t* size) const {
    return KvCfgGetString(handle_, id, buffer, size);
}

std::string CConfig::GetString(uint32_t id, const char* fallback) const {
    uint32_t size = 0;
    if (KvCfgGetString(handle_, id, nullptr, &size) != KV_OK || size == 0) {
        return fallback;
    }
    std::vector<char> text(size);
    if (KvCfgGetString(handle_, id, text.data(), &size) != KV_OK) {
        return fallback;
    }
    return std::string(text.data());
}

uint32_t CConfig::GetU4(uint32_t id, uint32_t* out) const {
    return KvCfgGetU4(handle_, id, out);
}

uint32_t CConfig::GetU4Or(uint32_t id, uint32_t fallback) const {
    uint32_t value = 0;
    return KvCfgGetU4(handle_, id, &value) == KV_OK ? value : fallback;
}

uint32_t CConfig::SetLanguage(uint32_t language) {
    return KvCfgSetLangId(handle_, language & 0xFF);
}

uint32_t CConfig::GetProductLanguage(uint32_t* language) {
    if (language != nullptr) {
        *language = 0;
    }
    return KV_OK;
}

void CConfig::SelectProductLanguage(CConfig* config) {
    uint32_t language = 0;
    if (GetProductLanguage(&language) != KV_OK) {
        KvOsGetLanguage(&language);
    }
    config->SetLanguage(language);
}

std::string UiFormatNumber(const std::string& format, uint32_t value) {
    struct Spec {
        const char* text;
    };
    static const Spec kSpecs[] = {{"%08x"}, {"%x"}, {"%d"}};
    size_t best = std::string::npos;
    const Spec* chosen = nullptr;
    for (const Spec& spec : kSpecs) {
        const size_t at = format.find(spec.text);
        if (at < best) {
            best = at;
            chosen = &spec;
        }
    }
    if (chosen == nullptr) {
        return format;
    }
    char number[16];
    if (chosen == &kSpecs[0]) {
        std::snprintf(number, sizeof number, "%08x", value);
    } else if (chosen == &kSpecs[1]) {
        std::snprintf(number, sizeof number, "%x", value);
    } else {
        std::snprintf(number, sizeof number, "%d", static_cast<int>(value));
    }
    return format.substr(0, best) + number + format.substr(best + std::strlen(chosen->text));
}

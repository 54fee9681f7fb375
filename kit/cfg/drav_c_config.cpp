#include "base/drav_c_owners.h"
#include "cfg/drav_c_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_trust.h"
#include "log/drav_logger.h"

namespace {

static const char* const kLogFile = "drav_c_ukey_detection";
constexpr size_t kVidMax = 15;

std::mutex g_lock;
char ConfigPath[DRAV_CONFIG_PATH_SIZE];
std::string f_cfg;          // the cached text, at most DRAV_CFG_TEXT_MAX characters
bool f_cfg_trusted = true;  // false: the text came from a file another user may write

// "%s/%s" of a directory and the file name, when it fits the 260-byte field.
bool l_candidate(const char* directory, char* path) {
    const int n = snprintf(path, DRAV_PATH_SIZE, "%s/%s", directory, DRAV_CFG_FILE_NAME);
    return n > 0 && static_cast<size_t>(n) < DRAV_PATH_SIZE;
}

bool l_exists(const char* path) {
    return access(path, F_OK) == 0;
}

// The configuration file's text and whether only this user (or root) may change it; false when
// it cannot be read whole or is over DRAV_CFG_TEXT_MAX characters.
bool l_readFile(std::string* text, bool* trusted) {
    char path[DRAV_PATH_SIZE];
    if (!get_velto_cfg_path(path)) {
        DRAV_LOG("configuration path too long", DRAV_E_CONFIG);
        return false;
    }
    // Not waiting: a FIFO at the name would hold the kit up (it is then refused as no file).
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<size_t>(st.st_size) <= DRAV_CFG_TEXT_MAX;
    if (ok) {
        text->resize(static_cast<size_t>(st.st_size));
        ok = read(fd, text->data(), text->size()) == static_cast<ssize_t>(text->size()) &&
             text->find('\0') == std::string::npos;
    }
    close(fd);
    if (!ok) {
        DRAV_LOG("configuration file not read", DRAV_E_CONFIG);
        return false;
    }
    *trusted = drav_c_safeFromOthers(st);
    if (!*trusted) {
        DRAV_LOG("configuration file writable by another user: its libraries are not loaded",
                 DRAV_E_CONFIG);
    }
    return true;
}

// The cached text and its trust, read from the file when the cache is empty. The lock is not
// held while reading or logging: a log callback may call the kit again.
bool l_configText(std::string* text, bool* trusted) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!f_cfg.empty()) {
            *text = f_cfg;
            *trusted = f_cfg_trusted;
            return true;
        }
    }
    if (!l_readFile(text, trusted)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (f_cfg.empty()) {
        f_cfg = *text;
        f_cfg_trusted = *trusted;
    }
    return true;
}

// A text member into a record field; absent or not a text leaves the field empty. False when
// the text does not fit `limit` characters.
bool l_textMember(const cJSON* item, const char* name, char* field, size_t limit) {
    field[0] = '\0';
    const cJSON* member = cJSON_GetObjectItem(item, name);
    if (!cJSON_IsString(member) || member->valuestring == nullptr) {
        return true;
    }
    return drav_c_copyField(field, limit + 1, member->valuestring);
}

}  // namespace

long DRAV_C_SetConfig(const char* directory) {
    if (directory == nullptr ||
        strnlen(directory, DRAV_CONFIG_PATH_SIZE) >= DRAV_CONFIG_PATH_SIZE) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    drav_c_copyField(ConfigPath, directory);
    return 0;
}

long DRAV_C_SetConfigInfo(const char* text) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (text == nullptr || strnlen(text, DRAV_CFG_TEXT_MAX + 1) > DRAV_CFG_TEXT_MAX) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        {
            std::lock_guard<std::mutex> lock(g_lock);
            f_cfg = text;
            f_cfg_trusted = true;
        }
        DRAV_LOG(text[0] != '\0' ? text : "read config file", 0);
        return 0;
    });
}

bool get_velto_cfg_path(char* path) {
    path[0] = '\0';
    char directory[DRAV_CONFIG_PATH_SIZE];
    {
        std::lock_guard<std::mutex> lock(g_lock);
        std::memcpy(directory, ConfigPath, sizeof(directory));
    }
    if (!l_candidate(directory, path)) {
        return false;
    }
    if (!l_exists(path)) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) == nullptr || cwd[0] == '\0' || !l_candidate(cwd, path) ||
            !l_exists(path)) {
            drav_c_copyField(path, DRAV_PATH_SIZE, DRAV_CFG_FILE_NAME);
        }
    }
    DRAV_LOG(path, 0);
    return true;
}

uint32_t l_get_ukey_cfg_params(DravConfig* config) {
    std::string text;
    bool trusted = true;
    if (!l_configText(&text, &trusted)) {
        return DRAV_E_CONFIG;
    }
    DRAV_LOG(text.c_str(), 0);
    DravJson json(cJSON_ParseWithLength(text.data(), text.size()));
    if (!json || !cJSON_IsArray(json.get())) {
        return DRAV_E_CONFIG;
    }
    DravConfig parsed;
    parsed.librariesAllowed = trusted;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, json.get()) {
        DRAV_UKEY_CFG record{};
        const cJSON* type = cJSON_GetObjectItem(item, "type");
        record.type = cJSON_IsNumber(type) ? static_cast<uint32_t>(type->valueint) : 0;
        if (!l_textMember(item, "vid", record.vid, kVidMax) ||
            !l_textMember(item, "skfLib", record.skfLib, sizeof(record.skfLib) - 1)) {
            DRAV_LOG("configuration record with a vid or library path too long", DRAV_E_CONFIG);
            return DRAV_E_CONFIG;
        }
        parsed.records.push_back(record);
    }
    if (!parsed.records.empty()) {
        *config = std::move(parsed);
    }
    return DRAV_OK;
}

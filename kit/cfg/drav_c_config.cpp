#include "base/drav_c_owners.h"
#include "cfg/drav_c_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_print.h"
#include "base/drav_c_trust.h"
#include "log/drav_logger.h"

namespace {

static const char* const kLogFile = "drav_c_ukey_detection";
constexpr size_t kVidMax = 15;

std::mutex g_lock;
char ConfigPath[DRAV_CONFIG_PATH_SIZE];
std::string f_cfg;  // the cached text, at most DRAV_CFG_TEXT_MAX characters
// Why the cached text's libraries may not be loaded (it came from a file another user may
// change); empty when they may.
std::string f_cfg_refused;

// "%s/%s" of a directory and the file name, when it fits the 260-byte field.
bool l_candidate(const char* directory, char* path) {
    const int n = snprintf(path, DRAV_PATH_SIZE, "%s/%s", directory, DRAV_CFG_FILE_NAME);
    return n > 0 && static_cast<size_t>(n) < DRAV_PATH_SIZE;
}

bool l_exists(const char* path) {
    return access(path, F_OK) == 0;
}

// The path of the file as get_velto_cfg_path chooses it: the folder given with DRAV_C_SetConfig,
// then the working directory, else the bare name. Without a folder given only the working
// directory is looked at (the root folder is nobody's choice). *tried gets the places looked at
// and whether a folder was given, for the diagnostic when there is no file. False when the
// configured directory is too long.
bool l_findFile(char* path, std::string* tried) {
    path[0] = '\0';
    tried->clear();
    char directory[DRAV_CONFIG_PATH_SIZE];
    {
        std::lock_guard<std::mutex> lock(g_lock);
        std::memcpy(directory, ConfigPath, sizeof(directory));
    }
    if (directory[0] != '\0') {
        if (!l_candidate(directory, path)) {
            return false;
        }
        *tried = path;
    }
    if (directory[0] == '\0' || !l_exists(path)) {
        char cwd[PATH_MAX];
        const bool inCwd =
            getcwd(cwd, sizeof(cwd)) != nullptr && cwd[0] != '\0' && l_candidate(cwd, path);
        if (inCwd && *tried != path) {
            *tried += (tried->empty() ? "" : " and ") + std::string(path);
        }
        if (!inCwd || !l_exists(path)) {
            drav_c_copyField(path, DRAV_PATH_SIZE, DRAV_CFG_FILE_NAME);
        }
    }
    if (tried->empty()) {
        *tried = std::string(DRAV_CFG_FILE_NAME) + " in the working directory";
    }
    *tried += directory[0] != '\0' ? " (DRAV_C_SetConfig names its folder)"
                                   : " (no folder given with DRAV_C_SetConfig)";
    DRAV_DEBUG(path, 0);
    return true;
}

// Why the file at path could not be opened: there is none (and where it was looked for), or the
// system's reason.
std::string l_notOpened(const char* path, const std::string& tried, int error) {
    if (error == ENOENT) {
        return std::string("no configuration file ") + DRAV_CFG_FILE_NAME + ": looked for " + tried;
    }
    return std::string("configuration file ") + path + " cannot be opened: " + std::strerror(error);
}

// A configuration refused: said on the log callback and, as a library that does not load is, on
// standard error, so that a program without a callback learns it too. A refusal met again on
// every call (no file, a file others may change) is printed when it is new, not each time.
void l_refuse(const std::string& why) {
    DRAV_LOG(why.c_str(), DRAV_E_CONFIG);
    static std::mutex printedLock;
    static std::string printed;
    {
        std::lock_guard<std::mutex> lock(printedLock);
        if (printed == why) {
            return;
        }
        printed = why;
    }
    drav_c_print("%s.\n", why.c_str());
}

// Why the open file at path cannot be taken as the configuration, or an empty text.
std::string l_unusable(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return "configuration file " + path + " is not a regular file";
    }
    if (st.st_size == 0) {
        return "configuration file " + path + " is empty";
    }
    if (static_cast<size_t>(st.st_size) > DRAV_CFG_TEXT_MAX) {
        return "configuration file " + path + " holds more than " +
               std::to_string(DRAV_CFG_TEXT_MAX) + " characters";
    }
    return std::string();
}

// The configuration file's text, and why its libraries may not be loaded (empty when only this
// user or root may change it); false, with the reason logged, when there is no file or it
// cannot be read whole.
bool l_readFile(std::string* text, std::string* refused) {
    char path[DRAV_PATH_SIZE];
    std::string tried;
    if (!l_findFile(path, &tried)) {
        l_refuse("configuration path too long for the folder given with DRAV_C_SetConfig");
        return false;
    }
    // Not waiting: a FIFO at the name would hold the kit up (it is then refused as no file).
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        l_refuse(l_notOpened(path, tried, errno));
        return false;
    }
    struct stat st {};
    std::string why = fstat(fd, &st) != 0 ? std::string("configuration file ") + path +
                                                " cannot be examined: " + std::strerror(errno)
                                          : l_unusable(path, st);
    if (why.empty()) {
        text->resize(static_cast<size_t>(st.st_size));
        if (read(fd, text->data(), text->size()) != static_cast<ssize_t>(text->size())) {
            why = std::string("configuration file ") + path + " not read whole";
        } else if (text->find('\0') != std::string::npos) {
            why = std::string("configuration file ") + path + " holds a NUL byte";
        }
    }
    close(fd);
    if (!why.empty()) {
        l_refuse(why);
        return false;
    }
    refused->clear();
    if (!drav_c_safeFromOthers(st)) {
        *refused = std::string("configuration file ") + path + " is " + drav_c_othersMayChange(st) +
                   ": the libraries it names are not loaded";
        l_refuse(*refused);
    }
    return true;
}

// The cached text and why its libraries may not be loaded, read from the file when the cache is
// empty. The lock is not held while reading or logging: a log callback may call the kit again.
bool l_configText(std::string* text, std::string* refused) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!f_cfg.empty()) {
            *text = f_cfg;
            *refused = f_cfg_refused;
            return true;
        }
    }
    if (!l_readFile(text, refused)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (f_cfg.empty()) {
        f_cfg = *text;
        f_cfg_refused = *refused;
    }
    return true;
}

// A text member into a record field; absent or not a text leaves the field empty. False, with
// the record and member named on the log, when the text does not fit `limit` characters.
bool l_textMember(const cJSON* item, size_t index, const char* name, char* field, size_t limit) {
    field[0] = '\0';
    const cJSON* member = cJSON_GetObjectItem(item, name);
    if (!cJSON_IsString(member) || member->valuestring == nullptr) {
        return true;
    }
    if (drav_c_copyField(field, limit + 1, member->valuestring)) {
        return true;
    }
    const std::string why = "configuration record " + std::to_string(index + 1) + ": \"" + name +
                            "\" over " + std::to_string(limit) + " characters";
    l_refuse(why);
    return false;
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
            f_cfg_refused.clear();
        }
        DRAV_DEBUG(text[0] != '\0' ? text : "read config file", 0);
        return 0;
    });
}

bool get_velto_cfg_path(char* path) {
    std::string tried;
    return l_findFile(path, &tried);
}

uint32_t l_get_ukey_cfg_params(DravConfig* config) {
    std::string text;
    std::string refused;
    if (!l_configText(&text, &refused)) {
        return DRAV_E_CONFIG;
    }
    DRAV_DEBUG(text.c_str(), 0);
    DravJson json(cJSON_ParseWithLength(text.data(), text.size()));
    if (!json || !cJSON_IsArray(json.get())) {
        l_refuse(json ? "configuration is not a JSON array of records"
                      : "configuration is not JSON");
        return DRAV_E_CONFIG;
    }
    DravConfig parsed;
    parsed.librariesRefused = refused;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, json.get()) {
        DRAV_UKEY_CFG record{};
        const size_t index = parsed.records.size();
        const cJSON* type = cJSON_GetObjectItem(item, "type");
        record.type = cJSON_IsNumber(type) ? static_cast<uint32_t>(type->valueint) : 0;
        if (!l_textMember(item, index, "vid", record.vid, kVidMax) ||
            !l_textMember(item, index, "skfLib", record.skfLib, sizeof(record.skfLib) - 1)) {
            return DRAV_E_CONFIG;
        }
        parsed.records.push_back(record);
    }
    if (!parsed.records.empty()) {
        *config = std::move(parsed);
    }
    return DRAV_OK;
}

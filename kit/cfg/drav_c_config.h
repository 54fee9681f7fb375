#pragma once
// The kit's configuration: the JSON array "velto_ukey_cfg.json" of {"type","vid","skfLib"}
// records naming the SKF libraries to load, or the same text given by the application. The text
// is cached process-wide: filled by DRAV_C_SetConfigInfo or by the first reading of the file,
// and used for every reading until DRAV_C_SetConfigInfo replaces it (an empty text empties it,
// so that the next reading takes the file again).
//
// The file is looked for as "<ConfigPath>/velto_ukey_cfg.json" (ConfigPath set by
// DRAV_C_SetConfig; empty, this names the root directory), then in the working directory, then
// as the bare name. A file that another user may write (not owned by this user or root, or
// writable by group or others) is read, but no library it names is loaded.
//
// What goes wrong is said on the log callback: no file (and where it was looked for), a file
// that is not a regular one, empty or too long, one another user may change (which, and why its
// libraries are not loaded), a text that is no JSON array, a record's member too long.
//
// The state is shared by every thread of the process and guarded here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cfg/drav_config.h"

constexpr size_t DRAV_CFG_TEXT_MAX = 2047;  // characters of the cached text
constexpr size_t DRAV_CONFIG_PATH_SIZE = 1024;
constexpr size_t DRAV_PATH_SIZE = 260;
constexpr char DRAV_CFG_FILE_NAME[] = "velto_ukey_cfg.json";

// One configuration record.
struct DRAV_UKEY_CFG {
    uint32_t type;  // the member's integer value, 0 when absent or not a number
    char vid[260];
    char skfLib[260];
};

// The configuration as read: its records, and why the libraries it names may not be loaded
// (empty when they may).
struct DravConfig {
    std::vector<DRAV_UKEY_CFG> records;
    std::string librariesRefused;
};

// The path of the configuration file, chosen as described above, into a field of 260 bytes;
// false when the configured directory makes the path too long for it.
bool get_velto_cfg_path(char* path);

// Reads (from the cache, or once from the file) and parses the configuration: 0, or
// DRAV_E_CONFIG when no text can be read, it does not parse as an array of records, or a record's
// vid (15 characters at most) or library path (259) is too long.
uint32_t l_get_ukey_cfg_params(DravConfig* config);

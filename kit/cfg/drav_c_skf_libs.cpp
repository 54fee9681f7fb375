/*
 * Turns the configuration's records into a table of loaded libraries and finds a library by the
 * vid part of a keySN. The table is filled privately, then published through an atomic pointer and
 * not changed afterwards, so readers need no lock. drav_c_skfLibs only reads that pointer, so a
 * caller that needs the libraries calls loadAllOfCryptoDeviceHandle first, as the keySN lookup
 * does. Entries keep the order of the records, so an index fits both.
 */
#include "cfg/drav_c_skf_libs.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "cfg/drav_c_config.h"
#include "log/drav_logger.h"
#include "skf/drav_c_dl.h"

namespace {

static const char* const kLogFile = "drav_c_ukey_detection";

struct LibraryTable {
    std::vector<DRAV_SKF_LIB> entries;  // the records' entries and the final empty one
};

// Built once under g_build, then read without a lock; never freed.
std::mutex g_build;
std::atomic<const LibraryTable*> g_DRAV_handle{nullptr};

}  // namespace

uint32_t loadAllOfCryptoDeviceHandle() {
    if (g_DRAV_handle.load(std::memory_order_acquire) != nullptr) {
        DRAV_DEBUG("libs has been loaded.", 0);
        return DRAV_OK;
    }
    DRAV_DEBUG("libs be loading.", 0);
    DravConfig config;
    const uint32_t rc = l_get_ukey_cfg_params(&config);
    // Success does not promise a table: with no records rc is DRAV_OK, and drav_c_skfLibs then
    // gives null and a count of 0.
    if (rc != DRAV_OK || config.records.empty()) {
        return rc;
    }
    // Built under the lock, logged after it: a log callback may call the kit again. Each
    // library that did not load has its reason.
    std::vector<std::string> refused;
    {
        std::lock_guard<std::mutex> lock(g_build);
        // Another thread may have built the table while this one read the configuration; going on
        // would load the libraries again and replace a table that others may be reading.
        if (g_DRAV_handle.load(std::memory_order_acquire) != nullptr) {
            return DRAV_OK;
        }
        std::unique_ptr<LibraryTable> table(new (std::nothrow) LibraryTable);
        try {
            if (!table) {
                return DRAV_E_MEMORY;
            }
            // Two records make three entries; drav_c_skfLibs takes the final one off again and
            // reports 2.
            table->entries.resize(config.records.size() + 1, DRAV_SKF_LIB{});
            refused.resize(config.records.size());
            for (size_t i = 0; i < config.records.size(); ++i) {
                const DRAV_UKEY_CFG& record = config.records[i];
                DRAV_SKF_LIB& entry = table->entries[i];
                drav_c_copyField(entry.vid, record.vid);
                if (config.librariesRefused.empty()) {
                    entry.module = LoadLibraryA(record.skfLib, &refused[i]);
                } else {
                    refused[i] = config.librariesRefused;
                }
            }
        } catch (const std::bad_alloc&) {
            return DRAV_E_MEMORY;
        }
        // The release store pairs with the acquire loads: a thread that sees the pointer also sees
        // the filled entries.
        g_DRAV_handle.store(table.release(), std::memory_order_release);
    }
    for (size_t i = 0; i < refused.size(); ++i) {
        const DRAV_UKEY_CFG& record = config.records[i];
        if (!refused[i].empty()) {
            const std::string why = "library " + std::string(record.skfLib) + " (vid \"" +
                                    record.vid + "\") not loaded: " + refused[i];
            DRAV_LOG(why.c_str(), 1);
        }
        DRAV_DEBUG(record.skfLib, refused[i].empty() ? 0 : 1);
    }
    return DRAV_OK;
}

const DRAV_SKF_LIB* drav_c_skfLibs(size_t* count) {
    const LibraryTable* table = g_DRAV_handle.load(std::memory_order_acquire);
    if (table == nullptr) {
        *count = 0;
        return nullptr;
    }
    *count = table->entries.size() - 1;
    return table->entries.data();
}

void* getCryptoDeviceHandleWithKeySN(const char* keySN) {
    if (keySN == nullptr || loadAllOfCryptoDeviceHandle() != DRAV_OK) {
        return nullptr;
    }
    const char* underscore = strchr(keySN, '_');
    const size_t vidLength =
        underscore != nullptr ? static_cast<size_t>(underscore - keySN) : strlen(keySN);
    // A keySN such as "_001" has no vid part, and comparing zero bytes would match the first
    // loaded library.
    if (vidLength == 0) {
        return nullptr;
    }
    size_t count = 0;
    const DRAV_SKF_LIB* libs = drav_c_skfLibs(&count);
    for (size_t i = 0; i < count; ++i) {
        // The length test keeps the comparison within the vid's own text; for "abc_001" a vid of
        // "ab" is passed over.
        if (libs[i].module != nullptr && strnlen(libs[i].vid, sizeof(libs[i].vid)) >= vidLength &&
            std::memcmp(libs[i].vid, keySN, vidLength) == 0) {
            return libs[i].module;
        }
    }
    return nullptr;
}

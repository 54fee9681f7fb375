#pragma once
// SoftHSMv2 (Debian softhsm2) as the PKCS#11 benchmarks' peer: its module loaded with dlopen,
// a token directory and configuration of the process's own, and a fresh token with a user
// logged in.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "KvP11Module.h"
#include "p11/types/KvP11Types.h"

inline constexpr const char* kKvSoftHsmModules[] = {
    "/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"};

inline bool KvSoftHsmInstalledAt(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

inline bool KvSoftHsmInstalled() {
    for (const char* path : kKvSoftHsmModules) {
        if (KvSoftHsmInstalledAt(path)) {
            return true;
        }
    }
    return false;
}

// SoftHSMv2's function list, loaded in this process; null when it is not installed.
inline CK_FUNCTION_LIST* KvSoftHsmFunctions() {
    for (const char* path : kKvSoftHsmModules) {
        if (KvSoftHsmInstalledAt(path)) {
            return KvP11LoadModule(path);
        }
    }
    return nullptr;
}

// A token directory and configuration of SoftHSMv2's own for this process (SOFTHSM2_CONF),
// removed with everything in it when the process is done with the token.
class KvSoftHsmDir {
public:
    KvSoftHsmDir() {
        char dir[] = "/tmp/kvbench-softhsm.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        path_ = dir;
        const std::string tokens = path_ + "/tokens";
        const std::string conf = path_ + "/softhsm2.conf";
        std::ofstream file(conf);
        file << "directories.tokendir = " << tokens
             << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        ready_ = file.good() && mkdir(tokens.c_str(), 0700) == 0 &&
                 setenv("SOFTHSM2_CONF", conf.c_str(), 1) == 0;
    }
    ~KvSoftHsmDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    KvSoftHsmDir(const KvSoftHsmDir&) = delete;
    KvSoftHsmDir& operator=(const KvSoftHsmDir&) = delete;
    bool Ready() const { return ready_; }

private:
    std::string path_;
    bool ready_ = false;
};

// A token label as the standard writes it: 32 characters padded with blanks.
inline std::string KvSoftHsmLabel(const std::string& label) {
    std::string padded = label.substr(0, 32);
    padded.resize(32, ' ');
    return padded;
}

// The slot of SoftHSMv2's first token labelled `label` (any, when empty) whose initialised
// state is `initialised` (its spare slot holds an uninitialised token); false when none is.
inline bool KvSoftHsmSlot(CK_FUNCTION_LIST* f, const std::string& label, bool initialised,
                          CK_SLOT_ID* slot) {
    // SoftHSMv2 looks at its tokens again (and gives a token just initialised a slot of its
    // own, and a new spare slot) when it is asked for the number of slots.
    CK_SLOT_ID slots[64];
    CK_ULONG count = 0;
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count > 64 ||
        f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) {
        return false;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK &&
            ((info.flags & CKF_TOKEN_INITIALIZED) != 0) == initialised &&
            (label.empty() ||
             std::string(reinterpret_cast<const char*>(info.label), 32) == KvSoftHsmLabel(label))) {
            *slot = slots[i];
            return true;
        }
    }
    return false;
}

// On an initialised SoftHSMv2: a fresh token labelled `label` (at most 32 characters; a label
// of its own for each token of the process) with the user PIN, and a read/write session of
// that user logged in to it. False when any step fails.
inline bool KvSoftHsmUserSession(CK_FUNCTION_LIST* f, const std::string& label, CK_UTF8CHAR* pin,
                                 CK_ULONG pinLength, CK_SESSION_HANDLE* session) {
    CK_UTF8CHAR so[] = {'8', '7', '6', '5', '4', '3', '2', '1'};
    std::string padded = KvSoftHsmLabel(label);
    CK_SLOT_ID spare = 0;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE setup = 0;
    if (!KvSoftHsmSlot(f, "", false, &spare) ||
        f->C_InitToken(spare, so, sizeof so, reinterpret_cast<CK_UTF8CHAR*>(padded.data())) !=
            CKR_OK ||
        !KvSoftHsmSlot(f, label, true, &slot) ||
        f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &setup) !=
            CKR_OK ||
        f->C_Login(setup, CKU_SO, so, sizeof so) != CKR_OK ||
        f->C_InitPIN(setup, pin, pinLength) != CKR_OK || f->C_Logout(setup) != CKR_OK ||
        f->C_CloseSession(setup) != CKR_OK) {
        return false;
    }
    return f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, session) ==
               CKR_OK &&
           f->C_Login(*session, CKU_USER, pin, pinLength) == CKR_OK;
}

#include "skf2/apdu/Skf2LockDir.h"

#include <unistd.h>

#include <cerrno>

#include <string>

#include "platform/os/KvUniqueFd.h"
#include "platform/places/KvUserPlaces.h"

namespace {

// The user's directory in /tmp, else the one in the user's home (see the header).
int OpenTmpOrHomeDir(uid_t uid) {
    const KvUniqueFd tmp(KvPlaceOpenGuarded({"tmp"}, true));
    if (tmp.Valid()) {
        const std::string plain = SKF2_LOCK_DIR_PREFIX + std::to_string(uid);
        const int fd = KvPlaceMakeOwnDir(tmp.Get(), plain.c_str(), uid);
        if (fd >= 0) {
            return fd;
        }
    }
    const KvUniqueFd home(KvPlaceOpenHomeDir(uid));
    return home.Valid() ? KvPlaceMakeOwnDir(home.Get(), SKF2_HOME_LOCK_DIR, uid) : -1;
}

}  // namespace

int Skf2OpenLockDir() {
    const uid_t uid = geteuid();
    int runtime = KvPlaceOpenRuntimeDir(uid);
    if (runtime < 0 && errno != ENOENT) {
        return -1;  // the user's runtime directory, closed to its owner: no other place serves
    }
    if (runtime < 0 && uid == 0) {
        runtime = KvPlaceOpenGuarded({"run"}, false);
    }
    return runtime >= 0 ? runtime : OpenTmpOrHomeDir(uid);
}

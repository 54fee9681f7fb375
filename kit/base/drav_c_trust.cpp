#include "base/drav_c_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

struct FdClose {
    explicit FdClose(int fd) : fd(fd) {}
    ~FdClose() {
        if (fd >= 0) {
            close(fd);
        }
    }
    FdClose(const FdClose&) = delete;
    FdClose& operator=(const FdClose&) = delete;
    int fd;
};

bool l_stickyRootFolder(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

// Walks the canonical path from the root, each part opened without following a link below the
// folder checked before it.
bool l_walk(const std::string& path) {
    FdClose folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat root {};
    if (folder.fd < 0 || fstat(folder.fd, &root) != 0 || !drav_c_safeFromOthers(root)) {
        return false;
    }
    size_t at = 1;
    for (;;) {
        const size_t slash = path.find('/', at);
        const bool last = slash == std::string::npos;
        const std::string name = path.substr(at, last ? std::string::npos : slash - at);
        FdClose part(openat(folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (part.fd < 0 || fstat(part.fd, &st) != 0) {
            return false;
        }
        if (last) {
            return S_ISREG(st.st_mode) && drav_c_safeFromOthers(st);
        }
        // The file's own folder follows the rule; a folder above may be a sticky one of root's.
        const bool own = path.find('/', slash + 1) == std::string::npos;
        if (!S_ISDIR(st.st_mode) ||
            !(drav_c_safeFromOthers(st) || (!own && l_stickyRootFolder(st)))) {
            return false;
        }
        std::swap(folder.fd, part.fd);
        at = slash + 1;
    }
}

}  // namespace

bool drav_c_safeFromOthers(const struct stat& st) {
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool drav_c_trustedPath(const char* path, std::string* canonical) {
    canonical->clear();
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
    if (resolved == nullptr || !l_walk(resolved.get())) {
        return false;
    }
    *canonical = resolved.get();
    return true;
}

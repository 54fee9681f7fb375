/*
 * Decides whether a file can be relied on not to be altered by other users. The path is first
 * resolved to its canonical form, then walked from the root with one descriptor per part, each
 * opened relative to the folder just checked, so a check and the next step concern the same
 * folder. Ownership and mode decide each part, and the first one that fails ends the walk with its
 * reason.
 */
#include "base/drav_c_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Closes its descriptor on every return path of the walk; fd stays assignable so that two holders
// can swap.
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

// Why a path does not resolve, from realpath's errno.
std::string l_unresolved(int error) {
    if (error == ENOENT) {
        return "no such file";
    }
    if (error == ENOTDIR) {
        return "a part of the path is not a folder";
    }
    return std::strerror(error);
}

// Walks the canonical path from the root, each part opened without following a link below the
// folder checked before it; false with the reason in *why.
bool l_walk(const std::string& path, std::string* why) {
    // O_PATH gives a handle that fstat and openat accept without needing read permission on the
    // folder.
    FdClose folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat root {};
    if (folder.fd < 0 || fstat(folder.fd, &root) != 0) {
        *why = "/ cannot be opened";
        return false;
    }
    if (!drav_c_safeFromOthers(root)) {
        *why = "/ is " + drav_c_othersMayChange(root);
        return false;
    }
    if (path == "/") {
        *why = "/ is not a regular file";
        return false;
    }
    // For "/etc/kit/a.conf" the names are "etc", "kit" and "a.conf", while part grows from "/etc"
    // to the whole path for the messages.
    size_t at = 1;
    for (;;) {
        const size_t slash = path.find('/', at);
        const bool last = slash == std::string::npos;
        const std::string name = path.substr(at, last ? std::string::npos : slash - at);
        const std::string part = path.substr(0, last ? std::string::npos : slash);
        // With O_PATH, O_NOFOLLOW opens a link itself, so one put in place after realpath fails
        // the file type checks below.
        FdClose opened(openat(folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (opened.fd < 0 || fstat(opened.fd, &st) != 0) {
            *why = part + " changed while it was checked";
            return false;
        }
        if (last) {
            if (!S_ISREG(st.st_mode)) {
                *why = part + " is not a regular file";
                return false;
            }
            if (!drav_c_safeFromOthers(st)) {
                *why = part + " is " + drav_c_othersMayChange(st);
                return false;
            }
            return true;
        }
        // The file's own folder follows the rule; a folder above may be a sticky one of root's.
        const bool own = path.find('/', slash + 1) == std::string::npos;
        if (!S_ISDIR(st.st_mode)) {
            *why = part + " changed while it was checked";
            return false;
        }
        // With /tmp at mode 1777, "/tmp/a/b.so" gets past /tmp, but "/tmp/b.so" does not, as /tmp
        // is then the file's own folder.
        if (!drav_c_safeFromOthers(st) && !(!own && l_stickyRootFolder(st))) {
            *why = "the folder " + part + " is " + drav_c_othersMayChange(st);
            return false;
        }
        // The checked folder becomes the base of the next openat, and its parent's descriptor
        // closes as opened goes out of scope.
        std::swap(folder.fd, opened.fd);
        at = slash + 1;
    }
}

}  // namespace

bool drav_c_safeFromOthers(const struct stat& st) {
    // Mode 0644 passes and 0664 does not.
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string drav_c_othersMayChange(const struct stat& st) {
    // Ownership is tested first, so a file failing both ways is reported by its owner.
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        return "owned by another user (uid " + std::to_string(st.st_uid) + ")";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask drops the file type bits but keeps the sticky bit, as in "1777".
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("writable by group or others (mode ") + mode + ")";
    }
    return std::string();
}

bool drav_c_trustedPath(const char* path, std::string* canonical, std::string* why) {
    canonical->clear();
    // Collected locally because the walk needs somewhere to write even when why is null; on
    // success *why is left untouched.
    std::string reason;
    if (path == nullptr || path[0] != '/') {
        reason = "not an absolute path";
    } else {
        std::unique_ptr<char, decltype(&free)> resolved(realpath(path, nullptr), &free);
        if (resolved == nullptr) {
            reason = l_unresolved(errno);
        } else if (l_walk(resolved.get(), &reason)) {
            *canonical = resolved.get();
            return true;
        }
    }
    if (why != nullptr) {
        *why = std::move(reason);
    }
    return false;
}

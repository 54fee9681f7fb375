#include "platform/os/KvFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/KvMem.h"

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0777;

// open(2) flags of a stdio mode text ("r", "wb", "a+b", ...); -1 for an unknown mode.
int ModeFlags(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            return plus ? O_RDWR : O_RDONLY;
        case 'w':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, data, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// Replaces the content of path (through a symbolic link to its target) by writing a
// temporary file in the same directory and renaming it. An existing file keeps its mode.
uint32_t ReplaceContent(const char* path, const void* data, size_t n) {
    std::string target = path;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
        target = resolved;
    }
    std::string temp = target + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        return KV_ERR_OPEN_FAILED;
    }
    struct stat old {};
    if (stat(target.c_str(), &old) == 0) {
        fchmod(fd, old.st_mode & 07777);
    }
    const bool written = WriteAll(fd, static_cast<const uint8_t*>(data), n) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return KV_ERR_WRITE_FAILED;
    }
    return KV_OK;
}

}  // namespace

uint32_t KvFileIsExistA(const char* path) {
    struct stat st {};
    return path != nullptr && lstat(path, &st) == 0 ? 1 : 0;
}

uint32_t KvFileOpenA(FILE** out, const char* path, const char* mode) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    const int flags = path != nullptr && mode != nullptr ? ModeFlags(mode) : -1;
    if (flags < 0) {
        return KV_ERR_OPEN_FAILED;
    }
    const int fd = open(path, flags | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        return KV_ERR_OPEN_FAILED;
    }
    *out = fdopen(fd, mode);
    if (*out == nullptr) {
        close(fd);
        return KV_ERR_OPEN_FAILED;
    }
    return KV_OK;
}

uint32_t KvFileClose(FILE** stream) {
    if (stream != nullptr && *stream != nullptr) {
        fclose(*stream);
        *stream = nullptr;
    }
    return KV_OK;
}

uint32_t kvFileWrite(FILE* stream, const void* data, uint32_t n, int32_t append) {
    if (stream == nullptr || (n > 0 && data == nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (fseek(stream, 0, append == 1 ? SEEK_END : SEEK_SET) != 0 ||
        fwrite(data, 1, n, stream) != n) {
        return KV_ERR_WRITE_FAILED;
    }
    return KV_OK;
}

uint32_t KvFileWriteA(const char* path, const void* data, int32_t n, int32_t append) {
    if (path == nullptr || data == nullptr || n <= 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (append != 1) {
        return ReplaceContent(path, data, static_cast<size_t>(n));
    }
    FILE* stream = nullptr;
    uint32_t rc = KvFileOpenA(&stream, path, "a+b");
    if (rc != KV_OK) {
        return rc;
    }
    rc = kvFileWrite(stream, data, static_cast<uint32_t>(n), 1);
    if (fclose(stream) != 0 && rc == KV_OK) {
        rc = KV_ERR_WRITE_FAILED;
    }
    return rc;
}

uint32_t KvFileReadA(const char* path, uint8_t** out, uint32_t* length) {
    if (path == nullptr || out == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    FILE* stream = nullptr;
    if (KvFileOpenA(&stream, path, "rb") != KV_OK) {
        return KV_ERR_OPEN_FAILED;
    }
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0 || st.st_size < 0 || st.st_size >= UINT32_MAX) {
        KvFileClose(&stream);
        return KV_ERR_NO_MEMORY;
    }
    const auto size = static_cast<uint32_t>(st.st_size);
    void* buffer = nullptr;
    if (KvMemAlloc(&buffer, nullptr, size + 1) != KV_OK) {
        KvFileClose(&stream);
        return KV_ERR_NO_MEMORY;
    }
    const size_t got = fread(buffer, 1, size, stream);
    KvFileClose(&stream);
    if (got != size) {
        KvMemFree(&buffer);
        *out = nullptr;
        return 0xFFFFFFFE;
    }
    *out = static_cast<uint8_t*>(buffer);
    *length = size;
    return KV_OK;
}

uint32_t KvFileReadPartA(const char* path, uint32_t offset, void* buffer, uint32_t n) {
    if (path == nullptr || buffer == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    FILE* stream = nullptr;
    if (KvFileOpenA(&stream, path, "rb") != KV_OK) {
        return KV_ERR_OPEN_FAILED;
    }
    const bool ok = fseeko(stream, offset, SEEK_SET) == 0 && fread(buffer, 1, n, stream) == n;
    KvFileClose(&stream);
    return ok ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t KvFileWritePartA(const char* path, uint32_t offset, const void* data, uint32_t n) {
    if (path == nullptr || data == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    FILE* stream = nullptr;
    if (KvFileOpenA(&stream, path, "rb") != KV_OK) {
        return KV_ERR_OPEN_FAILED;
    }
    struct stat st {};
    if (fstat(fileno(stream), &st) != 0) {
        KvFileClose(&stream);
        return KV_ERR_OPEN_FAILED;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t end = static_cast<uint64_t>(offset) + n;
    std::vector<uint8_t> content;
    try {
        content.assign(size > end ? size : end, 0);
    } catch (const std::bad_alloc&) {
        KvFileClose(&stream);
        return KV_ERR_NO_MEMORY;
    }
    const size_t got = fread(content.data(), 1, size, stream);
    KvFileClose(&stream);
    if (got != size) {
        return KV_ERR_INVALID_DATA;
    }
    std::memcpy(content.data() + offset, data, n);
    return ReplaceContent(path, content.data(), content.size());
}

uint32_t kv_create_dirA(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    return mkdir(path, kDirMode) == 0 ? 0 : static_cast<uint32_t>(errno);
}

uint32_t KvFileCreateA(const char* path, int32_t isDirectory) {
    if (path == nullptr) {
        return EINVAL;
    }
    // Parents are the parts before each '\', which on this platform is an ordinary name
    // character: "a\b\c" makes the directories "a" and "a\b" and then "a\b\c".
    const std::string whole = path;
    for (size_t at = whole.find('\\'); at != std::string::npos; at = whole.find('\\', at + 1)) {
        const std::string parent = whole.substr(0, at);
        if (!parent.empty() && !KvFileIsExistA(parent.c_str())) {
            const uint32_t rc = kv_create_dirA(parent.c_str());
            if (rc != 0) {
                return rc;
            }
        }
    }
    if (KvFileIsExistA(path)) {
        return 0;
    }
    if (isDirectory) {
        return kv_create_dirA(path);
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        return static_cast<uint32_t>(errno);
    }
    close(fd);
    return 0;
}

#pragma once
// Host files: inputs, whole files, new private files.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// A host file opened to be read. Only a regular file is taken: a FIFO, a device or a folder is
// refused at once rather than waited on (a FIFO without a writer) or read without end
// (/dev/zero). The path is the caller's: a link is followed to its file, which is what gets
// checked. The size is taken when the file opens and reads stop there, so a file that grows
// meanwhile is read as it was.
class CDravInputFile {
public:
    explicit CDravInputFile(const char* path);
    ~CDravInputFile();
    CDravInputFile(const CDravInputFile&) = delete;
    CDravInputFile& operator=(const CDravInputFile&) = delete;

    bool Opened() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }
    // Up to n bytes; fewer only at the end (the size taken, or an earlier end of a file that
    // shrank): the count, 0 at the end, -1 when reading fails.
    ssize_t Read(void* buffer, size_t n);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
};

// Writes the file's size through length and, with a buffer, the whole file into it. The
// incoming *length is the buffer's capacity (the size a query gave): a file that does not fit,
// one that cannot be opened as an input (CDravInputFile) or a short read gives -1 (0xFFFFFFFF);
// 0 on success.
uint32_t drav_c_utils_readFile(const char* path, unsigned char* buffer, uint32_t* length);

// Creates or truncates the file and writes the bytes: 0, or -1 when the file cannot be opened,
// the write is short or the file does not close cleanly.
int drav_c_utils_writeFile(const char* path, const unsigned char* data, uint32_t length);

// Creates a new file that only its owner may read and write (O_EXCL, mode 0600) and writes the
// bytes: 0; DRAV_E_HOST_FILE_OPEN when the file exists or cannot be created (an existing file
// is left as it is); DRAV_E_HOST_FILE_WRITE when the write is short or the file does not close
// cleanly. For files that hold keys.
uint32_t drav_c_utils_writeNewPrivateFile(const char* path, const unsigned char* data,
                                          uint32_t length);

/*
 * Drives the file helpers against real files in a temporary folder: the C-style calls, which hand
 * out a raw buffer to be given back, and the gm:: calls, which fill a SecureBytes or write a byte
 * range. Results come back as codes: 0 for success, 1 for a null argument, 2 for a missing file, a
 * folder or a failed write, 3 for a file over the size limit. Each test makes its own folder, so
 * the order of the tests does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "gm/base/file_operation.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;

TEST(PtxFiles, ReadWholeFiles) {
    ptx_test::TempDir dir;
    const Bytes data = {1, 2, 3, 4, 5};
    const std::string file = dir.File("data.bin"), empty = dir.File("empty.bin");
    ptx_test::WriteFileBytes(file, data);
    ptx_test::WriteFileBytes(empty, {});

    uint64_t length = 0;
    ASSERT_EQ(0u, GetFileLength(file.c_str(), &length));
    EXPECT_EQ(5u, length);
    uint8_t* buffer = nullptr;
    ASSERT_EQ(0u, ReadFileIntoMemoryBuffer(file.c_str(), &buffer));
    EXPECT_EQ(data, Bytes(buffer, buffer + 5));
    EXPECT_EQ(0u, FreeFileInMemoryBuffer(buffer));
    // The free call answers 1 to null, so the 0 expected next means that even a zero-length file
    // must yield a non-null buffer.
    ASSERT_EQ(0u, ReadFileIntoMemoryBuffer(empty.c_str(), &buffer));
    EXPECT_EQ(0u, FreeFileInMemoryBuffer(buffer));

    gm::SecureBytes read;
    ASSERT_EQ(0u, gm::ReadWholeFile(file.c_str(), read));
    EXPECT_EQ(data, Bytes(read.begin(), read.end()));

    const std::string missing = dir.File("missing.bin");
    EXPECT_EQ(2u, GetFileLength(missing.c_str(), &length));
    EXPECT_EQ(2u, ReadFileIntoMemoryBuffer(missing.c_str(), &buffer));
    EXPECT_EQ(2u, gm::ReadWholeFile(dir.path().c_str(), read));  // a folder reads as nothing
    EXPECT_EQ(1u, GetFileLength(nullptr, &length));
    EXPECT_EQ(1u, ReadFileIntoMemoryBuffer(nullptr, &buffer));
    EXPECT_EQ(1u, FreeFileInMemoryBuffer(nullptr));
}

TEST(PtxFiles, FilesAbove256MiBAreRefusedUnread) {
    ptx_test::TempDir dir;
    const std::string big = dir.File("big.bin");
    // A sparse file: the size counts, not the blocks.
    ptx_test::WriteFileBytes(big, {});
    // 256 MiB is 268435456 bytes, so this is one byte over.
    ASSERT_EQ(0, truncate(big.c_str(), 268435457));
    uint8_t* buffer = nullptr;
    EXPECT_EQ(3u, ReadFileIntoMemoryBuffer(big.c_str(), &buffer));
    gm::SecureBytes read;
    EXPECT_EQ(3u, gm::ReadWholeFile(big.c_str(), read));
}

TEST(PtxFiles, WriteWholeFile) {
    ptx_test::TempDir dir;
    const std::string file = dir.File("out.bin");
    const Bytes data(1000, 0x42);
    ASSERT_EQ(0u, gm::WriteWholeFile(file.c_str(), data.data(), data.size(), 0600));
    EXPECT_EQ(data, ptx_test::ReadFileBytes(file));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // The mask drops the file type bits, leaving the permissions.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // Overwriting truncates.
    ASSERT_EQ(0u, gm::WriteWholeFile(file.c_str(), data.data(), 10, 0600));
    EXPECT_EQ(Bytes(10, 0x42), ptx_test::ReadFileBytes(file));
    EXPECT_EQ(2u, gm::WriteWholeFile(dir.File("none/out.bin").c_str(), data.data(), 1, 0600));
    // A write that fails: reported, and the device named as the output stays.
    if (access("/dev/full", W_OK) == 0) {
        // Opening /dev/full works and writing to it fails for lack of space, which reaches the
        // error path after a successful open.
        EXPECT_EQ(2u, gm::WriteWholeFile("/dev/full", data.data(), data.size(), 0600));
        EXPECT_EQ(0, access("/dev/full", F_OK));
    }
}

}  // namespace

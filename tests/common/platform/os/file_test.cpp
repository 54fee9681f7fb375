/*
 * Checks whole-file and partial reads and writes, creation and stdio streams against real files.
 * The fixture gives each test its own temporary directory, makes it the working directory so that
 * relative names land in it, and deletes it afterwards. Tests then look at the result from outside
 * the call: Content for the bytes, Mode for the permissions and Listing for files that should not
 * be there.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/os/KvFile.h"
#include "platform/base/KvMem.h"

namespace {

class FileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/kvfile.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        ASSERT_EQ(0, chdir(dir_.c_str()));
    }
    void TearDown() override {
        // Step out first, so that the process is not left with a deleted working directory.
        ASSERT_EQ(0, chdir("/"));
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        DIR* d = opendir(dir_.c_str());
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.insert(e->d_name);
            }
        }
        closedir(d);
        return names;
    }
    std::string Content(const char* name) const {
        uint8_t* data = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(KV_OK, KvFileReadA(Path(name).c_str(), &data, &len));
        // The length is passed on so that zero bytes inside the file survive. The string makes its
        // own copy, after which the buffer allocated by the read has to be freed here.
        std::string text(reinterpret_cast<char*>(data), len);
        void* p = data;
        KvMemFree(&p);
        return text;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(0, stat(path.c_str(), &st));
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
        return st.st_mode & 07777;
    }

    std::string dir_;
};

TEST_F(FileTest, ReplaceIsAtomicKeepsModeAndLeavesNoTemporary) {
    const std::string p = Path("f.bin");
    ASSERT_EQ(KV_OK, KvFileWriteA(p.c_str(), "first", 5, 0));
    EXPECT_EQ(0600u, Mode(p));
    ASSERT_EQ(0, chmod(p.c_str(), 0644));
    struct stat before {};
    ASSERT_EQ(0, stat(p.c_str(), &before));
    ASSERT_EQ(KV_OK, KvFileWriteA(p.c_str(), "new", 3, 0));
    EXPECT_EQ("new", Content("f.bin"));
    // A replacement file would start with its own mode, so the 0644 set above has to be carried
    // over to it.
    EXPECT_EQ(0644u, Mode(p));
    struct stat after {};
    ASSERT_EQ(0, stat(p.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name, the old was not cut
    EXPECT_EQ(std::set<std::string>{"f.bin"}, Listing());
    // A last argument of 1 appends, where 0 replaces the whole content.
    ASSERT_EQ(KV_OK, KvFileWriteA(p.c_str(), "+tail", 5, 1));
    EXPECT_EQ("new+tail", Content("f.bin"));
}

TEST_F(FileTest, ReplaceWritesThroughSymbolicLink) {
    ASSERT_EQ(KV_OK, KvFileWriteA(Path("target").c_str(), "old", 3, 0));
    // The target is relative, so it is resolved from the directory that holds the link.
    ASSERT_EQ(0, symlink("target", Path("link").c_str()));
    ASSERT_EQ(KV_OK, KvFileWriteA(Path("link").c_str(), "fresh", 5, 0));
    EXPECT_EQ("fresh", Content("target"));
    struct stat st {};
    // lstat looks at the link itself. A rename onto the link's own name would have put a regular
    // file in its place and left the target with "old".
    ASSERT_EQ(0, lstat(Path("link").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(FileTest, WriteArguments) {
    const std::string p = Path("x");
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvFileWriteA(p.c_str(), "a", 0, 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvFileWriteA(p.c_str(), nullptr, 1, 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvFileWriteA(p.c_str(), "a", -1, 0));
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvFileWriteA(Path("no/such/dir").c_str(), "a", 1, 0));
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvFileWriteA(Path("no/such/dir").c_str(), "a", 1, 1));
    // None of the refused writes may leave a file behind, not even an empty one.
    EXPECT_TRUE(Listing().empty());
}

TEST_F(FileTest, ReadWholeAndParts) {
    // Pointer and length start with values the call has to overwrite. An empty file still yields a
    // real buffer, holding one zero byte, and the caller must free it.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 7;
    ASSERT_EQ(0u, KvFileCreateA(Path("empty").c_str(), 0));
    ASSERT_EQ(KV_OK, KvFileReadA(Path("empty").c_str(), &data, &len));
    EXPECT_EQ(0u, len);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0, data[0]);
    void* p = data;
    KvMemFree(&p);
    uint8_t* untouched = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvFileReadA(Path("missing").c_str(), &untouched, &len));
    // A failed read leaves the caller's pointer as it was, so there is nothing to free.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(1), untouched);

    ASSERT_EQ(KV_OK, KvFileWriteA(Path("f").c_str(), "0123456789", 10, 0));
    char part[4] = {};
    ASSERT_EQ(KV_OK, KvFileReadPartA(Path("f").c_str(), 6, part, 4));
    EXPECT_EQ(0, std::memcmp(part, "6789", 4));
    // The file has 10 bytes: 6 + 4 ends exactly there, but 7 + 4 = 11 does not fit, and the call
    // fails instead of returning a shorter part.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvFileReadPartA(Path("f").c_str(), 7, part, 4));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvFileReadPartA(Path("f").c_str(), 0, part, 0));
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvFileReadPartA(Path("missing").c_str(), 0, part, 1));
}

TEST_F(FileTest, WritePartExtendsWithZeros) {
    ASSERT_EQ(KV_OK, KvFileWriteA(Path("f").c_str(), "abcd", 4, 0));
    ASSERT_EQ(KV_OK, KvFileWritePartA(Path("f").c_str(), 10, "XY", 2));
    // Four bytes of text, six zeros for the gap from 4 to 9 and two new bytes make 12. The
    // explicit length is needed because a string built from the literal alone would stop at the
    // first zero.
    EXPECT_EQ(std::string("abcd\0\0\0\0\0\0XY", 12), Content("f"));
    ASSERT_EQ(KV_OK, KvFileWritePartA(Path("f").c_str(), 1, "--", 2));
    // Writing inside the file replaces bytes 1 and 2 and does not cut off what follows.
    EXPECT_EQ(std::string("a--d\0\0\0\0\0\0XY", 12), Content("f"));
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvFileWritePartA(Path("missing").c_str(), 0, "a", 1));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvFileWritePartA(Path("f").c_str(), 0, "a", 0));
    EXPECT_EQ((std::set<std::string>{"f"}), Listing());
}

TEST_F(FileTest, CreateTreatsBackslashAsNameCharacter) {
    // The name is a\b\c. Each part before a backslash becomes a directory, but as the backslash is
    // an ordinary character on POSIX, the three results lie side by side: a, a\b and the file
    // a\b\c.
    ASSERT_EQ(0u, KvFileCreateA("a\\b\\c", 0));
    struct stat st {};
    ASSERT_EQ(0, stat(Path("a").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(0, stat(Path("a\\b").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(0, stat(Path("a\\b\\c").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(0u, KvFileCreateA("a\\b\\c", 0));  // exists already
    ASSERT_EQ(0u, KvFileCreateA("d", 1));
    EXPECT_EQ(1u, KvFileIsExistA(Path("d").c_str()));
    // Failures come back as errno values. Parents before a forward slash are not created, so the
    // missing "no" gives ENOENT.
    EXPECT_EQ(static_cast<uint32_t>(ENOENT), KvFileCreateA("no/such", 0));
    EXPECT_EQ(static_cast<uint32_t>(EEXIST), kv_create_dirA("d"));
    EXPECT_EQ(0u, KvFileIsExistA(nullptr));
    EXPECT_EQ(0u, KvFileIsExistA(Path("none").c_str()));
}

TEST_F(FileTest, Streams) {
    // The dummy value shows that a failed open sets the stream to null.
    FILE* f = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(KV_ERR_OPEN_FAILED, KvFileOpenA(&f, Path("missing").c_str(), "rb"));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvFileOpenA(nullptr, Path("x").c_str(), "wb"));
    ASSERT_EQ(KV_OK, KvFileOpenA(&f, Path("s").c_str(), "wt"));
    EXPECT_EQ(0600u, Mode(Path("s")));
    EXPECT_EQ(KV_OK, kvFileWrite(f, "hello", 5, 0));
    EXPECT_EQ(KV_OK, kvFileWrite(f, "HE", 2, 0));  // at the start again
    // A last argument of 1 moves to the end first. After "HE" the position is 2, so without that
    // move the result would be "HE!lo" and not "HEllo!".
    EXPECT_EQ(KV_OK, kvFileWrite(f, "!", 1, 1));
    EXPECT_EQ(KV_OK, KvFileClose(&f));
    EXPECT_EQ(nullptr, f);
    // The first close set the pointer to null, which makes a second close harmless.
    EXPECT_EQ(KV_OK, KvFileClose(&f));
    EXPECT_EQ("HEllo!", Content("s"));
    ASSERT_EQ(KV_OK, KvFileOpenA(&f, Path("s").c_str(), "rb"));
    EXPECT_EQ(KV_ERR_WRITE_FAILED, kvFileWrite(f, "x", 1, 1));  // read-only stream
    KvFileClose(&f);
}

}  // namespace

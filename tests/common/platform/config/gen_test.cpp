// The table generator refuses sources that would give a wrong or ambiguous table.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// mkstemp creates the file as well as naming it, so two objects alive at once get different paths.
// The descriptor is closed at once because the file is reopened by name, and the destructor
// removes it.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/kv_cfg_gen_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Runs the generator for `program` on `source`; true when it succeeded.
bool Generate(const std::string& source, const std::string& program) {
    // Both files must outlive the command, so they stay in scope until the result is known. The
    // output path already exists as an empty file when the generator starts.
    TempFile in;
    TempFile out;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // generator finds the whole source on disk.
    std::ofstream(in.Path()) << source;
    const std::string cmd = std::string(KV_CFG_GEN) + " " + program + " " + in.Path() + " " +
                            out.Path() + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked before it is
    // compared with 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string kPrograms = "programs a b\n";
// Follows an id directly, hence the leading blank; one line per column comes after the kind.
const std::string kText = " text\n    en \"e\"\n    zh \"s\"\n    tw \"t\"\n";

TEST(CfgGen, AcceptsAWellFormedSource) {
    // 0x020010 and 0x120010 share index 0x010 but differ in group (0 and 1), so they do not clash.
    // 0x01000D is given once for each listed program, which is why both are generated below.
    const std::string src = kPrograms + "# comment\n\n0x010002" + kText + "0x01000D@a" + kText +
                            "0x01000D@b" + kText +
                            "0x020010 u8 8\n0x030011 u16 0xFFFF\n0x040012 u32 \"OTLV\"\n"
                            "0x000013 bytes \"a\\\"b\\\\c\\r\\n\"\n0x000014 hex 01 ff\n"
                            "0x120010 u8 1\n";
    EXPECT_TRUE(Generate(src, "a"));
    EXPECT_TRUE(Generate(src, "b"));
}

TEST(CfgGen, RefusesMalformedSources) {
    // Apart from the first, each source starts with a valid programs line, so the refusal comes
    // from the named defect. For instance, 0x820010 has 8 in its group digit, and 0x01020010 sets
    // a bit above the group.
    const struct {
        const char* name;
        std::string source;
    } cases[] = {
        {"no programs line", "0x020010 u8 8\n"},
        {"type bits differ from the kind", kPrograms + "0x020010 u16 8\n"},
        {"group above 7", kPrograms + "0x820010 u8 8\n"},
        {"unused id bits set", kPrograms + "0x01020010 u8 8\n"},
        {"number too large", kPrograms + "0x020010 u8 256\n"},
        {"number given as text of the wrong size", kPrograms + "0x040010 u32 \"ABC\"\n"},
        {"bad hex byte", kPrograms + "0x000010 hex 1\n"},
        {"text column missing", kPrograms + "0x010002 text\n    en \"e\"\n    zh \"s\"\n"},
        {"text column twice", kPrograms + "0x010002" + kText + "    en \"again\"\n"},
        {"text value on the header line", kPrograms + "0x010002 text \"e\"\n"},
        {"unknown escape", kPrograms + "0x000010 bytes \"a\\tb\"\n"},
        {"unclosed quote", kPrograms + "0x000010 bytes \"ab\n"},
        {"text after the closing quote", kPrograms + "0x000010 bytes \"ab\" x\n"},
        {"group and index used twice", kPrograms + "0x020010 u8 1\n0x000010 bytes \"x\"\n"},
        {"id given for one program only", kPrograms + "0x01000D@a" + kText},
        {"id given per program and for all",
         kPrograms + "0x01000D@a" + kText + "0x01000D@b" + kText + "0x01000D" + kText},
        {"unknown program", kPrograms + "0x01000D@a" + kText + "0x01000D@c" + kText},
        {"unknown kind", kPrograms + "0x000010 string \"x\"\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Generate(c.source, "a")) << c.name;
    }
    // The source itself is valid here, so the program name must be what is refused.
    EXPECT_FALSE(Generate(kPrograms + "0x020010 u8 8\n", "c")) << "program not listed";
}

}  // namespace

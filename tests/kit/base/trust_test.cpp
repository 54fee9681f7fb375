// The rule for files no other user can change, on real files and folders: the file and its
// folder owned by this user or root and writable by nobody else, the folders above them the
// same or root's sticky ones, links followed to what they name, which is what gets checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "KitScratch.h"
#include "base/drav_c_trust.h"

namespace {

using KitTest::CKitScratch;

constexpr uid_t kOtherUser = 65534;  // nobody: a user other than this one, when root gives away

bool Folder(const std::string& path, mode_t mode) {
    return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
}

bool File(const std::string& path, mode_t mode) {
    return KitTest::WriteFile(path, "library") && chmod(path.c_str(), mode) == 0;
}

std::string Real(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string text = resolved != nullptr ? resolved : "";
    free(resolved);
    return text;
}

// A reason as the check gives it, <S> standing for the scratch folder.
std::string Reason(const char* why, const CKitScratch& scratch) {
    std::string reason = why;
    const size_t at = reason.find("<S>");
    if (at != std::string::npos) {
        reason.replace(at, 3, Real(scratch.Dir()));
    }
    return reason;
}

// <scratch>/[up/]lib/a.so with the modes given, a part given away to another user (root only).
TEST(TrustedPath, ModesAndOwners) {
    const bool root = geteuid() == 0;
    // Why each is refused: which part (<S> the scratch folder) and how others may change it.
    const struct {
        const char* name;
        mode_t up;  // 0: no folder above lib
        mode_t lib;
        mode_t file;
        const char* givenAway;  // below the scratch folder, or empty
        bool trusted;
        const char* why;
    } cases[] = {
        {"own file, own folder", 0, 0755, 0755, "", true, ""},
        {"a file others may write", 0, 0755, 0757, "", false,
         "<S>/lib/a.so is writable by group or others (mode 0757)"},
        {"a file the group may write", 0, 0755, 0775, "", false,
         "<S>/lib/a.so is writable by group or others (mode 0775)"},
        {"a folder others may write", 0, 0777, 0755, "", false,
         "the folder <S>/lib is writable by group or others (mode 0777)"},
        {"a folder the group may write", 0, 0775, 0755, "", false,
         "the folder <S>/lib is writable by group or others (mode 0775)"},
        {"the file's own folder sticky and open to all", 0, 01777, 0755, "", false,
         "the folder <S>/lib is writable by group or others (mode 1777)"},
        {"a folder above that others may write", 0777, 0755, 0755, "", false,
         "the folder <S>/up is writable by group or others (mode 0777)"},
        // Only root's sticky folder keeps others from replacing what lies in it: the test's
        // sticky folder is root's only when the test runs as root.
        {"a sticky folder above, open to all", 01777, 0755, 0755, "", root,
         root ? "" : "the folder <S>/up is writable by group or others (mode 1777)"},
        {"another user's folder", 0, 0755, 0755, "lib", false,
         "the folder <S>/lib is owned by another user (uid 65534)"},
        {"another user's file", 0, 0755, 0755, "lib/a.so", false,
         "<S>/lib/a.so is owned by another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.givenAway[0] != '\0' && !root) {
            continue;  // only root gives files away
        }
        CKitScratch scratch;
        const std::string lib = scratch.Dir() + (c.up != 0 ? "/up/lib" : "/lib");
        ASSERT_TRUE(c.up == 0 || Folder(scratch.Path("up"), c.up));
        ASSERT_TRUE(Folder(lib, c.lib) && File(lib + "/a.so", c.file));
        if (c.givenAway[0] != '\0') {
            ASSERT_EQ(chown(scratch.Path(c.givenAway).c_str(), kOtherUser, static_cast<gid_t>(-1)),
                      0);
        }
        std::string canonical = "unchanged";
        std::string why = "unchanged";
        EXPECT_EQ(drav_c_trustedPath((lib + "/a.so").c_str(), &canonical, &why), c.trusted);
        EXPECT_EQ(canonical, c.trusted ? Real(lib + "/a.so") : "");
        EXPECT_EQ(why, c.trusted ? "unchanged" : Reason(c.why, scratch));
    }
}

// Links are followed and what they name is checked; what is no regular file is refused.
TEST(TrustedPath, LinksAndKinds) {
    const struct {
        const char* name;
        std::function<bool(const CKitScratch& s)> make;
        const char* path;       // below the scratch folder
        const char* canonical;  // below the scratch folder, when trusted
        const char* why;        // when refused; <S> the scratch folder
    } cases[] = {
        {"a link to a trusted file",
         [](const CKitScratch& s) {
             return File(s.Path("a.so.1"), 0755) && symlink("a.so.1", s.Path("a.so").c_str()) == 0;
         },
         "a.so", "a.so.1", ""},
        {"a link into a folder others may write",
         [](const CKitScratch& s) {
             return Folder(s.Path("open"), 0777) && File(s.Path("open/a.so"), 0755) &&
                    symlink(s.Path("open/a.so").c_str(), s.Path("a.so").c_str()) == 0;
         },
         "a.so", nullptr, "the folder <S>/open is writable by group or others (mode 0777)"},
        {"a linked folder",
         [](const CKitScratch& s) {
             return Folder(s.Path("lib"), 0755) && File(s.Path("lib/a.so"), 0755) &&
                    symlink("lib", s.Path("alias").c_str()) == 0;
         },
         "alias/a.so", "lib/a.so", ""},
        {"a folder, not a file", [](const CKitScratch& s) { return Folder(s.Path("lib"), 0755); },
         "lib", nullptr, "<S>/lib is not a regular file"},
        {"a FIFO", [](const CKitScratch& s) { return mkfifo(s.Path("a.so").c_str(), 0600) == 0; },
         "a.so", nullptr, "<S>/a.so is not a regular file"},
        {"no such file", [](const CKitScratch&) { return true; }, "a.so", nullptr, "no such file"},
        {"a file where a folder should be",
         [](const CKitScratch& s) { return File(s.Path("lib"), 0755); }, "lib/a.so", nullptr,
         "a part of the path is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKitScratch scratch;
        ASSERT_TRUE(c.make(scratch));
        std::string canonical = "unchanged";
        std::string why;
        EXPECT_EQ(drav_c_trustedPath(scratch.Path(c.path).c_str(), &canonical, &why),
                  c.canonical != nullptr);
        EXPECT_EQ(canonical, c.canonical != nullptr ? Real(scratch.Path(c.canonical)) : "");
        EXPECT_EQ(why, Reason(c.why, scratch));
    }
    std::string canonical;
    std::string why;
    EXPECT_FALSE(drav_c_trustedPath("lib/a.so", &canonical, &why)) << "a relative path";
    EXPECT_EQ(why, "not an absolute path");
    EXPECT_FALSE(drav_c_trustedPath(nullptr, &canonical));
    EXPECT_FALSE(drav_c_trustedPath("/", &canonical, &why));
    EXPECT_EQ(why, "/ is not a regular file");
}

}  // namespace

// What another local user can try against a user's objects: planting an event set under the
// user's key, planting or moving the user's directory, putting files into it. The victim is a
// made-up user (helpers run as it), the attacker the unprivileged user 65534.

#include <fcntl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "KvMutex.h"
#include "ipc_fixture.h"

namespace {

using kvtest::Helper;
using kvtest::UniqueName;

constexpr uid_t kAttacker = 65534;

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

class OtherUserTest : public IpcTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to start processes as other users";
        }
        IpcTest::SetUp();
        attackerDirExisted_ = kvtest::PathExists(kvtest::UserDir(kAttacker));
        kvtest::RemoveUserDir(victim_);
    }

    void TearDown() override {
        if (geteuid() != 0) {
            return;
        }
        kvtest::RemoveUserDir(victim_);
        if (!attackerDirExisted_) {
            kvtest::RemoveUserDir(kAttacker);
        }
        IpcTest::TearDown();
    }

    // Runs a helper mode as a user.
    static std::vector<std::string> As(uid_t uid, std::vector<std::string> args) {
        args.insert(args.begin(), {"as", std::to_string(uid)});
        return args;
    }

    // The victim's key of an event name, as the victim's processes compute it.
    std::string VictimKey(const std::string& name) {
        Helper keyer(As(victim_, {"key", name}));
        const std::string key = keyer.Expect("key ");
        EXPECT_EQ(0, keyer.Wait());
        return key;
    }

    // A user id that no one on the machine uses, one per test run.
    const uid_t victim_ = 61000 + static_cast<uid_t>(getpid() % 4000);
    bool attackerDirExisted_ = false;
};

// Keys come from the user's secret, not from the name and the user id alone: another user
// cannot compute them, and they change with the secret.
TEST_F(OtherUserTest, EventKeysComeFromTheUsersSecret) {
    const std::string name = UniqueName("keyed");
    const std::string first = VictimKey(name);
    ASSERT_EQ(8u, first.size());
    struct stat st {};
    ASSERT_EQ(0, stat((kvtest::UserDir(victim_) + "/.event-key").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(victim_, st.st_uid);

    kvtest::RemoveUserDir(victim_);
    EXPECT_NE(first, VictimKey(name));
}

// A set made by another user under the victim's key and handed over to the victim (so that
// its owner and mode look right) is refused at once: its maker keeps full rights on it.
TEST_F(OtherUserTest, PlantedEventSetIsRefused) {
    const std::string name = UniqueName("planted");
    const std::string key = VictimKey(name);
    Helper attacker(As(kAttacker, {"plant-event", key, std::to_string(victim_)}));
    ASSERT_EQ("1", attacker.Expect("planted "));

    Helper victim(As(victim_, {"create-event", name}));
    EXPECT_EQ(Hex(KV_ERR_OPEN_FAILED), victim.Expect("rc "));
    EXPECT_EQ(0, victim.Wait());

    attacker.Send("go");
    EXPECT_EQ(0, attacker.Wait());
    Helper again(As(victim_, {"create-event", name}));
    EXPECT_EQ(Hex(KV_OK), again.Expect("rc "));
    EXPECT_EQ(0, again.Wait());
}

// Whatever another user puts where the victim's directory belongs (their own directory, a
// link to it, a file) is never used: the victim's objects cannot be made, and nothing lands
// in the attacker's hands.
TEST_F(OtherUserTest, PlantedDirectoryIsRefused) {
    const std::string dir = kvtest::UserDir(victim_);
    const std::string bait = dir + ".bait";
    const struct {
        const char* what;
        int (*plant)(const std::string& dir, const std::string& bait);
    } plants[] = {
        {"another user's directory",
         [](const std::string& d, const std::string&) { return mkdir(d.c_str(), 0777); }},
        {"a link to another user's directory",
         [](const std::string& d, const std::string& b) {
             return mkdir(b.c_str(), 0777) == 0 ? symlink(b.c_str(), d.c_str()) : -1;
         }},
        {"a file",
         [](const std::string& d, const std::string&) {
             const int fd = open(d.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             return fd < 0 ? -1 : close(fd);
         }},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(0, p.plant(dir, bait));
        chmod(dir.c_str(), 0777);
        ASSERT_EQ(0, lchown(dir.c_str(), kAttacker, kAttacker));
        if (kvtest::PathExists(bait)) {
            ASSERT_EQ(0, chown(bait.c_str(), kAttacker, kAttacker));
        }

        const std::string name = UniqueName("in-planted");
        Helper victim(As(victim_, {"create-mutex", name}));
        EXPECT_EQ(Hex(KV_ERR_OPEN_FAILED), victim.Expect("rc "));
        EXPECT_EQ(0, victim.Wait());
        Helper events(As(victim_, {"create-event", name}));
        EXPECT_EQ(Hex(KV_ERR_OPEN_FAILED), events.Expect("rc "));
        EXPECT_EQ(0, events.Wait());
        EXPECT_FALSE(kvtest::PathExists(bait + "/mtx." + name));
        EXPECT_FALSE(kvtest::PathExists(bait + "/.event-key"));

        kvtest::RemoveUserDir(victim_);
        rmdir(bait.c_str());
    }
}

// While one of the victim's processes holds a mutex, another user can neither move the
// victim's directory away (which would let a second process make a fresh mutex of that name)
// nor put a file into it.
TEST_F(OtherUserTest, UsersDirectoryCannotBeMovedOrFilled) {
    const std::string name = UniqueName("held");
    Helper holder(As(victim_, {"hold-mutex", name}));
    ASSERT_EQ("", holder.Expect("ready"));

    Helper attacker(As(kAttacker, {"move-dir", kvtest::UserDir(victim_)}));
    EXPECT_EQ(std::to_string(EPERM), attacker.Expect("rename "));
    EXPECT_EQ(std::to_string(EACCES), attacker.Expect("plant "));
    EXPECT_EQ(0, attacker.Wait());

    Helper second(As(victim_, {"try-mutex", name, "0"}));
    EXPECT_EQ(Hex(KV_ERR_TIMEOUT), second.Expect("rc "));
    EXPECT_EQ(0, second.Wait());
    holder.Send("go");
    EXPECT_EQ(0, holder.Wait());
}

}  // namespace

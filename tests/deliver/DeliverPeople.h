#pragma once
// The people of a scenario with several users (KvUsers.h) around one token: the user's
// processes and, beside the user, another user, root or the user's own sandboxed application (a
// /dev/shm and a /run of its own), each a kv_deliver_client on the library at its path, speaking
// to the token's daemon at its socket.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeliverChild.h"
#include "KvUsers.h"

namespace KvDeliver {

// Who, beside the user, uses the token.
enum class EnOther { kUser, kRoot, kSandbox };

// The processes of a scenario: the library at its path, the token's daemon at its socket.
class CPeople {
public:
    explicit CPeople(const std::string& socket) : env_{"VTOKEN_SOCKET=" + socket} {}

    std::unique_ptr<CChildLines> User(const std::vector<std::string>& args) const {
        return Start(args, [] { return KvUsers::BecomeUser(KvUsers::kVictimUid); });
    }
    std::unique_ptr<CChildLines> Other(EnOther other, const std::vector<std::string>& args) const {
        switch (other) {
            case EnOther::kUser:
                return Start(args, [] { return KvUsers::BecomeUser(KvUsers::kOtherUid); });
            case EnOther::kRoot:
                return Start(args, nullptr);
            case EnOther::kSandbox:
                return Start(args, [] {
                    return KvUsers::OwnPlaces({"/dev/shm", "/run"}) &&
                           KvUsers::BecomeUser(KvUsers::kVictimUid);
                });
        }
        return nullptr;
    }

private:
    std::unique_ptr<CChildLines> Start(const std::vector<std::string>& args,
                                       const std::function<bool()>& prepare) const {
        std::vector<std::string> argv = {KV_CLIENT_PATH, KV_MODULE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<CChildLines>(argv, env_, prepare);
    }

    std::vector<std::string> env_;
};

// In the scenario's processes a failed check is told on stderr (SCENARIO_CHECK); this one also
// says what came instead.
#define SCENARIO_EXPECT_LINE(got, wanted)                                                 \
    do {                                                                                  \
        const std::string seen_ = (got);                                                  \
        if (seen_ != (wanted)) {                                                          \
            std::fprintf(stderr, "%s:%d: \"%s\" instead of \"%s\"\n", __FILE__, __LINE__, \
                         seen_.c_str(), std::string(wanted).c_str());                     \
            return 1;                                                                     \
        }                                                                                 \
    } while (0)

}  // namespace KvDeliver

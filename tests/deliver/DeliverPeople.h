#pragma once
// The people of a scenario with several users (KvUsers.h) around one token: the user's
// processes and, beside the user, another user, root or the user's own sandboxed application (a
// /dev/shm and a /run of its own), each a kv_deliver_client on the library at its path, speaking
// to the token's daemon at its socket.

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

}  // namespace KvDeliver

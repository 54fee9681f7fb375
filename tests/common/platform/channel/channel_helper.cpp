// Helper program for the channel tests: a server or a client of a named channel in a process
// of its own. It reports on standard output ("ready", "got <length>", "done ...") and takes
// commands on standard input ("hold", "go", "quit").

#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/KvCommon.h"
#include "platform/os/KvOs.h"
#include "channel_common.h"

namespace {

using kvchan::Param;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The next command line on standard input, or "" when none is waiting. End of input counts
// as "quit", so a helper whose test died does not linger.
std::string PollCommand() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
        return "";
    }
    std::string line;
    return std::getline(std::cin, line) ? line : "quit";
}

// The protected-record server's answer: the PIN it was given back under a fresh parameter,
// or a refusal.
std::vector<uint8_t> AnswerRecord(const uint8_t* request, uint32_t length,
                                  const std::string& expectedPin, const std::string& replyPin) {
    std::vector<uint8_t> record(request, request + length);
    std::string pin;
    const bool opened = kvchan::OpenRecord(&record, &pin);
    Say(std::string("record ") +
        (opened ? (pin == expectedPin ? "verified" : "wrong pin") : "refused"));
    std::vector<uint8_t> reply(4 + kvchan::kRecordSize, 0);
    if (opened && pin == expectedPin &&
        kvchan::SealRecord(record.data() + kvchan::kSeedAt, replyPin, &record)) {
        const uint32_t accepted = kvchan::kAccepted;
        std::memcpy(reply.data(), &accepted, 4);
        std::memcpy(reply.data() + 4, record.data(), record.size());
    }
    return reply;
}

// behaviour: "echo" answers every request, "stall" takes requests and never answers, "safe"
// answers protected records (arguments: the PIN to expect and the PIN to send back).
int Serve(const std::string& name, const std::string& behaviour, const std::string& pin,
          const std::string& replyPin) {
    const BlkCommInitParamTag param = Param(name);
    KvCommHandle handle = nullptr;
    const uint32_t rc = KvCommConnectAsServer(&param, &handle);
    if (rc != KV_OK) {
        Say("serve " + Hex(rc));
        return 2;
    }
    Say("ready");
    std::vector<uint8_t> buffer(kvchan::kDataSize);
    bool holding = false;
    for (;;) {
        const std::string command = PollCommand();
        if (command == "quit") {
            break;
        }
        if (command == "hold") {
            Say("holding");
        }
        holding = command == "hold" || (holding && command != "go");
        if (holding) {
            KvOsSleep(5);
            continue;
        }
        uint32_t length = static_cast<uint32_t>(buffer.size());
        const uint32_t listened = KvCommListen(handle, buffer.data(), &length);
        if (listened == KV_ERR_TIMEOUT) {
            continue;
        }
        if (listened != KV_OK) {
            Say("listen " + Hex(listened));
            continue;
        }
        Say("got " + std::to_string(length));
        if (behaviour == "stall") {
            continue;
        }
        const std::vector<uint8_t> reply = behaviour == "safe"
                                               ? AnswerRecord(buffer.data(), length, pin, replyPin)
                                               : kvchan::Echo(buffer.data(), length);
        const BlkCommNotifyDataTag notify{COMM_SIGNAL_UI, reply.data(),
                                          static_cast<uint32_t>(reply.size())};
        const uint32_t notified = KvCommNotify(handle, &notify);
        if (notified != KV_OK) {
            Say("notify " + Hex(notified));
        }
    }
    return KvCommDisconnect(handle) == KV_OK ? 0 : 3;
}

// Sends `count` requests of `size` bytes from each of `threads` threads and checks that every
// reply answers its own request.
int Call(const std::string& name, uint32_t client, uint32_t count, uint32_t threads, uint32_t size,
         uint32_t limitMs) {
    const BlkCommInitParamTag param = Param(name);
    KvCommHandle handle = nullptr;
    const uint32_t rc = KvCommConnect(&param, KV_COMM_PROBE_MS, &handle);
    if (rc != KV_OK) {
        Say("connect " + Hex(rc));
        return 2;
    }
    Say("connected");
    std::atomic<uint32_t> good{0};
    std::atomic<uint32_t> crossed{0};
    std::atomic<uint32_t> lastError{0};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<uint8_t> reply(size);
            for (uint32_t i = 0; i < count; ++i) {
                const std::vector<uint8_t> request = kvchan::Pattern(client, t, i, size);
                const uint32_t sent =
                    KvCommCommitEx(handle, request.data(), size, reply.data(), size, limitMs);
                if (sent != KV_OK) {
                    lastError = sent;
                } else if (reply == kvchan::Echo(request.data(), size)) {
                    ++good;
                } else {
                    ++crossed;
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    Say("done " + std::to_string(good) + " " + std::to_string(crossed) + " " + Hex(lastError));
    KvCommDisconnect(handle);
    return good == count * threads ? 0 : 4;
}

bool SwitchUser(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// Tries to reach the channel (as another user).
int TryConnect(const std::string& name) {
    const BlkCommInitParamTag param = Param(name);
    KvCommHandle handle = nullptr;
    const uint32_t rc = KvCommConnect(&param, KV_COMM_PROBE_MS, &handle);
    Say("connect " + Hex(rc));
    if (rc == KV_OK) {
        KvCommDisconnect(handle);
    }
    return 0;
}

uint32_t Number(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // "as <uid> <mode> ..." runs the mode as that user.
    if (args.size() > 2 && args[0] == "as") {
        if (!SwitchUser(static_cast<uid_t>(Number(args[1].c_str())))) {
            Say("cannot switch user");
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
    auto number = [&](size_t i) { return Number(arg(i).c_str()); };
    if (arg(0) == "connect-as" && !SwitchUser(static_cast<uid_t>(number(1)))) {
        Say("cannot switch user");
        return 2;
    }
    KvCommonLibInit();
    int rc = 1;
    if (arg(0) == "noop") {
        rc = 0;
    } else if (arg(0) == "serve") {
        rc = Serve(arg(1), arg(2), arg(3), arg(4));
    } else if (arg(0) == "call") {
        rc = Call(arg(1), number(2), number(3), number(4), number(5), number(6));
    } else if (arg(0) == "connect-as") {
        rc = TryConnect(arg(2));
    }
    KvCommonLibRelease();
    return rc;
}

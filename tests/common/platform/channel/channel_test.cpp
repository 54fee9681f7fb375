// The channel between real processes: servers and clients in helper processes (or this one),
// killed peers, restarted servers, several clients, and payloads that must not show in clear.

#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/KvOs.h"
#include "platform/ipc/KvShareMem.h"
#include "platform/channel/KvShmCommunication.h"
#include "platform/ipc/UnixEvent.h"
#include "platform/ipc/UnixIpcUtils.h"
#include "channel_common.h"
#include "ipc_fixture.h"

namespace {

using kvchan::Echo;
using kvchan::Param;
using kvchan::Pattern;
using kvtest::Helper;
using kvtest::UniqueName;

// For requests that another event must end first.
const uint32_t kLongLimitMs = static_cast<uint32_t>(kvtest::ScaledMs(60000));

constexpr const char* kEventSuffixes[] = {"_Event_Request", "_Event_Response", "_Event_Connected"};

// The channel's header as it is, read under the channel memory's lock as every user does.
BlkShmCommHeaderTag ReadHeader(KvCommHandle handle) {
    BlkShmCommHeaderTag header{};
    EXPECT_EQ(KV_OK,
              KvShareMemRead(static_cast<BlkUnixShmTag*>(handle), 0, &header, sizeof header));
    return header;
}

// The keys of a channel's events, as seen while this process held it (none when it never did):
// its salt goes with the channel.
std::map<std::string, std::vector<unsigned>>& EventKeys() {
    static std::map<std::string, std::vector<unsigned>> keys;
    return keys;
}

void NoteEventKeys(const std::string& name, KvCommHandle handle) {
    const BlkShmCommHeaderTag header = ReadHeader(handle);
    std::vector<unsigned>& keys = EventKeys()[name];
    keys.clear();
    for (const char* suffix : kEventSuffixes) {
        char event[KV_COMM_EVENT_NAME_SIZE];
        KvCommEventName(name.c_str(), suffix, header.eventSalt, event, sizeof event);
        keys.push_back(kvtest::EventKey(event));
    }
}

void ExpectChannelGone(const std::string& name) {
    EXPECT_FALSE(kvtest::PathExists(kvtest::ShmFilePath(name)));
    EXPECT_FALSE(kvtest::PathExists(kvtest::MutexFilePath(name + "_Mutex_Communication")));
    for (unsigned key : EventKeys()[name]) {
        EXPECT_FALSE(kvtest::SemaphoreKeyListed(key)) << "event set " << key << " left behind";
    }
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Waits until a request other than number `previous` is in place in the channel (its writer
// holds the lock until its data is in place too).
bool AwaitNewRequest(KvCommHandle handle, uint32_t previous) {
    return kvtest::WaitUntil(
        "another request in the channel", kvtest::kHelperWaitMs,
        [&] {
            const BlkShmCommHeaderTag header = ReadHeader(handle);
            return header.direction == KV_COMM_DIRECTION_REQUEST &&
                   header.kind == KV_COMM_KIND_REQUEST && header.sequence != previous;
        },
        2);
}

// Listens until a request comes (bounded): the listen's result, the request's length in *length.
uint32_t ListenForRequest(KvCommHandle server, std::vector<uint8_t>* buffer, uint32_t* length) {
    uint32_t rc = KV_ERR_TIMEOUT;
    kvtest::WaitUntil(
        "a request in the channel", kvtest::kHelperWaitMs,
        [&] {
            *length = static_cast<uint32_t>(buffer->size());
            rc = KvCommListen(server, buffer->data(), length);
            return rc != KV_ERR_TIMEOUT;
        },
        0);
    return rc;
}

std::vector<uint8_t> ListenOnce(KvCommHandle server) {
    std::vector<uint8_t> buffer(kvchan::kDataSize);
    uint32_t length = 0;
    const uint32_t rc = ListenForRequest(server, &buffer, &length);
    if (rc != KV_OK) {
        ADD_FAILURE() << "no request came: " << std::hex << rc;
        return {};
    }
    buffer.resize(length);
    return buffer;
}

uint32_t Reply(KvCommHandle server, const std::vector<uint8_t>& data) {
    const BlkCommNotifyDataTag notify{COMM_SIGNAL_UI, data.data(),
                                      static_cast<uint32_t>(data.size())};
    return KvCommNotify(server, &notify);
}

std::vector<std::string> CallArgs(const std::string& name, int client, int count, int threads,
                                  int size) {
    return {"call",
            name,
            std::to_string(client),
            std::to_string(count),
            std::to_string(threads),
            std::to_string(size),
            std::to_string(kLongLimitMs)};
}

class ChannelTest : public IpcTest {
protected:
    // Starts a helper server and connects to it.
    KvCommHandle Serve(Helper* server) {
        EXPECT_EQ("", server->Expect("ready"));
        const BlkCommInitParamTag param = Param(name_);
        KvCommHandle handle = nullptr;
        EXPECT_EQ(KV_OK, KvCommConnect(&param, KV_COMM_PROBE_MS, &handle));
        NoteEventKeys(name_, handle);
        return handle;
    }

    // One request of `size` bytes whose reply must answer it.
    void ExpectEcho(KvCommHandle handle, uint32_t size, uint32_t limitMs = kLongLimitMs) {
        const std::vector<uint8_t> request = Pattern(0, 0, ++requests_, size);
        std::vector<uint8_t> reply(size);
        const uint8_t none = 0;  // an empty request still needs its data pointer
        ASSERT_EQ(KV_OK, KvCommCommitEx(handle, size > 0 ? request.data() : &none, size,
                                        reply.data(), size, limitMs));
        EXPECT_EQ(Echo(request.data(), size), reply);
    }

    // The server is no longer seen; closing our side removes the channel.
    void ExpectGoneThenClose(KvCommHandle h) {
        EnBool alive = EN_TRUE;
        EXPECT_EQ(KV_ERR_TIMEOUT, KvCommIsConnected(h, &alive));
        EXPECT_EQ(EN_FALSE, alive);
        EXPECT_EQ(KV_OK, KvCommDisconnect(h));
        ExpectChannelGone(name_);
    }

    static void Quit(Helper* server) {
        server->Send("quit");
        EXPECT_EQ(0, server->Wait());
    }

    const std::string name_ = UniqueName("chan");
    uint32_t requests_ = 0;
};

TEST_F(ChannelTest, RoundTripWithinTheChannelsSize) {
    Helper server({"serve", name_, "echo"});
    const KvCommHandle h = Serve(&server);
    EnBool alive = EN_FALSE;
    EXPECT_EQ(KV_OK, KvCommIsConnected(h, &alive));
    EXPECT_EQ(EN_TRUE, alive);
    for (uint32_t size : {0u, 1u, 64u, kvchan::kDataSize}) {
        SCOPED_TRACE(size);
        ExpectEcho(h, size);
    }
    std::vector<uint8_t> big(kvchan::kDataSize + 1);
    EXPECT_EQ(KV_ERR_INVALID_LENGTH,
              KvCommCommit(h, big.data(), kvchan::kDataSize + 1, big.data(), big.size()));

    // A reply longer than the caller's buffer is not copied; the channel goes on.
    std::vector<uint8_t> request = Pattern(0, 0, 0, 64);
    std::vector<uint8_t> shortReply(63, 0xEE);
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              KvCommCommit(h, request.data(), 64, shortReply.data(), shortReply.size()));
    EXPECT_EQ(std::vector<uint8_t>(63, 0xEE), shortReply);
    // Request and reply in one buffer.
    const std::vector<uint8_t> expected = Echo(request.data(), 64);
    EXPECT_EQ(KV_OK, KvCommCommit(h, request.data(), 64, request.data(), 64));
    EXPECT_EQ(expected, request);

    EXPECT_EQ(KV_OK, KvCommDisconnect(h));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommDisconnect(h));
    Quit(&server);
    ExpectChannelGone(name_);
}

TEST_F(ChannelTest, BadArgumentsAndUnknownHandles) {
    KvCommHandle h = nullptr;
    BlkCommInitParamTag param = Param(name_);
    int unknown = 0;
    std::vector<uint8_t> buffer(16);
    uint32_t length = 16;
    EnBool alive = EN_TRUE;
    const BlkCommNotifyDataTag notify{COMM_SIGNAL_UI, buffer.data(), 16};
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommCommit(&unknown, buffer.data(), 16, nullptr, 0));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommListen(&unknown, buffer.data(), &length));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommNotify(&unknown, &notify));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommIsConnected(&unknown, &alive));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommDisconnect(&unknown));

    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommConnectAsServer(nullptr, &h));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommConnect(&param, 10, nullptr));
    BlkCommInitParamTag empty = Param("");
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvCommConnectAsServer(&empty, &h));
    BlkCommInitParamTag badMode = Param(name_, 3);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommConnectAsServer(&badMode, &h));
    BlkCommInitParamTag unterminated = Param(name_);
    std::memset(unterminated.shm.name, 'x', sizeof unterminated.shm.name);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommConnectAsServer(&unterminated, &h));
    BlkCommInitParamTag secured = Param(name_, KV_COMM_MODE_SECURITY);
    secured.securityFlag = 1;
    EXPECT_EQ(KV_ERR_NOT_SUPPORTED, KvCommConnectAsServer(&secured, &h));
    ExpectChannelGone(name_);

    // Mode 2 with flag 0 serves; a second start in this process gives the same handle.
    secured.securityFlag = 0;
    ASSERT_EQ(KV_OK, KvCommConnectAsServer(&secured, &h));
    NoteEventKeys(name_, h);
    KvCommHandle again = nullptr;
    EXPECT_EQ(KV_OK, KvCommConnectAsServer(&param, &again));
    EXPECT_EQ(h, again);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommCommit(h, nullptr, 0, nullptr, 0));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommCommitEx(h, buffer.data(), 1, nullptr, 0, 0));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvCommListen(h, buffer.data(), &length));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommNotify(h, &notify));  // nothing was asked
    EXPECT_EQ(KV_OK, KvCommDisconnect(h));
    ExpectChannelGone(name_);
}

TEST_F(ChannelTest, UnservedNameIsRefusedAtOnce) {
    const BlkCommInitParamTag param = Param(name_);
    KvCommHandle h = nullptr;
    const uint64_t start = KvOsGetTickCount64();
    EXPECT_EQ(KV_ERR_NOT_EXIST, KvCommConnect(&param, kLongLimitMs, &h));
    // Not a wait for a heartbeat that cannot come.
    EXPECT_LT(KvOsGetTickCount64() - start, uint64_t{kLongLimitMs});
    ExpectChannelGone(name_);
}

TEST_F(ChannelTest, ServerKilledDuringRequestEndsItAsPeerGone) {
    Helper server({"serve", name_, "stall"});
    const KvCommHandle h = Serve(&server);
    uint32_t rc = 0;
    uint64_t endedAt = 0;
    std::thread client([&] {
        const std::vector<uint8_t> request = Pattern(0, 0, 0, 64);
        std::vector<uint8_t> reply(64);
        rc = KvCommCommitEx(h, request.data(), 64, reply.data(), 64, kLongLimitMs);
        endedAt = KvOsGetTickCount64();
    });
    EXPECT_EQ("64", server.Expect("got "));
    const uint64_t killedAt = KvOsGetTickCount64();
    server.Kill();
    client.join();
    // The heartbeat's absence ended it (about a second), not the caller's limit.
    EXPECT_EQ(KV_ERR_PEER_GONE, rc);
    EXPECT_LT(endedAt - killedAt, uint64_t{kLongLimitMs} / 2);
    ExpectGoneThenClose(h);
}

TEST_F(ChannelTest, WedgedPeersAreBoundedByTheCallersLimit) {
    Helper server({"serve", name_, "echo"});
    const KvCommHandle h = Serve(&server);
    server.Send("hold");
    ASSERT_EQ("", server.Expect("holding"));

    // The server's heartbeat goes on but it does not answer.
    const std::vector<uint8_t> request = Pattern(0, 0, 0, 64);
    std::vector<uint8_t> reply(64);
    const uint64_t start = KvOsGetTickCount64();
    EXPECT_EQ(KV_ERR_TIMEOUT, KvCommCommitEx(h, request.data(), 64, reply.data(), 64, 700));
    EXPECT_GE(KvOsGetTickCount64() - start, 700u);
    // The abandoned request (which may carry a PIN payload) does not stay in the channel.
    const std::vector<uint8_t> tail(request.begin() + 16, request.end());
    EXPECT_FALSE(Contains(ReadFile(kvtest::ShmFilePath(name_)), tail));
    const BlkShmCommHeaderTag header = ReadHeader(h);
    EXPECT_EQ(0u, header.length);
    const uint32_t abandoned = header.sequence;

    // Another client holds the channel for its own request: ours cannot get in.
    Helper other(CallArgs(name_, 7, 1, 1, 64));
    ASSERT_EQ("", other.Expect("connected"));
    ASSERT_TRUE(AwaitNewRequest(h, abandoned));
    EXPECT_EQ(KV_ERR_TIMEOUT, KvCommCommitEx(h, request.data(), 64, reply.data(), 64, 300));

    // Once the server answers again, the abandoned request's reply reaches nobody.
    server.Send("go");
    EXPECT_EQ("1 0 00000000", other.Expect("done "));
    EXPECT_EQ(0, other.Wait());
    ExpectEcho(h, 64);
    EXPECT_EQ(KV_OK, KvCommDisconnect(h));
    Quit(&server);
    ExpectChannelGone(name_);
}

// A request the server refuses for its size is still answered: the client gets the reply at
// once instead of waiting out its limit.
TEST_F(ChannelTest, RequestTooLargeForTheServerIsStillAnswered) {
    const BlkCommInitParamTag param = Param(name_);
    KvCommHandle server = nullptr;
    ASSERT_EQ(KV_OK, KvCommConnectAsServer(&param, &server));
    NoteEventKeys(name_, server);
    Helper client(CallArgs(name_, 3, 1, 1, kvchan::kDataSize));
    ASSERT_EQ("", client.Expect("connected"));

    std::vector<uint8_t> small(100);
    uint32_t length = 0;
    ASSERT_EQ(KV_ERR_BUFFER_TOO_SMALL, ListenForRequest(server, &small, &length));
    EXPECT_EQ(kvchan::kDataSize, length);
    const std::vector<uint8_t> request = Pattern(3, 0, 0, kvchan::kDataSize);
    EXPECT_EQ(KV_OK, Reply(server, Echo(request.data(), kvchan::kDataSize)));
    EXPECT_EQ("1 0 00000000", client.Expect("done "));
    EXPECT_EQ(0, client.Wait());
    EXPECT_EQ(KV_OK, KvCommDisconnect(server));
    ExpectChannelGone(name_);
}

TEST_F(ChannelTest, ClientKilledDuringRequestLeavesTheChannelToTheNext) {
    for (bool answeredBeforeNext : {false, true}) {
        SCOPED_TRACE(answeredBeforeNext ? "answered before the next client" : "answered late");
        const std::string name = UniqueName("killed-client");
        const BlkCommInitParamTag param = Param(name);
        KvCommHandle server = nullptr;
        ASSERT_EQ(KV_OK, KvCommConnectAsServer(&param, &server));
        NoteEventKeys(name, server);

        Helper first(CallArgs(name, 1, 1, 1, 64));
        const std::vector<uint8_t> firstRequest = ListenOnce(server);
        ASSERT_EQ(Pattern(1, 0, 0, 64), firstRequest);
        const uint32_t firstNumber = ReadHeader(server).sequence;
        first.Kill();
        if (answeredBeforeNext) {
            EXPECT_EQ(KV_OK, Reply(server, Echo(firstRequest.data(), 64)));
        }
        Helper next(CallArgs(name, 2, 1, 1, 64));
        ASSERT_TRUE(AwaitNewRequest(server, firstNumber));
        if (!answeredBeforeNext) {
            // The next request is in place: the dead client's reply must not land on it.
            EXPECT_EQ(KV_ERR_PEER_GONE, Reply(server, Echo(firstRequest.data(), 64)));
        }
        const std::vector<uint8_t> nextRequest = ListenOnce(server);
        ASSERT_EQ(Pattern(2, 0, 0, 64), nextRequest);
        EXPECT_EQ(KV_OK, Reply(server, Echo(nextRequest.data(), 64)));
        EXPECT_EQ("1 0 00000000", next.Expect("done "));
        EXPECT_EQ(0, next.Wait());
        EXPECT_EQ(KV_OK, KvCommDisconnect(server));
        ExpectChannelGone(name);
    }
}

TEST_F(ChannelTest, WaitForSignalTakesAReplyWithoutSending) {
    const BlkCommInitParamTag param = Param(name_);
    KvCommHandle server = nullptr;
    ASSERT_EQ(KV_OK, KvCommConnectAsServer(&param, &server));
    NoteEventKeys(name_, server);
    uint32_t signal = 0;
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(KV_ERR_TIMEOUT, KvCommWaitForSignal(server, &signal, 50, buffer.data(), 64));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCommWaitForSignal(server, nullptr, 50, buffer.data(), 64));
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommWaitForSignal(&signal, &signal, 50, buffer.data(), 64));

    // A client that died left its reply unread: a waiter picks it up with its signal.
    for (const uint32_t capacity : {63u, 64u}) {
        SCOPED_TRACE(capacity);
        Helper client(CallArgs(name_, 1, 1, 1, 64));
        const std::vector<uint8_t> request = ListenOnce(server);
        ASSERT_EQ(64u, request.size());
        client.Kill();
        ASSERT_EQ(KV_OK, Reply(server, Echo(request.data(), 64)));
        std::fill(buffer.begin(), buffer.end(), 0);
        signal = 0;
        const uint32_t rc =
            KvCommWaitForSignal(server, &signal, kLongLimitMs, buffer.data(), capacity);
        if (capacity < 64) {
            EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, rc);
            EXPECT_EQ(std::vector<uint8_t>(64, 0), buffer);
        } else {
            EXPECT_EQ(KV_OK, rc);
            EXPECT_EQ(Echo(request.data(), 64), buffer);
        }
        EXPECT_EQ(static_cast<uint32_t>(COMM_SIGNAL_UI), signal);
    }
    EXPECT_EQ(KV_OK, KvCommDisconnect(server));
    ExpectChannelGone(name_);
}

TEST_F(ChannelTest, ClientProcessesAndThreadsAreServedInTurn) {
    Helper server({"serve", name_, "echo"});
    ASSERT_EQ("", server.Expect("ready"));
    // Each client checks that every reply answers its own request.
    Helper a(CallArgs(name_, 1, 200, 2, 512));
    Helper b(CallArgs(name_, 2, 200, 2, 512));
    EXPECT_EQ("400 0 00000000", a.Expect("done "));
    EXPECT_EQ("400 0 00000000", b.Expect("done "));
    EXPECT_EQ(0, a.Wait());
    EXPECT_EQ(0, b.Wait());
    Quit(&server);
    ExpectChannelGone(name_);
}

TEST_F(ChannelTest, RestartedServerServesOldHandles) {
    KvCommHandle h = nullptr;
    {
        Helper first({"serve", name_, "echo"});
        h = Serve(&first);
        ExpectEcho(h, 64);
        first.Kill();
    }
    std::vector<uint8_t> request = Pattern(0, 0, 0, 64);
    EXPECT_EQ(KV_ERR_PEER_GONE, KvCommCommit(h, request.data(), 64, request.data(), 64));

    Helper second({"serve", name_, "echo"});
    ASSERT_EQ("", second.Expect("ready"));
    ExpectEcho(h, 64);
    ExpectEcho(h, kvchan::kDataSize);

    // A server that stops serving is seen as gone.
    Quit(&second);
    ExpectGoneThenClose(h);
}

TEST_F(ChannelTest, AnotherUserCannotAttach) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process as another user";
    }
    constexpr uid_t kNobody = 65534;
    const std::string otherDir = kvtest::UserDir(kNobody);
    const bool otherDirExisted = kvtest::PathExists(otherDir);
    Helper server({"serve", name_, "echo"});
    ASSERT_EQ("", server.Expect("ready"));
    Helper other({"connect-as", std::to_string(kNobody), name_});
    EXPECT_EQ("e0600017", other.Expect("connect "));
    EXPECT_EQ(0, other.Wait());
    if (!otherDirExisted) {
        kvtest::RemoveUserDir(kNobody);
    }
    Quit(&server);
    ExpectChannelGone(name_);
}

// The keys of the semaphore sets a user owns, as anyone can read them from the system's list.
std::vector<key_t> KeysOwnedBy(uid_t uid) {
    std::vector<key_t> keys;
    std::ifstream list("/proc/sysvipc/sem");
    std::string header;
    std::getline(list, header);
    long long key = 0;
    long long id = 0;
    long long perms = 0;
    long long count = 0;
    long long owner = 0;
    std::string rest;
    while (list >> key >> id >> perms >> count >> owner && std::getline(list, rest)) {
        if (static_cast<uid_t>(owner) == uid) {
            keys.push_back(static_cast<key_t>(key));
        }
    }
    return keys;
}

// Another user who saw the keys of a user's channel while it ran holds sets ready under them
// once it ends: the channel's next server (the PIN dialog program at its next start) serves all
// the same, its events under keys nobody could see before.
TEST_F(ChannelTest, SetsHeldUnderAnEndedChannelsKeysDoNotStopTheNext) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start processes as another user";
    }
    const uid_t victim = 61000 + static_cast<uid_t>(getpid() % 4000);
    const std::string as = std::to_string(victim);
    kvtest::RemoveUserDir(victim);
    std::vector<key_t> seen;
    {
        Helper server({"as", as, "serve", name_, "echo"});
        ASSERT_EQ("", server.Expect("ready"));
        seen = KeysOwnedBy(victim);
        Quit(&server);
    }
    ASSERT_EQ(3u, seen.size());
    std::vector<int> held;
    for (key_t key : seen) {
        const int id = semget(key, 3, IPC_CREAT | IPC_EXCL | 0666);
        EXPECT_GE(id, 0) << "the ended channel's set " << key << " is still there";
        held.push_back(id);
    }
    {
        Helper server({"as", as, "serve", name_, "echo"});
        ASSERT_EQ("", server.Expect("ready"));
        Helper client({"as", as, "call", name_, "1", "3", "1", "64", std::to_string(kLongLimitMs)});
        EXPECT_EQ("3 0 00000000", client.Expect("done "));
        EXPECT_EQ(0, client.Wait());
        Quit(&server);
    }
    for (int id : held) {
        semctl(id, 0, IPC_RMID);
    }
    kvtest::RemoveUserDir(victim);
}

// ---- protected records over the channel ----

class ProtectedChannelTest : public ChannelTest {
protected:
    const std::string pin_ = "31415926";
    const std::string replyPin_ = "27182818";
    const std::vector<uint8_t> pinBytes_{pin_.begin(), pin_.end()};

    // Sends a record while the server holds off, hands back the channel's file as it was with
    // the request in place, then lets the server answer; the reply's status and record.
    std::vector<uint8_t> SendHeld(Helper* server, KvCommHandle h,
                                  const std::vector<uint8_t>& record, uint32_t* status,
                                  std::vector<uint8_t>* replyRecord) {
        server->Send("hold");
        EXPECT_EQ("", server->Expect("holding"));
        const uint32_t before = ReadHeader(h).sequence;
        std::vector<uint8_t> reply(4 + kvchan::kRecordSize);
        uint32_t rc = 0;
        std::thread client([&] {
            rc = KvCommCommit(h, record.data(), record.size(), reply.data(), reply.size());
        });
        EXPECT_TRUE(AwaitNewRequest(h, before));
        std::vector<uint8_t> file = ReadFile(kvtest::ShmFilePath(name_));
        server->Send("go");
        client.join();
        EXPECT_EQ(KV_OK, rc);
        std::memcpy(status, reply.data(), 4);
        replyRecord->assign(reply.begin() + 4, reply.end());
        return file;
    }
};

TEST_F(ProtectedChannelTest, PinTravelsOnlyEncryptedAndTamperingIsRefused) {
    Helper server({"serve", name_, "safe", pin_, replyPin_});
    const KvCommHandle h = Serve(&server);
    uint8_t seed[KV_SAFE_SEED_SIZE];
    ASSERT_EQ(1, SafeCommunication::GenRand(seed, sizeof seed));
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(kvchan::SealRecord(seed, pin_, &sealed));

    // The scan sees request bytes: a record sent in clear shows its PIN.
    std::vector<uint8_t> plain(kvchan::kRecordSize, 0);
    std::memcpy(plain.data() + kvchan::kPayloadAt + 4, pin_.data(), pin_.size());
    uint32_t status = 99;
    std::vector<uint8_t> answer;
    EXPECT_TRUE(Contains(SendHeld(&server, h, plain, &status, &answer), pinBytes_));
    EXPECT_EQ("refused", server.Expect("record "));
    EXPECT_EQ(kvchan::kRefused, status);

    const std::vector<uint8_t> file = SendHeld(&server, h, sealed, &status, &answer);
    EXPECT_FALSE(Contains(file, pinBytes_));
    const std::vector<uint8_t> ciphertext(sealed.begin() + kvchan::kPayloadAt,
                                          sealed.begin() + kvchan::kPayloadAt + 64);
    EXPECT_TRUE(Contains(file, ciphertext)) << "the request was not in the channel";
    EXPECT_EQ("verified", server.Expect("record "));
    ASSERT_EQ(kvchan::kAccepted, status);
    std::string replyPin;
    ASSERT_TRUE(kvchan::OpenRecord(&answer, &replyPin));
    EXPECT_EQ(replyPin_, replyPin);

    const struct {
        const char* what;
        uint32_t offset;
    } tampered[] = {
        {"seed", kvchan::kSeedAt + 3},
        {"parameter data", kvchan::kAuthAt + 8},
        {"parameter block", kvchan::kAuthAt + 40},
        {"payload", kvchan::kPayloadAt + 2000},
    };
    for (const auto& t : tampered) {
        SCOPED_TRACE(t.what);
        std::vector<uint8_t> record = sealed;
        record[t.offset] ^= 0x01;
        SendHeld(&server, h, record, &status, &answer);
        EXPECT_EQ("refused", server.Expect("record "));
        EXPECT_EQ(kvchan::kRefused, status);
    }
    EXPECT_EQ(KV_OK, KvCommDisconnect(h));
    Quit(&server);
    ExpectChannelGone(name_);
}

// Sets the time zone of this process (and of the helpers it starts) for a scope.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            hadOne_ = true;
        }
        Set(zone);
    }
    ~TimeZone() { hadOne_ ? Set(saved_.c_str()) : Set(nullptr); }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

    static void Set(const char* zone) {
        zone != nullptr ? setenv("TZ", zone, 1) : unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadOne_ = false;
};

// The token library and the UI program may run in different time zones (here 26 hours
// apart): their payloads must still pass both ways.
TEST_F(ProtectedChannelTest, SenderAndReceiverInDifferentTimeZones) {
    const TimeZone here("UTC+12");
    TimeZone::Set("UTC-14");
    Helper server({"serve", name_, "safe", pin_, replyPin_});
    TimeZone::Set("UTC+12");
    const KvCommHandle h = Serve(&server);
    uint8_t seed[KV_SAFE_SEED_SIZE];
    ASSERT_EQ(1, SafeCommunication::GenRand(seed, sizeof seed));
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(kvchan::SealRecord(seed, pin_, &sealed));
    uint32_t status = 99;
    std::vector<uint8_t> answer;
    SendHeld(&server, h, sealed, &status, &answer);
    EXPECT_EQ("verified", server.Expect("record "));
    ASSERT_EQ(kvchan::kAccepted, status);
    std::string replyPin;
    ASSERT_TRUE(kvchan::OpenRecord(&answer, &replyPin));
    EXPECT_EQ(replyPin_, replyPin);
    EXPECT_EQ(KV_OK, KvCommDisconnect(h));
    Quit(&server);
    ExpectChannelGone(name_);
}

}  // namespace

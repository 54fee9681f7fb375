// Round-trip latency of the shared-memory channel between processes, next to a Unix-socket
// ping-pong measured in the same run: 1,000 requests per case (spread over the client
// processes), 64 B and 4 KiB, 1 and 4 client processes. Every reply is checked against its
// request, so lost and crossed replies are counted, not assumed away.
//
// The program is also its own peer: "--peer <role> ..." runs one server or client process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ipc/KvCommon.h"
#include "channel_common.h"

// The bench process spawns a fresh server and its clients for each case and steers them only
// through their stdin and stdout. A printed line tells that a peer has got so far; closing a
// peer's stdin is the one signal sent back, which starts a client and stops a server. The order
// matters: server ready, clients connected, clients released, results collected, server stopped.
// Clients time their own requests and print the figures at the end, so process start-up and
// reporting stay out of the latencies. The bench then merges the samples into percentiles, and the
// reporter pairs the two transports by case.
extern char** environ;

namespace {

using kvchan::Echo;
using kvchan::Pattern;

// The total per case, not per client: with 4 clients each one sends 1000 / 4 = 250. A client count
// that does not divide it would send fewer in all.
constexpr uint32_t kRequests = 1000;
// Bounds each single wait for output from a peer and, separately, the wait for its exit.
constexpr int kPeerWaitMs = 120000;

// ---------------------------------------------------------------------------------------------
// Peer processes

bool StdinClosed() {
    // The zero timeout makes this a glance that never blocks the server loop. At end of input poll
    // reports the pipe and read returns 0; a byte that did arrive is consumed and counts as still
    // open.
    pollfd p{STDIN_FILENO, POLLIN, 0};
    char c;
    return poll(&p, 1, 0) > 0 && read(STDIN_FILENO, &c, 1) <= 0;
}

void Ready() {
    // Stdout is a pipe here and so fully buffered; without the flush the line would stay in this
    // process while the bench waits for it.
    std::printf("ready\n");
    std::fflush(stdout);
}

int ChannelServer(const std::string& name) {
    const BlkCommInitParamTag param = kvchan::Param(name);
    KvCommHandle handle = nullptr;
    if (KvCommConnectAsServer(&param, &handle) != KV_OK) {
        return 2;
    }
    Ready();
    std::vector<uint8_t> buffer(kvchan::kDataSize);
    // Stdin is looked at only between two listen calls, so the stop signal takes effect once the
    // current call has returned.
    while (!StdinClosed()) {
        // The length goes in as the buffer's capacity and comes back as the request's size, so it
        // is set anew each round; otherwise a 64-byte request would leave only 64 bytes for the
        // next one.
        uint32_t length = static_cast<uint32_t>(buffer.size());
        if (KvCommListen(handle, buffer.data(), &length) == KV_OK) {
            const std::vector<uint8_t> reply = Echo(buffer.data(), length);
            // The notice points into the reply and gives the request's length as its size, which
            // relies on Echo returning as many bytes as it was given.
            const BlkCommNotifyDataTag notify{COMM_SIGNAL_UI, reply.data(), length};
            KvCommNotify(handle, &notify);
        }
    }
    return KvCommDisconnect(handle) == KV_OK ? 0 : 3;
}

// A stream socket may hand over a message in pieces, so this loops until n bytes are in. End of
// stream and errors both give false, and the buffer may then be partly filled.
bool ReadExact(int fd, void* buffer, size_t n) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The counterpart of ReadExact: write may take only part of the data, so the pointer and the
// remaining count move on by what was accepted.
bool WriteAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// One framed message: u32 length, then the bytes.
bool SendFrame(int fd, const std::vector<uint8_t>& data) {
    // The length travels in the machine's own byte order, which is enough because both ends run on
    // the same host.
    const uint32_t length = static_cast<uint32_t>(data.size());
    return WriteAll(fd, &length, 4) && WriteAll(fd, data.data(), data.size());
}

bool ReceiveFrame(int fd, std::vector<uint8_t>* data) {
    uint32_t length = 0;
    // The length is checked before the resize, so a bad prefix cannot cause an allocation beyond
    // kDataSize.
    if (!ReadExact(fd, &length, 4) || length > kvchan::kDataSize) {
        return false;
    }
    data->resize(length);
    return ReadExact(fd, data->data(), length);
}

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field leaves the last byte zero from the
    // initialisation, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Serves every connected client from one thread, as the channel's server does.
int SocketServer(const std::string& path) {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = SocketAddress(path);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        return 2;
    }
    Ready();
    // Slots 0 and 1 are fixed as stdin and the listener; clients follow from index 2, and the
    // loops below rely on that layout.
    std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<uint8_t> message;
    for (;;) {
        // There is no timeout, as closing stdin also wakes the call. A failed poll is simply tried
        // again.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;  // the bench closed our input
        }
        if (fds[1].revents & POLLIN) {
            const int client = accept(listener, nullptr, nullptr);
            if (client >= 0) {
                // The new entry starts with revents at 0, so the loop below passes over it until
                // the next poll has looked at it.
                fds.push_back({client, POLLIN, 0});
            }
        }
        // One request is answered per ready client and round. The reads block, so a client that
        // sent half a frame would hold up the others; the clients here send whole frames and then
        // wait for the reply.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (!ReceiveFrame(fds[i].fd, &message) ||
                !SendFrame(fds[i].fd,
                           Echo(message.data(), static_cast<uint32_t>(message.size())))) {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll skips it
            }
        }
    }
    // Starts at 1 to include the listener but leave stdin alone; clients already dropped have fd
    // -1.
    for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd >= 0) {
            close(fds[i].fd);
        }
    }
    // Closing a Unix socket leaves its file behind, so the path has to be removed separately.
    unlink(path.c_str());
    return 0;
}

// A client's requests; prints "lat <microseconds>..." and "sum <good> <lost> <crossed>".
template <typename Exchange>
int RunClient(uint32_t client, uint32_t count, uint32_t size, Exchange exchange) {
    // The channel fills this buffer in place at its fixed size, while the socket's ReceiveFrame
    // resizes it to what arrived.
    std::vector<uint8_t> reply(size);
    uint32_t good = 0;
    uint32_t lost = 0;
    uint32_t crossed = 0;
    std::ostringstream latencies;
    // The figures are gathered in memory and printed after the loop, so no pipe write falls
    // between two requests.
    latencies << "lat";
    // All clients start together, so that they really compete for the server.
    std::printf("connected\n");
    std::fflush(stdout);
    std::string go;
    // Returns on a line or at end of input; the bench uses the latter by closing the pipe.
    std::getline(std::cin, go);
    for (uint32_t i = 0; i < count; ++i) {
        // The client number and the request index go into the pattern, so that a reply meant for
        // another client or an earlier request can be told apart.
        const std::vector<uint8_t> request = Pattern(client, 0, i, size);
        const auto start = std::chrono::steady_clock::now();
        const bool answered = exchange(request, &reply);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!answered) {
            ++lost;
            continue;
        }
        // The comparison covers length and content, and it runs after the clock has stopped. Only
        // matching replies add a latency sample, so the number of samples equals good.
        if (reply != Echo(request.data(), size)) {
            ++crossed;
            continue;
        }
        ++good;
        latencies << ' ' << std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    }
    std::printf("%s\nsum %u %u %u\n", latencies.str().c_str(), good, lost, crossed);
    return 0;
}

int ChannelClient(const std::string& name, uint32_t client, uint32_t count, uint32_t size) {
    const BlkCommInitParamTag param = kvchan::Param(name);
    KvCommHandle handle = nullptr;
    if (KvCommConnect(&param, KV_COMM_PROBE_MS, &handle) != KV_OK) {
        return 2;
    }
    const int rc = RunClient(
        client, count, size, [&](const std::vector<uint8_t>& request, std::vector<uint8_t>* reply) {
            return KvCommCommit(handle, request.data(), size, reply->data(), size) == KV_OK;
        });
    KvCommDisconnect(handle);
    return rc;
}

int SocketClient(const std::string& path, uint32_t client, uint32_t count, uint32_t size) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = SocketAddress(path);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 2;
    }
    const int rc = RunClient(client, count, size,
                             [&](const std::vector<uint8_t>& request, std::vector<uint8_t>* reply) {
                                 return SendFrame(fd, request) && ReceiveFrame(fd, reply);
                             });
    close(fd);
    return rc;
}

// Expects the role in a[0], the target in a[1] and, for clients, number, request count and size in
// a[2] to a[4]; the indexes are not checked. An unknown role ends with exit code 1.
int Peer(const std::vector<std::string>& a) {
    auto n = [&](size_t i) {
        return static_cast<uint32_t>(std::strtoul(a[i].c_str(), nullptr, 10));
    };
    KvCommonLibInit();
    int rc = 1;
    if (a[0] == "channel-server") {
        rc = ChannelServer(a[1]);
    } else if (a[0] == "socket-server") {
        rc = SocketServer(a[1]);
    } else if (a[0] == "channel-client") {
        rc = ChannelClient(a[1], n(2), n(3), n(4));
    } else if (a[0] == "socket-client") {
        rc = SocketClient(a[1], n(2), n(3), n(4));
    }
    KvCommonLibRelease();
    return rc;
}

// ---------------------------------------------------------------------------------------------
// The bench side

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        // Close-on-exec keeps these ends out of peers spawned later. If a client inherited the
        // write end of the server's stdin, closing it here would not give the server its end of
        // input. The copies made by dup2 on stdin and stdout lose the flag and survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> all = {"/proc/self/exe", "--peer"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : all) {
            // The pointers refer into the strings of `all`, which therefore must not change or go
            // away before the spawn.
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here so that reading its output reaches end of stream once
        // the child exits.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~PeerProcess() {
        // Closing the input first asks the peer to end by itself; SIGKILL follows only when it has
        // not done so within the time limit, and the last waitpid reaps it.
        CloseInput();
        if (out_ >= 0) {
            close(out_);
        }
        if (pid_ > 0 && Wait() < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Output up to and including `end` (null: all of it, to the end of the stream); what
    // came in time when the peer stalls.
    std::string ReadUntil(const char* end) {
        char chunk[65536];
        for (;;) {
            // Whatever has been read goes to the caller, even text past `end`. Nothing is lost in
            // this program because a peer prints its marker and then stays silent until its stdin
            // is closed.
            if (end != nullptr && buffered_.find(end) != std::string::npos) {
                break;
            }
            pollfd p{out_, POLLIN, 0};
            // The time limit applies to each read, not to the whole call. A timeout is turned into
            // 0 and so ends the loop just like end of stream; callers tell success by the text
            // they get.
            const ssize_t got =
                poll(&p, 1, kPeerWaitMs) > 0 ? read(out_, chunk, sizeof chunk) : ssize_t{0};
            if (got <= 0) {
                break;
            }
            buffered_.append(chunk, static_cast<size_t>(got));
        }
        return std::move(buffered_);
    }
    void CloseInput() {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }
    // Exit code, or -1 when it did not end in time.
    int Wait() {
        for (int waited = 0; waited < kPeerWaitMs; waited += 5) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Forgetting the reaped pid keeps the destructor from waiting for, or killing, a
                // process number that may since belong to another process.
                pid_ = -1;
                // A peer ended by a signal has no exit code and is reported as 128.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            usleep(5000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

struct Tally {
    std::vector<double> latenciesMs;
    uint32_t lost = 0;
    uint32_t crossed = 0;
};

void Collect(PeerProcess* client, Tally* tally) {
    // Reads to end of stream, so it returns when the client has exited or stalled. The "connected"
    // line was taken earlier, which makes the latency line the first one here.
    std::istringstream output(client->ReadUntil(nullptr));
    std::string line;
    std::getline(output, line);
    std::istringstream lat(line);
    std::string word;
    lat >> word;
    // Stops at the end of the line, when no further number can be read; 250 microseconds are
    // stored as 0.25 ms.
    for (double us; lat >> us;) {
        tally->latenciesMs.push_back(us / 1000.0);
    }
    std::getline(output, line);
    std::istringstream sum(line);
    uint32_t good = 0;
    uint32_t lost = 0;
    uint32_t crossed = 0;
    if (!(sum >> word >> good >> lost >> crossed) || word != "sum") {
        lost = kRequests;  // the client did not report: count nothing as answered
    }
    tally->lost += lost;
    tally->crossed += crossed;
}

// Nearest-rank percentile on a sorted copy. With 1000 samples, 0.5 gives rank 500 and so v[499],
// and 0.99 gives v[989]. The clamp keeps the rank between 1 and the size; no samples give 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

// Gives for example "/tmp/kvbench.4711.socket.5" or "kvbench.4711.channel.1". The process id
// separates benches running at once, and the counter separates the cases within one run.
std::string UniqueTarget(const char* transport) {
    static int counter = 0;
    char text[96];
    std::snprintf(text, sizeof text, "%skvbench.%d.%s.%d",
                  std::strcmp(transport, "socket") == 0 ? "/tmp/" : "", static_cast<int>(getpid()),
                  transport, ++counter);
    return text;
}

void RoundTrips(benchmark::State& state, const char* transport) {
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const uint32_t clients = static_cast<uint32_t>(state.range(1));
    Tally tally;
    for (auto _ : state) {
        const std::string target = UniqueTarget(transport);
        // Declared before the clients, so on leaving the scope the clients are destroyed first and
        // the server outlives them.
        PeerProcess server({std::string(transport) + "-server", target});
        if (server.ReadUntil("ready\n") != "ready\n") {
            state.SkipWithError("server did not start");
            break;
        }
        std::vector<std::unique_ptr<PeerProcess>> peers;
        for (uint32_t c = 0; c < clients; ++c) {
            peers.push_back(std::make_unique<PeerProcess>(std::vector<std::string>{
                std::string(transport) + "-client", target, std::to_string(c + 1),
                std::to_string(kRequests / clients), std::to_string(size)}));
        }
        for (auto& peer : peers) {
            // Waiting for all clients before releasing the first keeps connection set-up out of
            // the measured contention.
            peer->ReadUntil("connected\n");
        }
        for (auto& peer : peers) {
            peer->CloseInput();  // the start signal
        }
        for (auto& peer : peers) {
            Collect(peer.get(), &tally);
        }
        server.CloseInput();
        server.Wait();
    }
    state.counters["median_ms"] = Percentile(tally.latenciesMs, 0.5);
    state.counters["p99_ms"] = Percentile(tally.latenciesMs, 0.99);
    state.counters["answered"] = static_cast<double>(tally.latenciesMs.size());
    state.counters["lost"] = tally.lost;
    state.counters["crossed"] = tally.crossed;
}

// The console output plus a closing table of both transports side by side.
class LatencyReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) {
                const std::string name = run.run_name.str();
                const size_t slash = name.find('/');
                // From "channel/size:64/clients:1/iterations:1/real_time" this cuts
                // "size:64/clients:1", a key that both transports share and that puts them in one
                // row.
                const std::string key = name.substr(slash + 1, name.find("/iter") - slash - 1);
                if (rows_.count(key) == 0) {
                    // The map sorts its keys as text, which would put size:4096 before size:64, so
                    // the order of first appearance is kept separately.
                    order_.push_back(key);
                }
                auto& row = rows_[key][name.substr(0, slash)];
                for (const char* c : {"median_ms", "p99_ms", "lost", "crossed"}) {
                    row[c] = run.counters.at(c).value;
                }
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-20s %26s %26s\n", "size/clients", "channel median/p99 ms",
                    "socket median/p99 ms");
        for (const std::string& key : order_) {
            // A transport that was filtered out or failed has no entry; operator[] then creates
            // one, and its figures print as 0.
            auto& transports = rows_[key];
            auto& ch = transports["channel"];
            auto& so = transports["socket"];
            std::printf("%-20s %12.3f /%9.3f    %12.3f /%9.3f   lost %g crossed %g\n", key.c_str(),
                        ch["median_ms"], ch["p99_ms"], so["median_ms"], so["p99_ms"],
                        ch["lost"] + so["lost"], ch["crossed"] + so["crossed"]);
        }
    }

private:
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> rows_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments, since a peer must run its role and
    // not the benchmarks.
    if (argc > 2 && std::strcmp(argv[1], "--peer") == 0) {
        return Peer(std::vector<std::string>(argv + 2, argv + argc));
    }
    for (const char* transport : {"channel", "socket"}) {
        // A single iteration already holds all the requests of a case. The time the library itself
        // reports also covers starting and stopping the processes; the latencies are in the
        // counters.
        benchmark::RegisterBenchmark(transport, RoundTrips, transport)
            ->ArgNames({"size", "clients"})
            ->ArgsProduct({{64, 4096}, {1, 4}})
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    LatencyReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

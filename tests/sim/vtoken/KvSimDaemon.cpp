/*
 * Runs the daemon's epoll loop. Run finishes waiting requests that are due, frees dropped
 * connections, sets the timer and sleeps until a descriptor is ready. A client's message goes
 * through Serve, Process and Handle to Hello, Control or its device, and Settle either sends the
 * device's reply or parks the client in due_. A client's parked flag, its until and its entry in
 * due_ must change together, as the entry is found by that time. Drop only marks a client and Reap
 * erases it at the top of the loop, so references to clients stay valid during a turn.
 */
#include "KvSimDaemon.h"

#include <fcntl.h>
#include <libusb.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "KvSimControl.h"

namespace KvSim {

namespace {

// epoll tags of the daemon's own descriptors; clients are numbered from kFirstClient.
constexpr uint64_t kListenTag = 1;
constexpr uint64_t kSignalTag = 2;
constexpr uint64_t kTimerTag = 3;
constexpr uint64_t kFirstClient = 16;
// Descriptors beyond this number are not lost: the next epoll_wait returns them.
constexpr int kMaxEvents = 64;
// An event stream whose reader lags this far behind is dropped rather than left to grow.
constexpr size_t kMaxEventBacklog = 1 << 20;

// Asks for input only; epoll reports EPOLLHUP and EPOLLERR without being asked.
bool AddWatch(int epollFd, int fd, uint64_t tag) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) == 0;
}

}  // namespace

// The callback uses clients_, which is declared after bus_ and so is not built yet when bus_
// receives it. It may run only once construction is over.
CKvSimDaemon::CKvSimDaemon(std::string socketPath, const std::string& stateDir)
    : socketPath_(std::move(socketPath)),
      store_(stateDir),
      bus_(store_, [this](uint64_t id, const Bytes& message) { return Notify(id, message); }),
      nextId_(kFirstClient) {}

CKvSimDaemon::~CKvSimDaemon() {
    clients_.clear();
    // A descriptor is -1 if Start never opened it or Close has already closed it.
    for (int fd : {listenFd_, signalFd_, timerFd_, epollFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Loads the saved devices before it listens, so the first client already finds them on the bus.
bool CKvSimDaemon::Start(std::string* error) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A signalfd receives only blocked signals. Unblocked, SIGTERM would kill the process and
    // leave the socket's path behind.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a peer that has gone then fails with an error instead of ending the daemon.
    signal(SIGPIPE, SIG_IGN);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (signalFd_ < 0 || timerFd_ < 0 || epollFd_ < 0 ||
        !AddWatch(epollFd_, signalFd_, kSignalTag) || !AddWatch(epollFd_, timerFd_, kTimerTag)) {
        *error = "cannot set up the event loop";
        return false;
    }
    if (!bus_.Load(error)) {
        return false;
    }
    listenFd_ = ListenUnix(socketPath_);
    // The listener must not block either: a connection may vanish between the wake-up and accept,
    // which would hold up the whole loop.
    if (listenFd_ < 0 || fcntl(listenFd_, F_SETFL, O_NONBLOCK) < 0 ||
        !AddWatch(epollFd_, listenFd_, kListenTag)) {
        *error = "cannot listen on " + socketPath_;
        return false;
    }
    return true;
}

void CKvSimDaemon::Run() {
    epoll_event events[kMaxEvents];
    while (!stop_) {
        // The order matters: resuming may drop clients, which Reap then frees, and the timer must
        // be set from what is still waiting after both.
        ResumeDue();
        Reap();
        ArmTimer();
        const int n = epoll_wait(epollFd_, events, kMaxEvents, -1);
        // An interrupted wait leaves n at -1, so the loop over events is skipped and the turn
        // starts again.
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == kListenTag) {
                Accept();
            } else if (tag == kSignalTag) {
                stop_ = true;
            } else if (tag == kTimerTag) {
                uint64_t expirations = 0;
                // An expired timer stays readable until it is read, and the loop would spin
                // without sleeping.
                if (read(timerFd_, &expirations, sizeof(expirations)) < 0) {
                    // Nothing to clear: the timer was set again meanwhile.
                }
            } else {
                Serve(tag, events[i].events);
            }
        }
    }
    Close();
}

// One connection per wake-up: the listening socket stays readable while more wait.
void CKvSimDaemon::Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    // Numbers are not reused, so a leftover event or subscription cannot reach a later client.
    const uint64_t id = nextId_++;
    BlkClientTag& c = clients_[id];
    c.link = std::make_unique<CKvSimConnection>(fd);
    c.interest = EPOLLIN;
    if (!AddWatch(epollFd_, fd, id)) {
        Drop(id);
    }
}

// Writes waiting output first, then reads and handles messages, and last brings the epoll interest
// up to date.
void CKvSimDaemon::Serve(uint64_t id, uint32_t events) {
    const auto it = clients_.find(id);
    // An earlier event of the same batch may have dropped this client.
    if (it == clients_.end() || it->second.dropped) {
        return;
    }
    BlkClientTag& c = it->second;
    if ((events & EPOLLOUT) != 0 && !c.link->Flush()) {
        Drop(id);
        return;
    }
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        const bool open = c.link->Receive();
        // Messages that arrived before the peer closed are still carried out, so this comes before
        // the drop.
        Process(id, c);
        if (!open) {
            Drop(id);  // a request still waiting goes with its connection
            return;
        }
    }
    Watch(id, c);
}

void CKvSimDaemon::Process(uint64_t id, BlkClientTag& c) {
    Bytes message;
    // A parked client's further messages stay in its connection, which keeps its requests in
    // order; Resume calls this again once the reply is out.
    while (!c.parked && !c.closing && !c.dropped && c.link->Next(&message)) {
        Handle(id, c, message);
    }
    if (c.link->Broken()) {
        Drop(id);
    }
}

void CKvSimDaemon::Handle(uint64_t id, BlkClientTag& c, const Bytes& message) {
    switch (c.role) {
        case EnRole::kHello:
            Hello(id, c, message);
            break;
        case EnRole::kEvents:
            break;  // an event stream has nothing to ask
        case EnRole::kHandle:
            if (!message.empty() && message[0] == kCloseHandle) {
                c.device->CloseHandle(id);
                // Watch ends the connection when the reply below has been written.
                c.closing = true;
                Reply(id, c, MakeReply(LIBUSB_SUCCESS));
            } else {
                Settle(id, c, c.device->Request(id, c.session, message));
            }
            break;
        case EnRole::kControl:
            Control(id, c, message);
            break;
    }
}

// The first message fixes the connection's role. An unknown type is dropped without an answer, and
// a control hello gets none either.
void CKvSimDaemon::Hello(uint64_t id, BlkClientTag& c, const Bytes& message) {
    CKvSimReader r(message);
    const uint8_t type = r.U8();
    if (type == kHelloEvents) {
        c.role = EnRole::kEvents;
        Reply(id, c, bus_.Subscribe(id));
    } else if (type == kHelloHandle) {
        c.role = EnRole::kHandle;
        c.session = r.U64();
        c.device = bus_.FindSession(c.session);
        // A handle for a session that is not on the bus still gets its error reply before the
        // connection ends.
        c.closing = c.device == nullptr;
        Reply(id, c, MakeReply(c.device != nullptr ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE));
    } else if (type == kHelloControl) {
        c.role = EnRole::kControl;
    } else {
        Drop(id);
    }
}

void CKvSimDaemon::Control(uint64_t id, BlkClientTag& c, const Bytes& message) {
    CKvSimReader r(message);
    const bool isControl = r.U8() == kControl;
    const std::string line = r.Text();
    std::string reply = "not a control command";
    bool shutdown = false;
    // The line runs only if it was read whole and is marked as a control command; otherwise the
    // preset reply goes out as a failure.
    const bool ok = isControl && r.Ok() && RunControl(bus_, line, &reply, &shutdown);
    Reply(id, c, MakeReply(ok ? 0 : 1, Bytes(reply.begin(), reply.end())));
    stop_ = stop_ || shutdown;
    ResumeAll();  // a device may have left the bus: its waits end now
}

void CKvSimDaemon::Settle(uint64_t id, BlkClientTag& c, BlkSimOutcomeTag outcome) {
    if (outcome.reply) {
        Reply(id, c, *outcome.reply);
        return;
    }
    c.parked = true;
    // Kept so that Resume and Drop can rebuild the exact key of the entry in due_.
    c.until = outcome.until;
    due_.insert({c.until, id});
}

void CKvSimDaemon::Resume(uint64_t id, BlkClientTag& c) {
    // The old entry goes first, because Settle may park the client again under a later time.
    due_.erase({c.until, id});
    c.parked = false;
    Settle(id, c, c.device->Resume(id));
    Process(id, c);
    Watch(id, c);
}

// A resumed request gets a later time if it waits again, so this ends.
void CKvSimDaemon::ResumeDue() {
    const Clock::time_point now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
        const uint64_t id = due_.begin()->second;
        // The client is there: Drop takes its entry out of due_ before Reap can erase it.
        Resume(id, clients_.at(id));
    }
}

void CKvSimDaemon::ResumeAll() {
    // The ids are copied because Resume changes due_. A request whose device is still there and
    // whose time has not come is parked again until the same time.
    std::vector<uint64_t> waiting;
    for (const auto& entry : due_) {
        waiting.push_back(entry.second);
    }
    for (uint64_t id : waiting) {
        BlkClientTag& c = clients_.at(id);
        if (c.parked) {
            Resume(id, c);
        }
    }
}

// Sends a bus event to one stream. False tells the bus that the subscriber is gone or has just
// been dropped.
bool CKvSimDaemon::Notify(uint64_t id, const Bytes& message) {
    const auto it = clients_.find(id);
    if (it == clients_.end() || it->second.dropped) {
        return false;
    }
    BlkClientTag& c = it->second;
    if (!c.link->Send(message) || c.link->Queued() > kMaxEventBacklog) {
        Drop(id);
        return false;
    }
    Watch(id, c);
    return true;
}

// Does not ask for writability when output is left over; callers reach Watch afterwards, through
// Serve or Resume.
void CKvSimDaemon::Reply(uint64_t id, BlkClientTag& c, const Bytes& message) {
    if (!c.link->Send(message)) {
        Drop(id);
    }
}

// Ends the connection at the loop's next turn, so that no client goes away under a caller.
void CKvSimDaemon::Drop(uint64_t id) {
    BlkClientTag& c = clients_.at(id);
    if (c.dropped) {
        return;
    }
    c.dropped = true;
    // An entry left in due_ would make ResumeDue look up a client that Reap has erased.
    if (c.parked) {
        due_.erase({c.until, id});
        c.parked = false;
    }
    dropped_.insert(id);
}

// Asks for writability only while output waits; a closing connection ends once it is written.
void CKvSimDaemon::Watch(uint64_t id, BlkClientTag& c) {
    if (c.dropped) {
        return;
    }
    if (c.closing && c.link->Queued() == 0) {
        Drop(id);
        return;
    }
    const uint32_t want = c.link->Queued() > 0 ? EPOLLIN | EPOLLOUT : EPOLLIN;
    if (want != c.interest) {
        epoll_event e{};
        e.events = want;
        e.data.u64 = id;
        if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.link->Fd(), &e) != 0) {
            Drop(id);
            return;
        }
        c.interest = want;
    }
}

// The timer is set only when the earliest waiting request changes.
void CKvSimDaemon::ArmTimer() {
    const Clock::time_point next = due_.empty() ? Clock::time_point::max() : due_.begin()->first;
    if (next == armed_) {
        return;
    }
    armed_ = next;
    itimerspec spec{};
    if (next != Clock::time_point::max()) {
        // A zero time would disarm the timer, so a moment already past is set as one nanosecond.
        const auto left =
            std::max<Clock::duration>(next - Clock::now(), std::chrono::nanoseconds(1));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // 1,500,000,000 ns becomes 1 second and 500,000,000 ns.
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // With nothing waiting the spec is still all zero, which switches the timer off.
    timerfd_settime(timerFd_, 0, &spec, nullptr);
}

// Closing a descriptor also takes it out of the epoll set (the daemon never duplicates one).
void CKvSimDaemon::Reap() {
    for (uint64_t id : dropped_) {
        const auto it = clients_.find(id);
        BlkClientTag& c = it->second;
        if (c.role == EnRole::kHandle && c.device != nullptr) {
            // After an explicit close message this is the second call, which finds no request or
            // claim left and changes nothing.
            c.device->CloseHandle(id);
        }
        if (c.role == EnRole::kEvents) {
            bus_.Unsubscribe(id);
        }
        clients_.erase(it);
    }
    dropped_.clear();
}

void CKvSimDaemon::Close() {
    close(listenFd_);
    listenFd_ = -1;
    unlink(socketPath_.c_str());
    for (auto& entry : clients_) {
        // One last attempt to get replies out, such as the answer to the shutdown command.
        entry.second.link->Flush();
    }
    clients_.clear();
}

}  // namespace KvSim

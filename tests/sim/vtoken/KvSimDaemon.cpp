#include "KvSimDaemon.h"

#include <libusb.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "KvSimControl.h"

namespace KvSim {

namespace {
// Every client says what it wants at once.
constexpr int kHelloTimeoutMs = 5000;
}  // namespace

CKvSimDaemon::CKvSimDaemon(std::string socketPath, const std::string& stateDir)
    : socketPath_(std::move(socketPath)), store_(stateDir), bus_(store_) {}

CKvSimDaemon::~CKvSimDaemon() {
    for (int fd : {listenFd_, signalFd_, stopFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool CKvSimDaemon::Start(std::string* error) {
    // Threads inherit the mask, so the signals reach only the signal descriptor.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (signalFd_ < 0 || stopFd_ < 0) {
        *error = "cannot set up signal handling";
        return false;
    }
    if (!bus_.Load(error)) {
        return false;
    }
    listenFd_ = ListenUnix(socketPath_);
    if (listenFd_ < 0) {
        *error = "cannot listen on " + socketPath_;
        return false;
    }
    return true;
}

void CKvSimDaemon::Run() {
    for (;;) {
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0 || fds[2].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mu_);
                const uint64_t id = ++nextId_;
                connections_[id] = {fd, std::thread(&CKvSimDaemon::Serve, this, id, fd), false};
            }
        }
        Reap(false);
    }
    close(listenFd_);
    listenFd_ = -1;
    unlink(socketPath_.c_str());
    Reap(true);
}

// Joins finished connection threads, or with all every thread after ending its connection.
void CKvSimDaemon::Reap(bool all) {
    std::map<uint64_t, BlkConnectionTag> finished;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || it->second.done) {
                shutdown(it->second.fd, SHUT_RDWR);
                finished.insert(connections_.extract(it++));
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : finished) {
        entry.second.thread.join();
        close(entry.second.fd);
    }
}

void CKvSimDaemon::RequestStop() {
    const uint64_t one = 1;
    if (write(stopFd_, &one, sizeof(one)) < 0) {
        // Only a full counter fails, and then a stop is pending already.
    }
}

void CKvSimDaemon::Serve(uint64_t id, int fd) {
    Bytes hello;
    if (ReceiveMessage(fd, &hello, kHelloTimeoutMs) == EnRecv::kOk) {
        CKvSimReader r(hello);
        const uint8_t type = r.U8();
        if (type == kHelloEvents) {
            ServeEvents(fd);
        } else if (type == kHelloHandle) {
            ServeHandle(id, fd, r.U64());
        } else if (type == kHelloControl) {
            ServeControl(fd);
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    connections_[id].done = true;
}

void CKvSimDaemon::ServeEvents(int fd) {
    bus_.Subscribe(fd);
    Bytes ignored;
    while (ReceiveMessage(fd, &ignored, -1) == EnRecv::kOk) {
    }
    bus_.Unsubscribe(fd);
}

void CKvSimDaemon::ServeHandle(uint64_t id, int fd, uint64_t session) {
    const std::shared_ptr<CKvSimDevice> device = bus_.FindSession(session);
    if (!SendMessage(fd, MakeReply(device != nullptr ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE)) ||
        device == nullptr) {
        return;
    }
    Bytes request;
    while (ReceiveMessage(fd, &request, -1) == EnRecv::kOk) {
        if (!request.empty() && request[0] == kCloseHandle) {
            device->CloseHandle(id);
            SendMessage(fd, MakeReply(LIBUSB_SUCCESS));
            return;
        }
        if (!SendMessage(fd, device->Request(id, session, request))) {
            break;
        }
    }
    device->CloseHandle(id);
}

void CKvSimDaemon::ServeControl(int fd) {
    Bytes request;
    while (ReceiveMessage(fd, &request, -1) == EnRecv::kOk) {
        CKvSimReader r(request);
        const bool isControl = r.U8() == kControl;
        const std::string line = r.Text();
        std::string reply = "not a control command";
        bool shutdown = false;
        const bool ok = isControl && r.Ok() && RunControl(bus_, line, &reply, &shutdown);
        const Bytes text(reply.begin(), reply.end());
        if (!SendMessage(fd, MakeReply(ok ? 0 : 1, text))) {
            return;
        }
        if (shutdown) {
            RequestStop();
        }
    }
}

}  // namespace KvSim

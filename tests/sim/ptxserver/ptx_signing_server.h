// A signing server on 127.0.0.1 (the port asked for, or one of its own, HTTP/1.0 over TCP, or over
// TLS with a certificate and key given as PEM files): it answers "PTXInit", "PTXGenKeyPair",
// "PTXSignature" and "PTXDecrypt" as the collaborative API expects, computing its shares with
// the module's server steps and keeping d2 and d2_inv by container ID in memory while it runs,
// or, for the tests, misbehaves as told. One connection at a time; the server stops with the
// object.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ptx_test {

enum class ServerMode {
    kHonest,
    kWrongShare,     // d2_inv where d2 belongs and the other way round
    kZeroShare,      // every returned value all zero bytes
    kShortValue,     // every returned value one byte short
    kNoResult,       // {"status":200} alone
    kResultNotJson,  // "result" is a text that is not JSON
    kOversized,      // a result padded beyond every reply capacity
    kErrorStatus,    // HTTP 500
    kForgetKeys,     // answers as if no key had been made (HTTP 404)
};

class CPtxSigningServer {
public:
    // Port 0: a free port, which Url() names.
    explicit CPtxSigningServer(uint16_t port = 0);
    CPtxSigningServer(const std::string& certificateFile, const std::string& keyFile,
                      uint16_t port = 0);
    ~CPtxSigningServer();
    CPtxSigningServer(const CPtxSigningServer&) = delete;
    CPtxSigningServer& operator=(const CPtxSigningServer&) = delete;

    bool Ready() const { return port_ > 0; }
    std::string Url(const std::string& path = "/ptx/") const;
    void SetMode(ServerMode mode) { mode_ = mode; }
    // The path and body of the last request, and how many requests came.
    std::string LastPath() const;
    std::string LastBody() const;
    int Requests() const { return requests_; }

private:
    struct Key {
        std::vector<unsigned char> d2, d2Inv;
    };
    void Start(uint16_t port);
    void Serve();
    void ServeOne(int fd, SSL* ssl);
    // The reply's status and body for one request.
    int Answer(const std::string& action, const std::string& body, std::string* reply);

    SSL_CTX* tls_ = nullptr;
    std::atomic<ServerMode> mode_{ServerMode::kHonest};
    std::atomic<int> requests_{0};
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex lock_;
    std::string lastPath_;
    std::string lastBody_;
    std::map<std::string, Key> keys_;
    std::thread thread_;
};

}  // namespace ptx_test

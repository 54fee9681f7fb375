#include "ptx_signing_server.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>

#include "ptx/party/gen_key_share.h"
#include "ptx/party/sm2_decrypt.h"
#include "ptx/party/sm2_sign.h"

namespace ptx_test {
namespace {

using Bytes = std::vector<unsigned char>;

std::string Base64(const Bytes& data) {
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<size_t>(n));
    return text;
}

Bytes Unbase64(const char* text) {
    const size_t length = strlen(text);
    Bytes out(3 * (length / 4) + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text),
                                  static_cast<int>(length));
    if (n < 0) {
        return {};
    }
    size_t size = static_cast<size_t>(n);
    for (size_t i = length; i > 0 && text[i - 1] == '='; --i) {
        --size;
    }
    out.resize(size);
    return out;
}

// No request of the protocol comes near this.
constexpr size_t kRequestMax = 64 * 1024;

std::string Member(const cJSON* json, const char* name) {
    const cJSON* item = cJSON_GetObjectItem(json, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

// A base64 member of the size the server steps read (a point 65 bytes, a digest 32), or empty.
Bytes Value(const cJSON* json, const char* name, size_t size) {
    Bytes value = Unbase64(Member(json, name).c_str());
    return value.size() == size ? value : Bytes();
}

}  // namespace

CPtxSigningServer::CPtxSigningServer(uint16_t port) {
    Start(port);
}

CPtxSigningServer::CPtxSigningServer(const std::string& certificateFile, const std::string& keyFile,
                                     uint16_t port) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ != nullptr && SSL_CTX_use_certificate_chain_file(tls_, certificateFile.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(tls_, keyFile.c_str(), SSL_FILETYPE_PEM) == 1) {
        Start(port);
    }
}

void CPtxSigningServer::Start(uint16_t port) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    const int reuse = 1;
    if (listen_ < 0 || pipe(wake_) != 0 ||
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_, 8) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

CPtxSigningServer::~CPtxSigningServer() {
    if (thread_.joinable()) {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listen_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    SSL_CTX_free(tls_);
}

std::string CPtxSigningServer::Url(const std::string& path) const {
    return std::string(tls_ != nullptr ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string CPtxSigningServer::LastPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastPath_;
}

std::string CPtxSigningServer::LastBody() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastBody_;
}

void CPtxSigningServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        SSL* ssl = tls_ != nullptr ? SSL_new(tls_) : nullptr;
        if (tls_ == nullptr ||
            (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1)) {
            // A request that cannot be served ends its connection, never the server.
            try {
                ServeOne(fd, ssl);
            } catch (const std::exception&) {
            }
        }
        SSL_free(ssl);
        close(fd);
    }
}

void CPtxSigningServer::ServeOne(int fd, SSL* ssl) {
    std::string request;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t bodyLength = 0;
    while (headEnd == std::string::npos || request.size() < headEnd + 4 + bodyLength) {
        pollfd pfd = {fd, POLLIN, 0};
        if ((ssl == nullptr || SSL_pending(ssl) == 0) && poll(&pfd, 1, 5000) <= 0) {
            return;
        }
        const ssize_t n =
            ssl != nullptr ? SSL_read(ssl, buffer, sizeof buffer) : read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos &&
            (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = request.find("Content-Length: ");
            bodyLength = at < headEnd ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0;
        }
        if (request.size() > kRequestMax || bodyLength > kRequestMax) {
            return;
        }
    }
    const size_t pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    const std::string body = request.substr(headEnd + 4, bodyLength);
    {
        std::lock_guard<std::mutex> guard(lock_);
        lastPath_ = path;
        lastBody_ = body;
    }
    ++requests_;
    std::string reply;
    const int status = Answer(path.substr(path.rfind('/') + 1), body, &reply);
    const std::string message =
        "HTTP/1.0 " + std::to_string(status) +
        " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
        "\r\n\r\n" + reply;
    if (ssl != nullptr) {
        SSL_write(ssl, message.data(), static_cast<int>(message.size()));
        SSL_shutdown(ssl);
    } else {
        (void)!write(fd, message.data(), message.size());
    }
}

int CPtxSigningServer::Answer(const std::string& action, const std::string& body,
                              std::string* reply) {
    const ServerMode mode = mode_;
    if (mode == ServerMode::kErrorStatus) {
        *reply = "{\"status\":500}";
        return 500;
    }
    if (action == "PTXInit") {
        *reply = "{\"status\":200}";
        return 200;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(body.c_str()), cJSON_Delete);
    const std::string id = Member(json.get(), "containerID");
    std::vector<std::pair<const char*, Bytes>> values;
    bool wrong = mode == ServerMode::kWrongShare;
    if (action == "PTXGenKeyPair") {
        Key key{Bytes(32), Bytes(32)};
        Bytes p(65), credential(65);
        const Bytes p1 = Value(json.get(), "p1", 65);
        if (p1.empty() ||
            PTX_Server_CreateKeyShare(p1.data(), key.d2.data(), key.d2Inv.data(), p.data()) != 0 ||
            PTX_Server_CreateKeyShareCredential((wrong ? key.d2 : key.d2Inv).data(),
                                                credential.data()) != 0) {
            return 400;
        }
        std::lock_guard<std::mutex> guard(lock_);
        keys_[id] = key;
        values = {{"pubKey", p}, {"credential", credential}};
    } else {
        Key key;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (mode == ServerMode::kForgetKeys || keys_.count(id) == 0) {
                return 404;
            }
            key = keys_[id];
        }
        if (action == "PTXSignature") {
            Bytes r(32), s2(32), s3(32);
            const Bytes digest = Value(json.get(), "digest", 32);
            const Bytes q1 = Value(json.get(), "q1", 65);
            if (digest.empty() || q1.empty() ||
                PTX_Server_CreateSigShare(digest.data(), q1.data(),
                                          (wrong ? key.d2Inv : key.d2).data(), r.data(), s2.data(),
                                          s3.data()) != 0) {
                return 400;
            }
            values = {{"r", r}, {"s2", s2}, {"s3", s3}};
        } else if (action == "PTXDecrypt") {
            Bytes t2(65);
            const Bytes t1 = Value(json.get(), "t1", 65);
            if (t1.empty() || PTX_Server_CreatePlaintextShare(
                                  t1.data(), (wrong ? key.d2 : key.d2Inv).data(), t2.data()) != 0) {
                return 400;
            }
            values = {{"t2", t2}};
        } else {
            return 404;
        }
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> result(cJSON_CreateObject(), cJSON_Delete);
    for (auto& [name, value] : values) {
        if (mode == ServerMode::kZeroShare) {
            value.assign(value.size(), 0);
        } else if (mode == ServerMode::kShortValue) {
            value.pop_back();
        }
        cJSON_AddStringToObject(result.get(), name, Base64(value).c_str());
    }
    if (mode == ServerMode::kOversized) {
        cJSON_AddStringToObject(result.get(), "padding", std::string(1100, 'p').c_str());
    }
    char* resultText = cJSON_PrintUnformatted(result.get());
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> outer(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddNumberToObject(outer.get(), "status", 200);
    if (mode == ServerMode::kResultNotJson) {
        cJSON_AddStringToObject(outer.get(), "result", "r=1");
    } else if (mode != ServerMode::kNoResult) {
        cJSON_AddStringToObject(outer.get(), "result", resultText);
    }
    cJSON_free(resultText);
    char* text = cJSON_PrintUnformatted(outer.get());
    *reply = text;
    cJSON_free(text);
    return 200;
}

}  // namespace ptx_test

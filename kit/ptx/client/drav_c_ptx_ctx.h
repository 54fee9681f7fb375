// The client context of the collaborative API: the client device's number and, when the context
// was made with a URL, the signing server's address split for the posts.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t DRAV_PTX_DEVICE_NUMBER_MAX = 127;  // characters, in a 128-byte working buffer
constexpr size_t DRAV_PTX_URL_MAX = 129;            // characters, in a 130-byte field

struct DRAV_PTX_CTX {
    std::string deviceNumber;  // never empty in a context handed out
    std::string url;           // empty when the context was made without a server
    std::string host;
    std::string path;
    int port = 0;
    bool tls = false;

    bool HasServer() const { return !host.empty(); }
};

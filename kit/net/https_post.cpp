/*
 * Sends one POST and copies the body of an accepted reply into the caller's buffer. The three
 * public posts differ only in the Kind they pass to l_post, which fills in the request, runs the
 * exchange into a CHttpReply and extracts the body; l_failed turns a failed exchange into a result
 * code. The time limits are the state shared between posts: a mutex guards them, and each post
 * takes its own copy when it starts.
 */
#include "net/https_post.h"

#include <openssl/err.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "log/drav_logger.h"

// Each line here ends in CR LF because http_pack writes Content-Length straight after the block.
const char* HttpsPostHeaders =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
    "Cache-Control: no-cache\r\n"
    "Accept: */*\r\n"
    "Content-type: application/json\r\n";
const char* HttpsPostHeadersForTimeStamp =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
    "Cache-Control: no-cache\r\n"
    "Accept: */*\r\n"
    "Content-Type:application/timestamp-query\r\n";

namespace {

static const char* const kLogFile = "https_post";
constexpr long kTimeStampNotSent = 55;
constexpr size_t kTimeStampMinimum = 10;

std::mutex g_timeoutsLock;
DravNetTimeouts g_timeouts = DRAV_NET_DEFAULT_TIMEOUTS;

DravNetTimeouts l_timeouts() {
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    return g_timeouts;
}

// The TLS post's error report on standard error: OpenSSL's error queue, or the system's error.
void l_reportTlsError() {
    // errno is consulted only when OpenSSL has queued nothing; printing the queue also empties it.
    if (ERR_peek_error() == 0) {
        fprintf(stderr, "errno=%d ", errno);
        perror("error");
    } else {
        ERR_print_errors_fp(stderr);
    }
}

enum class Kind { kJson, kTlsJson, kTimeStamp };

// The result of a post whose exchange failed, the failure reported on standard error.
long l_failed(const DravHttpOutcome& outcome, bool tls, bool timeStamp) {
    // A refused request was never sent, so it returns before anything is printed.
    if (outcome.failed == DravHttpStep::kRequest) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (tls) {
        l_reportTlsError();
    } else if (outcome.failed == DravHttpStep::kConnect) {
        fprintf(stderr, "Error connecting to server\n");
    }
    if (outcome.failed == DravHttpStep::kSend && timeStamp) {
        return kTimeStampNotSent;
    }
    // Only a plain post passes on the read's own result; a timeout, or any failed read over TLS,
    // becomes DRAV_E_HTTP.
    if (outcome.failed == DravHttpStep::kReceive && !tls && !outcome.timedOut) {
        return outcome.readResult;
    }
    return DRAV_E_HTTP;
}

// One post, and the reply's body when it is a 2xx reply shorter than the capacity. The result
// as https_post.h gives it.
long l_post(Kind kind, const char* host, int port, const char* path, const void* body,
            uint32_t bodyLength, void* reply, uint32_t* replyLength) {
    // This must come before the limit is computed below: a capacity of 0 minus 1 would wrap to a
    // huge limit.
    if (replyLength == nullptr || reply == nullptr || *replyLength < 1) {
        return -1;
    }
    if (body == nullptr && bodyLength > 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const bool tls = kind == Kind::kTlsJson;
    const bool timeStamp = kind == Kind::kTimeStamp;
    DravHttpRequest request;
    request.host = host;
    request.port = port;
    request.tls = tls;
    request.method = DravHttpMethod::kPost;
    request.path = path;
    request.hostWithPort = true;
    request.headers = timeStamp ? HttpsPostHeadersForTimeStamp : HttpsPostHeaders;
    request.body = body;
    request.bodyLength = bodyLength;
    // One byte is held back for the NUL, so a capacity of 100 takes a body of at most 99 bytes.
    // The line limit 0 leaves head lines bounded by the head's limit alone.
    CHttpReply answer({*replyLength - 1u, 0});
    // Errors left in this thread's queue by earlier OpenSSL calls would otherwise be reported as
    // this post's.
    ERR_clear_error();
    const DravHttpOutcome outcome = drav_c_http_exchange(request, l_timeouts(), &answer);
    if (outcome.failed != DravHttpStep::kDone) {
        return l_failed(outcome, tls, timeStamp);
    }
    if (timeStamp) {
        const std::string& bytes = answer.Bytes();
        // The minimum counts the whole reply, head included, and the size test comes first so that
        // bytes[0] exists.
        if (bytes.size() < kTimeStampMinimum || bytes[0] == '\0') {
            return DRAV_E_HTTP;
        }
        DRAV_DEBUG(("http_post_timestamp rev_len = " + std::to_string(bytes.size())).c_str(), 0);
    }
    std::string text;
    // A JSON reply may have an empty body, which gives length 0 and a lone NUL; a time-stamp reply
    // may not.
    if (!answer.Body(&text, timeStamp ? DravHttpBody::kBinary : DravHttpBody::kText) ||
        (timeStamp && text.empty())) {
        if (tls) {
            l_reportTlsError();
        }
        return DRAV_E_HTTP;
    }
    // Nothing can fail from here on, so the caller's buffer and length stay untouched by every
    // error above. The limit given to the reply guarantees room for the NUL.
    std::memcpy(reply, text.data(), text.size());
    static_cast<char*>(reply)[text.size()] = '\0';
    *replyLength = static_cast<uint32_t>(text.size());
    return DRAV_OK;
}

}  // namespace

// Posts already running keep the copy they took.
void drav_c_net_setTimeouts(const DravNetTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(g_timeoutsLock);
    g_timeouts = timeouts;
}

long http_post(const char* host, int port, const char* path, const char* body, uint32_t bodyLength,
               char* reply, uint32_t* replyLength) {
    return drav_c_barrier<long>(-1, [&] {
        return l_post(Kind::kJson, host, port, path, body, bodyLength, reply, replyLength);
    });
}

long https_post(const char* host, int port, const char* path, const char* body, uint32_t bodyLength,
                char* reply, uint32_t* replyLength) {
    return drav_c_barrier<long>(-1, [&] {
        return l_post(Kind::kTlsJson, host, port, path, body, bodyLength, reply, replyLength);
    });
}

long http_post_timestamp(const char* host, int port, const char* path, const unsigned char* body,
                         uint32_t bodyLength, unsigned char* reply, uint32_t* replyLength) {
    return drav_c_barrier<long>(-1, [&] {
        return l_post(Kind::kTimeStamp, host, port, path, body, bodyLength, reply, replyLength);
    });
}

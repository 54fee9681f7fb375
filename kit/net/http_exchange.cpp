/*
 * Packs a request and takes it through connecting, sending and receiving on a connection that
 * lives for this call, stopping at the first step that fails.
 */
#include "net/http_exchange.h"

#include <string>

#include "net/http_connection.h"

DravHttpOutcome drav_c_http_exchange(const DravHttpRequest& request,
                                     const DravNetTimeouts& timeouts, CHttpReply* reply) {
    std::string text;
    if (!http_pack(request, &text)) {
        return {DravHttpStep::kRequest};
    }
    CHttpConnection connection(request.host, request.port, request.tls, timeouts);
    if (!connection.Connect()) {
        return {DravHttpStep::kConnect, 0, connection.TimedOut()};
    }
    if (!connection.Send(text)) {
        return {DravHttpStep::kSend, 0, connection.TimedOut()};
    }
    // Zero also covers a peer that closed early, so the caller still has to ask the reply.
    const int read = connection.Receive(reply);
    if (read < 0) {
        return {DravHttpStep::kReceive, read, connection.TimedOut()};
    }
    return {};
}

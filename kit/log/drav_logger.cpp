#include "log/drav_logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

std::atomic<DRAV_LOG_CALLBACK> gLogCb{nullptr};

namespace {

std::mutex g_delivery;
// True on a thread while it runs the callback: that thread already holds g_delivery.
thread_local bool t_inCallback = false;

std::string l_record(const char* message, long result, const char* file, int line) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The head is bounded as the records have always been: 259 characters at most.
    char head[260];
    snprintf(head, sizeof(head), "file:'%s',line:%d,time:'%04d-%02d-%02d %02d:%02d:%02d'",
             file != nullptr ? file : "", line, local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string text = "{";
    text += head;
    if (message != nullptr) {
        text += ",msg:'";
        text += message;
        text += "'";
    }
    char res[32];
    snprintf(res, sizeof(res), ",res:%ld", result);
    text += res;
    text += "}";
    return text;
}

}  // namespace

bool drav_logger_debugLevel() noexcept {
    const char* level = std::getenv("DRAV_LOG_DEBUG");
    return level != nullptr && level[0] != '\0' && std::strcmp(level, "0") != 0;
}

void setLogCallback(DRAV_LOG_CALLBACK callback) {
    if (t_inCallback) {
        gLogCb.store(callback);
        return;
    }
    std::lock_guard<std::mutex> lock(g_delivery);
    gLogCb.store(callback);
}

void drav_logger_debug(const char* message, long result, const char* file, int line) noexcept {
    if (t_inCallback || gLogCb.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    std::string text;
    try {
        text = l_record(message, result, file, line);
    } catch (...) {
        return;  // a record that cannot be built is not worth failing the operation
    }
    std::lock_guard<std::mutex> lock(g_delivery);
    const DRAV_LOG_CALLBACK callback = gLogCb.load();
    if (callback == nullptr) {
        return;
    }
    t_inCallback = true;
    callback(text.c_str());
    t_inCallback = false;
}

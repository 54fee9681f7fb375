/*
 * Keeps the challenge password of the process: one function checks and replaces it, the other
 * copies it out, and a shared mutex keeps readers from seeing a half-written value.
 */
#include <cstring>
#include <mutex>

#include "platform/base/KvMem.h"
#include "base/p10/KvP10Parts.h"

#ifndef KV_P10_CHALLENGE_PASSWORD
#define KV_P10_CHALLENGE_PASSWORD "000000"
#endif

namespace {

std::mutex g_lock;
char g_password[KV_P10_PASSWORD_MAX + 1] = KV_P10_CHALLENGE_PASSWORD;
static_assert(sizeof KV_P10_CHALLENGE_PASSWORD <= KV_P10_PASSWORD_MAX + 1,
              "the challenge password has at most 64 characters");

bool Printable(char c) {
    // strchr also finds the NUL that ends its list, so '\0' would pass; the setter never asks, as
    // strnlen stops before it.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr(" '()+,-./:=?", c) != nullptr;
}

}  // namespace

uint32_t KvP10SetChallengePassword(const char* text) {
    if (text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const size_t n = strnlen(text, KV_P10_PASSWORD_MAX + 1);
    if (n == 0 || n > KV_P10_PASSWORD_MAX) {
        return KV_ERR_INVALID_PARAM;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!Printable(text[i])) {
            return KV_ERR_INVALID_PARAM;
        }
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // Zeroing all 65 bytes first also ends the new text, since at most 64 are copied without a
    // NUL.
    KvMemSafeClear(g_password, sizeof g_password);
    std::memcpy(g_password, text, n);
    return KV_OK;
}

void KvP10ChallengePassword(char* out) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::memcpy(out, g_password, sizeof g_password);
}

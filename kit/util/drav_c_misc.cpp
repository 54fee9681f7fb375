/*
 * Joins two buffers, starts detached threads, sleeps, and names RSA signature algorithms; the
 * helpers share no state and do not call each other.
 */
#include "util/drav_c_misc.h"

#include <pthread.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cstring>

#include "base/drav_c_field.h"

int drav_c_utils_mergeBuffer(const unsigned char* a, uint32_t aLength, const unsigned char* b,
                             uint32_t bLength, unsigned char** result, uint32_t* resultLength) {
    // A null input is accepted only with length 0. The last test keeps the sum within 32 bits
    // without computing it: 0xFFFFFFFF and 1 are refused because 0xFFFFFFFF > 0xFFFFFFFE.
    if (result == nullptr || resultLength == nullptr || (a == nullptr && aLength > 0) ||
        (b == nullptr && bLength > 0) || aLength > UINT32_MAX - bLength) {
        return -1;
    }
    const size_t total = static_cast<size_t>(aLength) + bLength;
    // Two empty inputs still give a buffer of one byte, so success always hands out a pointer to
    // release.
    unsigned char* out = static_cast<unsigned char*>(OPENSSL_zalloc(total > 0 ? total : 1));
    if (out == nullptr) {
        return -1;
    }
    if (aLength > 0) {
        std::memcpy(out, a, aLength);
    }
    if (bLength > 0) {
        std::memcpy(out + aLength, b, bLength);
    }
    *result = out;
    *resultLength = static_cast<uint32_t>(total);
    return 0;
}

int _beginthread(void* (*start)(void*), uint32_t stackSize, void* argument) {
    if (start == nullptr) {
        return -1;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    pthread_t thread;
    // A stack size the system refuses, such as one below its minimum, fails the start instead of
    // falling back to the default.
    const bool configured = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                            (stackSize == 0 || pthread_attr_setstacksize(&attr, stackSize) == 0);
    const bool started = configured && pthread_create(&thread, &attr, start, argument) == 0;
    // The attributes are needed only while the thread is created; destroying them does not affect
    // a running thread.
    pthread_attr_destroy(&attr);
    return started ? 0 : -1;
}

void drav_c_sleep(uint32_t seconds) {
    sleep(seconds);
}

int drav_getVeltoAlgName(int16_t code, char* name) {
    // The longest of the texts: 20 characters and the NUL fill DRAV_VELTO_ALG_NAME_SIZE exactly,
    // so a longer name needs a larger constant.
    const char* text = "unknown signAlgoName";
    switch (code) {
        case 3:
            text = "SHA1withRSA";
            break;
        case 4:
            text = "SHA256withRSA";
            break;
        case 5:
            text = "SHA384withRSA";
            break;
        case 6:
            text = "SHA512withRSA";
            break;
        default:
            break;
    }
    if (name != nullptr) {
        drav_c_copyField(name, DRAV_VELTO_ALG_NAME_SIZE, text);
    }
    return 0;
}

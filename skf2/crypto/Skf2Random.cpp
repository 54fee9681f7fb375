/*
 * Fills buffers from getrandom until the full length is reached; the non-zero variant starts from
 * such a fill and redraws single bytes.
 */
#include "skf2/crypto/Skf2Random.h"

#include <sys/random.h>

#include <cerrno>

#include "skf2/base/Skf2Wipe.h"

bool Skf2RandomBytes(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0) {
            // A signal interrupted the call, so the same range is asked for again.
            if (errno == EINTR) {
                continue;
            }
            Skf2Wipe(out, n);
            return false;
        }
        // getrandom may return fewer bytes than requested.
        done += static_cast<size_t>(got);
    }
    return true;
}

bool Skf2RandomNonZero(uint8_t* out, size_t n) {
    if (!Skf2RandomBytes(out, n)) {
        return false;
    }
    // Each zero is drawn again; about one byte in 256 needs it.
    for (size_t i = 0; i < n; ++i) {
        while (out[i] == 0) {
            if (!Skf2RandomBytes(out + i, 1)) {
                Skf2Wipe(out, n);
                return false;
            }
        }
    }
    return true;
}

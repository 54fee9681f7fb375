#include "pki/chain/drav_c_anchor.h"

#include <mutex>

#include "pki/chain/drav_c_signed_der.h"

namespace {

// The certificates are shared between threads, and setting a certificate's extra data may
// grow the list that a reader walks: every access is under this lock.
std::mutex g_lock;

// The slot of the certificate's extra data that marks a verified self-signature; -1 when
// OpenSSL could not give one (then nothing is remembered).
int l_slot() {
    static const int slot = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

// What the slot holds once the signature verified: any address but null.
char g_verified;

bool l_remembered(X509* anchor, int slot) {
    const std::lock_guard<std::mutex> guard(g_lock);
    return X509_get_ex_data(anchor, slot) == &g_verified;
}

void l_remember(X509* anchor, int slot) {
    const std::lock_guard<std::mutex> guard(g_lock);
    X509_set_ex_data(anchor, slot, &g_verified);
}

}  // namespace

bool drav_c_anchorSignatureValid(X509* anchor) {
    const int slot = l_slot();
    if (slot >= 0 && l_remembered(anchor, slot)) {
        return true;
    }
    if (!drav_c_verifyCertificateSignature(anchor, X509_get0_pubkey(anchor))) {
        return false;
    }
    if (slot >= 0) {
        l_remember(anchor, slot);
    }
    return true;
}

#pragma once
// Pieces every operation class shares: mechanism lists, the PKCS#11 output-size convention, feeding
// PKCS#11 lengths into the hash front end, MAC comparison and a MAC key's value.

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "platform/base/KvMem.h"
#include "p11/types/KvP11Types.h"
#include "p11/object/P11AttrList.h"
#include "p11/mechanism/P11OpContext.h"
#include "p11/types/P11Rc.h"

// Whether the mechanism is one of `list` (vendor numbers read by the caller as they are now).
inline bool P11MechIn(CK_MECHANISM_TYPE mechanism, std::initializer_list<CK_MECHANISM_TYPE> list) {
    return std::find(list.begin(), list.end(), mechanism) != list.end();
}

// Checks the caller's output against `needed`. A null output reports the length (CKR_OK,
// *write false); a short one reports it with CKR_BUFFER_TOO_SMALL; a null length pointer is
// CKR_ARGUMENTS_BAD. *write is true only when the result may be written now.
P11Rc P11OutputRoom(const CK_BYTE* out, CK_ULONG* outLength, CK_ULONG needed, bool* write);

// Hands `data` to `feed(const uint8_t*, uint32_t)` in pieces the 32-bit front ends take (a
// signed 32-bit count included); a null pointer is accepted only with length 0. Stops at the
// first piece `feed` refuses, with CKR_FUNCTION_FAILED.
template <class Feed>
P11Rc P11FeedPieces(const void* data, CK_ULONG length, Feed feed) {
    if (data == nullptr) {
        return length == 0 ? P11Rc::Ok() : P11Rc::Ck(CKR_ARGUMENTS_BAD);
    }
    constexpr CK_ULONG kPiece = CK_ULONG{1} << 30;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const CK_ULONG n = std::min(length, kPiece);
        if (!feed(p, static_cast<uint32_t>(n))) {
            return P11Rc::Ck(CKR_FUNCTION_FAILED);
        }
        p += n;
        length -= n;
    }
    return P11Rc::Ok();
}

// Starts a hash for a digest mechanism (MD5, SHA-1, SHA-256/384/512, SM3);
// CKR_MECHANISM_INVALID for any other, CKR_HOST_MEMORY when no context can be made.
P11Rc P11DigestStart(P11DigestState* state, CK_MECHANISM_TYPE mechanism);
// Feeds bytes of any PKCS#11 length; a null pointer is accepted only with length 0.
P11Rc P11DigestFeed(P11DigestState* state, const void* data, CK_ULONG length);
// The digest of everything fed; the hash starts over.
P11Rc P11DigestFinish(P11DigestState* state, CK_BYTE* out);

// Verification of a computed MAC: CKR_SIGNATURE_LEN_RANGE for another length,
// CKR_SIGNATURE_INVALID for other bytes (compared in constant time).
P11Rc P11MacCompare(const CK_BYTE* mac, CK_ULONG macLength, const CK_BYTE* signature,
                    CK_ULONG signatureLength);

// The value of a MAC key: CKA_VALUE of a generic secret key (and, with `secretClass`, of the
// class CKO_SECRET_KEY). CKR_KEY_TYPE_INCONSISTENT for any other key or one without a value.
P11Rc P11MacKeyValue(const P11AttrList* key, bool secretClass, const P11Attr** value);

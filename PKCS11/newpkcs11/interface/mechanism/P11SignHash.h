#pragma once
// The data of a signature made or checked on the token, hashed in the slot layer's hash context
// that the operation context owns: created at the first data call, ended once, released with
// the operation.

#include "p11/mechanism/P11OpClass.h"

// Feeds data, creating the context for `hashMech` (a digest mechanism) at the first call.
P11Rc P11SignHashFeed(const P11OpCall& call, CK_MECHANISM_TYPE hashMech, const CK_BYTE* data,
                      CK_ULONG length);
// Ends the hashing of what was fed (creating an empty context when nothing was); a second call
// does nothing.
P11Rc P11SignHashFinish(const P11OpCall& call, CK_MECHANISM_TYPE hashMech);
// A fresh context whose value is set instead of hashed: a digest of `hashMech`, or with
// kP11MechCallerDigest a prepared block (sent as {u32 length, bytes}).
P11Rc P11SignHashSet(const P11OpCall& call, CK_MECHANISM_TYPE hashMech, const CK_BYTE* value,
                     CK_ULONG length);
// Checks a signature over the context's hash with the container key of the operation: a
// signature that does not verify is CKR_SIGNATURE_INVALID.
P11Rc P11SignHashVerify(const P11OpCall& call, const CK_BYTE* signature, CK_ULONG length);
// Whether the key object is one of the token's container keys (CKA_TOKEN true).
bool P11IsTokenKey(const P11OpCall& call);

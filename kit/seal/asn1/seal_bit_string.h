// Every BIT STRING that the kit writes into a seal structure carries all octets of its value
// with an unused-bits count of 0. Left to itself the ASN.1 library reads a value that the caller
// set (ASN1_BIT_STRING_set, ASN1_STRING_set) as a list of named bits and drops its trailing zero
// octets, so a signature or digest ending in 00 would lose bytes. The seal records that hold BIT
// STRINGs therefore fix the count just before they are encoded. A value decoded from DER keeps
// the count it was decoded with, so a decoded record encodes back to the bytes it came from.
#pragma once

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/safestack.h>

DEFINE_STACK_OF(ASN1_BIT_STRING)

// Marks a value set by the caller as whole octets (unused-bits count 0); a decoded value, and a
// null one, are left as they are.
void SealBitStringKeepOctets(ASN1_BIT_STRING* bits);
void SealBitStringKeepOctets(STACK_OF(ASN1_BIT_STRING) * list);

// The encoding callback of a seal record T whose BIT STRING members (or lists of them) are
// Fields: ASN1_SEQUENCE_const_cb(T, (SealKeepOctetsOnEncode<T, &T::a, &T::b>)).
template <typename T, auto... Fields>
int SealKeepOctetsOnEncode(int operation, const ASN1_VALUE** record, const ASN1_ITEM*, void*) {
    if (operation == ASN1_OP_I2D_PRE) {
        // The library hands the record over as const; only the flags of its BIT STRINGs change,
        // and the records themselves are never const objects.
        T* fields = const_cast<T*>(reinterpret_cast<const T*>(*record));
        (SealBitStringKeepOctets(fields->*Fields), ...);
    }
    return 1;
}

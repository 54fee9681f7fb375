/*
 * Pins the unused-bits count of caller-set BIT STRINGs to 0, singly or across a list.
 */
#include "seal/asn1/seal_bit_string.h"

void SealBitStringKeepOctets(ASN1_BIT_STRING* bits) {
    if (bits == nullptr || (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0) {
        return;
    }
    // The count sits in the low three flag bits, so clearing them makes it 0.
    bits->flags = (bits->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
}

void SealBitStringKeepOctets(STACK_OF(ASN1_BIT_STRING) * list) {
    // A null list has length -1, so the loop does not run.
    for (int i = 0; i < sk_ASN1_BIT_STRING_num(list); ++i) {
        SealBitStringKeepOctets(sk_ASN1_BIT_STRING_value(list, i));
    }
}

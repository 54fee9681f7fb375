#pragma once
// The two parts an opener needs of a one-recipient envelope (PKCS#7 envelopedData or the
// SM2_Envelope): the first recipient's encrypted key, and the encrypted content where it lies in
// the caller's envelope (envelope_walk.h), so that it is decrypted straight from there into the
// caller's output. What is accepted, and every answer, is the form's splitter's
// (pkcs7_enveloper.h); an envelope that is not plain DER is split by it the old way, its content
// copied.

#include <cstdint>
#include <vector>

#include "envelope/codec/envelope_head.h"

struct DravEnvelopeParts {
    std::vector<unsigned char> key;  // the first recipient's encryptedKey
    const unsigned char* content = nullptr;
    uint32_t contentLength = 0;
    std::vector<unsigned char> copied;  // holds the content where it had to be copied
};

// DRAV_OK with the parts, else the form's splitter's result for the same bytes.
long drav_c_env_parts(DravEnvelopeForm form, const unsigned char* envelope, uint32_t length,
                      DravEnvelopeParts* parts);

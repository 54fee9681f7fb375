/*
 * Splits an envelope into its encrypted key and encrypted content, copying the content only when
 * it must. The bytes are walked first and the form's splitter sees just the emptied envelope; if
 * the walk or that split fails, the splitter runs twice on the whole envelope, once for the
 * lengths and once for the bytes. The content pointer then refers either to the caller's envelope
 * or to the copied buffer, so that memory must outlive its use.
 */
#include "envelope/codec/envelope_parts.h"

#include "base/drav_c_codes.h"
#include "envelope/codec/envelope_walk.h"
#include "envelope/codec/pkcs7_enveloper.h"

namespace {

using Splitter = long (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t*, unsigned char*,
                          uint32_t*);

// Drops the reserved argument so that both splitters fit one Splitter pointer.
long l_splitSm2(const unsigned char* envelope, uint32_t length, unsigned char* key,
                uint32_t* keyLength, unsigned char* content, uint32_t* contentLength) {
    return l_decodeSM2Enveloper(envelope, length, key, keyLength, content, contentLength, nullptr);
}

}  // namespace

long drav_c_env_parts(DravEnvelopeForm form, const unsigned char* envelope, uint32_t length,
                      DravEnvelopeParts* parts) {
    const Splitter split = form == DravEnvelopeForm::Pkcs7 ? l_decodePKCS7Enveloper : l_splitSm2;
    DravEnvelopeWalk walk;
    if (drav_c_env_walk(envelope, length, &walk)) {
        // The key lies in the emptied envelope, so its length is room enough for the key.
        uint32_t keyLength = static_cast<uint32_t>(walk.emptied.size());
        // The emptied envelope has no content, so this stays 0; the real length comes from the
        // walk.
        uint32_t emptyLength = 0;
        parts->key.resize(keyLength);
        if (split(walk.emptied.data(), static_cast<uint32_t>(walk.emptied.size()),
                  parts->key.data(), &keyLength, nullptr, &emptyLength) == DRAV_OK) {
            parts->key.resize(keyLength);
            parts->content = walk.content;
            parts->contentLength = walk.contentLength;
            return DRAV_OK;
        }
    }
    // Not plain DER, or refused: the splitter answers for the whole, copying the content.
    uint32_t keyLength = 0;
    uint32_t contentLength = 0;
    if (long rc = split(envelope, length, nullptr, &keyLength, nullptr, &contentLength)) {
        return rc;
    }
    parts->key.resize(keyLength);
    parts->copied.resize(contentLength);
    if (long rc = split(envelope, length, parts->key.data(), &keyLength, parts->copied.data(),
                        &contentLength)) {
        return rc;
    }
    // A copy of parts made after this still points into the first object's buffer.
    parts->content = parts->copied.data();
    parts->contentLength = contentLength;
    return DRAV_OK;
}

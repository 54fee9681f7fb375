#include "envelope/codec/envelope_walk.h"

#include <openssl/asn1.h>

#include <climits>
#include <utility>

#include "envelope/codec/envelope_head.h"

namespace {

// One element's header as read: where the element starts, and its content.
struct Element {
    const unsigned char* start = nullptr;
    const unsigned char* content = nullptr;
    long length = 0;
    int tag = 0;
    int xclass = 0;
    bool constructed = false;

    const unsigned char* end() const { return content + length; }
};

// The header of the element at p (definite length, within end); p moves to its content.
bool l_header(const unsigned char*& p, const unsigned char* end, Element* out) {
    out->start = p;
    const int flags = ASN1_get_object(&p, &out->length, &out->tag, &out->xclass, end - p);
    if ((flags & 0x80) != 0 || (flags & 0x01) != 0) {
        return false;
    }
    out->content = p;
    out->constructed = (flags & V_ASN1_CONSTRUCTED) != 0;
    return true;
}

// A constructed element of the tag and class that ends where the input ends; p moves into it.
bool l_enter(const unsigned char*& p, const unsigned char* end, int tag, int xclass, Element* out) {
    return l_header(p, end, out) && out->constructed && out->tag == tag && out->xclass == xclass &&
           out->end() == end;
}

// The element at p passed over whole.
bool l_skip(const unsigned char*& p, const unsigned char* end) {
    Element element;
    if (!l_header(p, end, &element)) {
        return false;
    }
    p = element.end();
    return true;
}

}  // namespace

bool drav_c_env_walk(const unsigned char* der, uint32_t length, DravEnvelopeWalk* walk) {
    if (der == nullptr || length == 0 || length > INT_MAX) {
        return false;
    }
    const unsigned char* end = der + length;
    const unsigned char* p = der;
    Element levels[4];
    Element content;
    // The identifier, the version and recipients, the content type and algorithm are skipped:
    // the parsers look at them in the emptied envelope.
    if (!l_enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, &levels[0]) || !l_skip(p, end) ||
        !l_enter(p, end, 0, V_ASN1_CONTEXT_SPECIFIC, &levels[1]) ||
        !l_enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, &levels[2]) || !l_skip(p, end) ||
        !l_skip(p, end) || !l_enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, &levels[3]) ||
        !l_skip(p, end) || !l_skip(p, end) || !l_header(p, end, &content) || content.constructed ||
        content.tag != 0 || content.xclass != V_ASN1_CONTEXT_SPECIFIC || content.end() != end) {
        return false;
    }
    // From the inside out: each enclosing element is what it held before the next one in, then
    // that one rebuilt, under a new header (its length, and so perhaps its header, shrinks).
    std::vector<unsigned char> element;
    drav_c_env_appendHeader(element, 0, 0, V_ASN1_CONTEXT_SPECIFIC, 0);
    const unsigned char* next = content.start;
    for (int i = 3; i >= 0; --i) {
        std::vector<unsigned char> built;
        const int64_t held =
            static_cast<int64_t>(next - levels[i].content) + static_cast<int64_t>(element.size());
        drav_c_env_appendHeader(built, 1, levels[i].tag, levels[i].xclass, held);
        built.insert(built.end(), levels[i].content, next);
        built.insert(built.end(), element.begin(), element.end());
        element = std::move(built);
        next = levels[i].start;
    }
    walk->emptied = std::move(element);
    walk->content = content.content;
    walk->contentLength = static_cast<uint32_t>(content.length);
    return true;
}

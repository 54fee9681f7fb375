#pragma once
// Object identifier content (X.690) to dotted text and back, for arcs of any size.

#include <cstdint>

// Longest content this layer writes or reads (a one-byte DER length).
constexpr uint32_t KV_DER_OID_CONTENT_MAX = 127;
// Longest dotted text KvDerEncode accepts for an OBJECT IDENTIFIER.
constexpr uint32_t KV_DER_OID_CODE_TEXT_MAX = 255;

// Dotted text of at most maxText characters to content; out holds KV_DER_OID_CONTENT_MAX
// bytes. 0xE0600003 for text that is not an object identifier or too long.
uint32_t KvOidTextToContent(const char* text, uint32_t maxText, uint8_t* out, uint32_t* length);

// Content to NUL-terminated dotted text. 0xE0600003 for malformed content (empty, cut, or a
// subidentifier with a leading 0x80), 0xE0600005 when the text does not fit (text is then
// empty).
uint32_t KvOidContentToText(const uint8_t* content, uint32_t length, char* text, uint32_t size);

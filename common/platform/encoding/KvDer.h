#pragma once
// DER above the element tree: single elements in flat buffers, node builders, BIT STRING
// readers, object identifiers with their algorithm tables, and distinguished names.
//
// Every builder returns a new detached node that the caller owns and frees with
// KvDerTreeFree. Outputs follow the output-buffer convention of KvMem.h unless a comment
// says otherwise.

#include <cstdint>

#include "platform/encoding/KvBer.h"

// Tags the builders use.
constexpr uint32_t KV_DER_INTEGER = 0x02;
constexpr uint32_t KV_DER_BIT_STRING = 0x03;
constexpr uint32_t KV_DER_OCTET_STRING = 0x04;
constexpr uint32_t KV_DER_NULL = 0x05;
constexpr uint32_t KV_DER_OID = 0x06;
constexpr uint32_t KV_DER_UTF8_STRING = 0x0C;
constexpr uint32_t KV_DER_PRINTABLE_STRING = 0x13;
constexpr uint32_t KV_DER_UTC_TIME = 0x17;
constexpr uint32_t KV_DER_GENERALIZED_TIME = 0x18;
constexpr uint32_t KV_DER_SEQUENCE = 0x30;
constexpr uint32_t KV_DER_SET = 0x31;
constexpr uint32_t KV_DER_CONTEXT_0 = 0xA0;
constexpr uint32_t KV_DER_CONTEXT_1 = 0xA1;
constexpr uint32_t KV_DER_CONTEXT_3 = 0xA3;

// Longest dotted text KvDerOidStr2Hex reads, and the room its output needs.
constexpr uint32_t KV_DER_OID_TEXT_MAX = 63;
constexpr uint32_t KV_DER_OID_ELEMENT_MAX = 64;
// Room for the dotted text of any object identifier this layer reads (content below 128
// bytes), terminator included.
constexpr uint32_t KV_DER_OID_TEXT_SIZE = 640;

// Flat elements. KvDerGetElementLen reads only the header at data, which the caller must
// hold; for data of unknown size use KvDerGetTagAndLen.
uint32_t KvDerGetTagAndLen(const uint8_t* data, int32_t length, uint16_t* tag,
                           uint32_t* contentLength, uint32_t* headerSize);
uint32_t KvDerGetElementLen(const uint8_t* data, uint32_t* lengthBytes);
uint32_t KvDerSkipTlv(const uint8_t** cursor, uint32_t* remaining, uint16_t tag);
uint32_t KvDerDecodeBigInt(const uint8_t** cursor, int32_t* remaining, uint8_t* out,
                           uint32_t* length);
// Writes one element and returns its size, 0 on failure. KvDerEncode trusts the caller to
// have sized the output from the content (header of at most six bytes, one more for INTEGER
// and BIT STRING); KvDerEncodeEx checks the capacity and with a null output only measures.
uint32_t KvDerEncode(uint32_t tag, const void* content, int32_t length, uint8_t* out);
uint32_t KvDerEncodeEx(uint32_t tag, const void* content, int32_t length, uint8_t* out,
                       uint32_t capacity);

// Node builders.
uint32_t KvDerTreeNewSequence(BlkBerTreeTag** out);
uint32_t KvDerTreeNewSet(BlkBerTreeTag** out);
uint32_t KvDerTreeNewNull(BlkBerTreeTag** out);
uint32_t KvDerTreeNew(int32_t tag, const void* content, uint32_t length, BlkBerTreeTag** out);
uint32_t KvDerTreeNewGeneralizedTime(const char* text, BlkBerTreeTag** out);
uint32_t KvDerTreeNewUtc(const char* text, BlkBerTreeTag** out);
uint32_t KvDerTreeNewPrintableString(const char* text, BlkBerTreeTag** out);
uint32_t KvDerTreeNewUtf8(const char* text, int32_t length, BlkBerTreeTag** out);
uint32_t KvDerTreeNewOctString(const uint8_t* bytes, int32_t length, BlkBerTreeTag** out);
uint32_t KvDerTreeNewBitString(const uint8_t* bytes, uint32_t length, BlkBerTreeTag** out);
uint32_t KvDerTreeNewBigInt(const uint8_t* bytes, uint32_t length, BlkBerTreeTag** out);
uint32_t KvDerTreeNewInteger(int32_t value, BlkBerTreeTag** out);
uint32_t KvDerTreeNewOid(const char* text, BlkBerTreeTag** out);
// On failure *out may hold the partly built SEQUENCE, which the caller frees; the parameter
// belongs to the SEQUENCE only on success.
uint32_t KvDerTreeNewSequenceOid(const char* text, BlkBerTreeTag* param, BlkBerTreeTag** out);
uint32_t KvDerTreeNewParent(int32_t tag, BlkBerTreeTag** node);
uint32_t KvDerTreeNewParent2(int32_t tag, BlkBerTreeTag** second, BlkBerTreeTag** first);
void KvDerTreeFree(BlkBerTreeTag** node);
uint32_t KvDerEncodeAlg(const char* oid, const uint8_t* param, int32_t paramLength, uint8_t* out,
                        uint32_t* length);
// One part of a SEQUENCE written by KvDerEncodeSequence: an element that KvDerEncodeEx makes
// from the tag and content, or with tag 0 bytes that are DER already.
struct BlkDerPartTag {
    uint32_t tag;
    const void* content;
    uint32_t length;
};
uint32_t KvDerEncodeSequence(const BlkDerPartTag* parts, uint32_t count, uint8_t* out,
                             uint32_t* length);

// BIT STRING readers: the bytes after the unused-bits count, unused bits cleared.
uint32_t KvDerGetBitString2(const uint8_t* der, int32_t length, uint8_t* out, uint32_t* outLength);
uint32_t KvDerGetBitString(const BlkBerTag* node, uint8_t* out, uint32_t* outLength);
uint32_t DerBitStringRemovePadding(const uint8_t* content, int32_t length, uint8_t* out,
                                   uint32_t* outLength);

// The library's list of algorithm identifiers: a name, the dotted text and its DER element
// (zero-filled). The list ends with a row whose name is empty.
struct BlkAlgOidTag {
    char name[32];
    char oid[32];
    uint8_t der[32];
};
extern const BlkAlgOidTag g_pblkAlgOid[];

// Object identifiers. Text that does not fit its output is an error (0xE0600005, the output
// then holds an empty text), never a cut identifier.
uint32_t KvDerOidStr2Hex(const char* text, uint8_t* out, uint32_t* length);
uint32_t KvDerOidHexValue2Str(const uint8_t* content, int32_t length, char* text, uint32_t size);
uint32_t KvDerOid2Str(const BlkBerTag* node, char* text, int32_t size);
uint32_t KvDerOidHex2Str(const uint8_t* element, char* text, int32_t size);
// Writes the list above as source lines into a file (a developer tool).
uint32_t KvBuildAlgOidList(const char* path);
// Each byte as \xHH; text holds 4 * length + 1 bytes. Returns 4 * length.
uint32_t KvHex2Code(const uint8_t* bytes, int32_t length, char* text);

// Distinguished names: items name=value joined by "," without escaping.
uint32_t KvDerTreeGetDnFromSubject(const BlkBerTreeTag* name, char* out, uint32_t* length);
uint32_t MakeX509Name(const BlkBerTreeTag* type, const BlkBerTreeTag* value, char* out,
                      uint32_t* length);
uint32_t ParseName(char** cursor, char** key, char** value, int32_t* valueLength);
uint32_t KvDerTreeNewSubject(const char* name, int32_t valueLength, const char* value,
                             BlkBerTreeTag** out);
uint32_t KvDerTreeNewSubjectSequence(const char* text, int32_t length, BlkBerTreeTag** out);

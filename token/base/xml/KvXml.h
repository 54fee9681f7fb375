#pragma once
// Small XML documents over TinyXML, as plain functions with result codes.
//
// A KvXmlNode is a TinyXML node; a document is handed out as its document node and freed with
// KvXmlFree. Names, texts and attribute values handed out point into the document and live as
// long as it does.

#include <cstdint>

#include "platform/base/KvResult.h"

class TiXmlNode;
using KvXmlNode = TiXmlNode;

// Declared encodings; reading an encoding not listed gives KV_XML_ENC_OTHER.
constexpr int32_t KV_XML_ENC_UTF8 = 0;
constexpr int32_t KV_XML_ENC_GBK = 1;
constexpr int32_t KV_XML_ENC_GB18030 = 2;
constexpr int32_t KV_XML_ENC_GB2312 = 3;
constexpr int32_t KV_XML_ENC_OTHER = -1;

struct KvXmlAttr {
    const char* name;
    const char* value;
};

// Process-wide: 1 condenses white space in text while parsing (TinyXML's default), else off.
uint32_t KvXmlSetWhiteSpaceMode(uint32_t mode);
uint32_t KvXmlGetWhiteSpaceMode(uint32_t* mode);

// A document holding only the declaration: version "1.0", the encoding of `encoding` (none for
// an unknown code) and an empty standalone value.
uint32_t KvXmlNewDocument(uint32_t encoding, KvXmlNode** out);
// `size` 0 means a NUL-terminated text.
uint32_t KvXmlParse(const uint8_t* text, uint32_t size, KvXmlNode** document);
uint32_t KvXmlLoadFile(const char* path, KvXmlNode** document);
uint32_t KvXmlSaveFile(KvXmlNode* node, const char* path);
// Four-space indentation, a line feed after each line; output-buffer convention for text.
uint32_t KvXmlPrint(KvXmlNode* document, char* buffer, uint32_t* length);
// Deletes the whole document that owns the node.
uint32_t KvXmlFree(KvXmlNode* node);
uint32_t KvXmlGetEncoding(KvXmlNode* document, int32_t* code);

// First top-level node whose value is `value`; *out is null (result 0) when none.
uint32_t KvXmlFindChild(KvXmlNode* document, const char* value, KvXmlNode** out);
uint32_t KvXmlFindChildOrFail(KvXmlNode* document, const char* value, KvXmlNode** out);
// Child elements only. *count is the capacity on entry; a null array asks for the count; a
// short array gives KV_ERR_BUFFER_TOO_SMALL with *count unchanged.
uint32_t KvXmlGetChildren(KvXmlNode* node, KvXmlNode** children, uint32_t* count);
uint32_t KvXmlGetName(KvXmlNode* node, const char** name);
// The text of the element's first child when that child is text, else null.
uint32_t KvXmlGetText(KvXmlNode* node, const char** text);
// Replaces the value of the element's first child (whatever it is), or adds a text child.
uint32_t KvXmlSetText(KvXmlNode* node, const char* text);
// Appends a new element (with a text child when `text` is given) to an element or a document.
uint32_t KvXmlAddChild(KvXmlNode* node, const char* name, const char* text, KvXmlNode** out);
uint32_t KvXmlGetAttribute(KvXmlNode* node, const char* name, const char** value);
uint32_t KvXmlSetAttribute(KvXmlNode* node, const char* name, const char* value);
// Same capacity rule as KvXmlGetChildren; pairs in document order.
uint32_t KvXmlGetAttributes(KvXmlNode* node, KvXmlAttr* attrs, uint32_t* count);

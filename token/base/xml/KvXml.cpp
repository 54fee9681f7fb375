#include "base/xml/KvXml.h"

#include <tinyxml.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/base/KvMem.h"
#include "platform/base/KvSafeStr.h"

namespace {

const char* const kEncodingNames[] = {"utf-8", "gbk", "GB18030", "gb2312"};

// TinyXML allocates with plain new; no exception may leave these C-style functions.
template <typename F>
uint32_t NoThrow(F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return KV_ERR_NO_MEMORY;
    }
}

TiXmlElement* AsElement(KvXmlNode* node) {
    return node == nullptr ? nullptr : node->ToElement();
}

// Counts the items of a sequence, then writes them when the caller's array can hold them all.
template <typename Item, typename Walk>
uint32_t ReturnItems(Item* items, uint32_t* count, Walk walk) {
    uint32_t n = 0;
    walk([&n](const Item&) { ++n; });
    if (items == nullptr) {
        *count = n;
        return KV_OK;
    }
    if (*count < n) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    uint32_t i = 0;
    walk([&](const Item& item) { items[i++] = item; });
    *count = n;
    return KV_OK;
}

}  // namespace

uint32_t KvXmlSetWhiteSpaceMode(uint32_t mode) {
    TiXmlBase::SetCondenseWhiteSpace(mode == 1);
    return KV_OK;
}

uint32_t KvXmlGetWhiteSpaceMode(uint32_t* mode) {
    if (mode == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *mode = TiXmlBase::IsWhiteSpaceCondensed() ? 1 : 0;
    return KV_OK;
}

uint32_t KvXmlNewDocument(uint32_t encoding, KvXmlNode** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        auto doc = std::make_unique<TiXmlDocument>();
        const char* name = encoding < 4 ? kEncodingNames[encoding] : "";
        doc->LinkEndChild(new TiXmlDeclaration("1.0", name, ""));
        *out = doc.release();
        return KV_OK;
    });
}

uint32_t KvXmlParse(const uint8_t* text, uint32_t size, KvXmlNode** document) {
    if (text == nullptr || document == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        std::unique_ptr<char[]> copy;
        const char* source = reinterpret_cast<const char*>(text);
        if (size != 0 && text[size - 1] != 0) {
            copy.reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
            if (copy == nullptr) {
                return KV_ERR_NO_MEMORY;
            }
            std::memcpy(copy.get(), text, size);
            copy[size] = '\0';
            source = copy.get();
        }
        auto doc = std::make_unique<TiXmlDocument>();
        doc->Parse(source, nullptr, TIXML_DEFAULT_ENCODING);
        if (doc->Error()) {
            return KV_ERR_XML_PARSE;
        }
        *document = doc.release();
        return KV_OK;
    });
}

uint32_t KvXmlLoadFile(const char* path, KvXmlNode** document) {
    if (path == nullptr || document == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        auto doc = std::make_unique<TiXmlDocument>();
        if (!doc->LoadFile(path, TIXML_DEFAULT_ENCODING)) {
            return KV_ERR_XML_PARSE;
        }
        *document = doc.release();
        return KV_OK;
    });
}

uint32_t KvXmlSaveFile(KvXmlNode* node, const char* path) {
    if (node == nullptr || path == nullptr || node->GetDocument() == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] { return node->GetDocument()->SaveFile(path) ? KV_OK : KV_ERR_XML_SAVE; });
}

uint32_t KvXmlPrint(KvXmlNode* document, char* buffer, uint32_t* length) {
    if (document == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        TiXmlPrinter printer;
        printer.SetIndent("    ");
        printer.SetLineBreak("\n");
        document->Accept(&printer);
        if (printer.Size() >= UINT32_MAX) {
            return KV_ERR_INVALID_LENGTH;
        }
        return KvGetReturnString(printer.CStr(), static_cast<uint32_t>(printer.Size()), buffer,
                                 length);
    });
}

uint32_t KvXmlFree(KvXmlNode* node) {
    if (node == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    while (node->Parent() != nullptr) {
        node = node->Parent();
    }
    delete node;
    return KV_OK;
}

uint32_t KvXmlGetEncoding(KvXmlNode* document, int32_t* code) {
    if (document == nullptr || code == nullptr || document->FirstChild() == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const TiXmlDeclaration* decl = document->FirstChild()->ToDeclaration();
    if (decl == nullptr || decl->Encoding() == nullptr || decl->Encoding()[0] == '\0') {
        return KV_ERR_INVALID_DATA;
    }
    *code = KV_XML_ENC_OTHER;
    for (int32_t i = 0; i < 4; ++i) {
        if (KvStrICmp(decl->Encoding(), kEncodingNames[i]) == 0) {
            *code = i;
            break;
        }
    }
    return KV_OK;
}

uint32_t KvXmlFindChild(KvXmlNode* document, const char* value, KvXmlNode** out) {
    if (document == nullptr || value == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = nullptr;
    for (TiXmlNode* n = document->FirstChild(); n != nullptr; n = n->NextSibling()) {
        if (std::strcmp(n->Value(), value) == 0) {
            *out = n;
            break;
        }
    }
    return KV_OK;
}

uint32_t KvXmlFindChildOrFail(KvXmlNode* document, const char* value, KvXmlNode** out) {
    uint32_t rc = KvXmlFindChild(document, value, out);
    if (rc == KV_OK && *out == nullptr) {
        return KV_ERR_XML_NOT_FOUND;
    }
    return rc;
}

uint32_t KvXmlGetChildren(KvXmlNode* node, KvXmlNode** children, uint32_t* count) {
    if (node == nullptr || count == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return ReturnItems(children, count, [node](auto&& visit) {
        for (TiXmlElement* e = node->FirstChildElement(); e != nullptr;
             e = e->NextSiblingElement()) {
            visit(static_cast<KvXmlNode*>(e));
        }
    });
}

uint32_t KvXmlGetName(KvXmlNode* node, const char** name) {
    TiXmlElement* element = AsElement(node);
    if (element == nullptr || name == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *name = element->Value();
    return KV_OK;
}

uint32_t KvXmlGetText(KvXmlNode* node, const char** text) {
    TiXmlElement* element = AsElement(node);
    if (element == nullptr || text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const TiXmlNode* first = element->FirstChild();
    *text = first != nullptr && first->ToText() != nullptr ? first->Value() : nullptr;
    return KV_OK;
}

uint32_t KvXmlSetText(KvXmlNode* node, const char* text) {
    TiXmlElement* element = AsElement(node);
    if (element == nullptr || text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        if (element->FirstChild() != nullptr) {
            element->FirstChild()->SetValue(text);
        } else {
            element->LinkEndChild(new TiXmlText(text));
        }
        return KV_OK;
    });
}

uint32_t KvXmlAddChild(KvXmlNode* node, const char* name, const char* text, KvXmlNode** out) {
    if (node == nullptr || name == nullptr ||
        (node->ToElement() == nullptr && node->ToDocument() == nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        auto element = std::make_unique<TiXmlElement>(name);
        if (text != nullptr) {
            element->LinkEndChild(new TiXmlText(text));
        }
        TiXmlNode* added = node->LinkEndChild(element.release());
        if (out != nullptr) {
            *out = added;
        }
        return KV_OK;
    });
}

uint32_t KvXmlGetAttribute(KvXmlNode* node, const char* name, const char** value) {
    TiXmlElement* element = AsElement(node);
    if (element == nullptr || name == nullptr || value == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const char* found = element->Attribute(name);
    if (found == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    *value = found;
    return KV_OK;
}

uint32_t KvXmlSetAttribute(KvXmlNode* node, const char* name, const char* value) {
    TiXmlElement* element = AsElement(node);
    if (element == nullptr || name == nullptr || value == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return NoThrow([&] {
        element->SetAttribute(name, value);
        return KV_OK;
    });
}

uint32_t KvXmlGetAttributes(KvXmlNode* node, KvXmlAttr* attrs, uint32_t* count) {
    TiXmlElement* element = AsElement(node);
    if (element == nullptr || count == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return ReturnItems(attrs, count, [element](auto&& visit) {
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            visit(KvXmlAttr{a->Name(), a->Value()});
        }
    });
}

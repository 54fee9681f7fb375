// The answer's JSON, written once: the numbers as integers, plain data escaped straight into
// place, JSON data checked and written unformatted. The text lives in a buffer cleared when it
// goes, as data may carry keys or shares, and so does the response's data when it is released.

#include <charconv>
#include <cstring>

#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"

namespace {

constexpr uint32_t kHelpCommand = 101;  // its data travels also with a failure code
constexpr char kDataKey[] = ",\"data\":";
constexpr size_t kDataKeyLength = sizeof(kDataKey) - 1;
constexpr size_t kHeadRoom = 64;                // {"type": and ,"code": with two 64-bit numbers
constexpr size_t kPrintLimit = 0x7FFFFFFF - 2;  // cJSON writes at most INT_MAX bytes at once

// The characters escaping adds to a string as cJSON writes it: two for the quotes, one for a
// short escape (\" \\ \b \f \n \r \t), five for any other control character (\u00XX).
size_t l_escapedLength(const char* text) {
    size_t n = 2;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
        switch (*c) {
            case '"':
            case '\\':
            case '\b':
            case '\f':
            case '\n':
            case '\r':
            case '\t':
                n += 2;
                break;
            default:
                n += *c < 0x20 ? 6 : 1;
        }
    }
    return n;
}

// {"type":T,"code":C into head; its length.
size_t l_head(uint32_t type, int64_t code, char (&head)[kHeadRoom]) {
    char* at = head;
    char* const end = head + sizeof(head);
    const auto put = [&](const char* text) {
        const size_t n = strlen(text);
        std::memcpy(at, text, n);
        at += n;
    };
    put("{\"type\":");
    at = std::to_chars(at, end, type).ptr;
    put(",\"code\":");
    at = std::to_chars(at, end, code).ptr;
    return static_cast<size_t>(at - head);
}

// The data as it goes into the answer: plain text as a string (escaped when written), JSON data
// printed from its tree; none when there is none to send or JSON data does not parse.
struct Data {
    const char* text = nullptr;  // plain data, NUL-terminated
    CDravWiped json;             // JSON data, printed
    size_t length = 0;           // of the value as written
};

bool l_data(const DRAV_RES_PARAM* res, Data* data) {
    if (res->data == nullptr || (res->code != 0 && res->type != kHelpCommand)) {
        return true;
    }
    if (res->kind != DRAV_CI_DATA_JSON) {
        data->text = res->data;
        data->length = l_escapedLength(res->data);
        return true;
    }
    const DravJson tree(cJSON_ParseWithLength(res->data, res->dataLen));
    if (!tree) {
        return true;
    }
    if (!drav_c_jsonPrint(tree.get(), &data->json)) {
        return false;
    }
    data->length = strlen(data->json.chars());
    return true;
}

// The value written at `at`, where length + 2 bytes are free (cJSON writes a NUL after it and
// checks for one more byte).
bool l_putData(const Data& data, char* at) {
    if (data.text == nullptr) {
        std::memcpy(at, data.json.data(), data.length);
        return true;
    }
    cJSON item{};
    item.type = cJSON_String | cJSON_IsReference;
    item.valuestring = const_cast<char*>(data.text);
    return cJSON_PrintPreallocated(&item, at, static_cast<int>(data.length + 2), false) &&
           at[data.length] == '\0';
}

}  // namespace

bool drav_c_ci_writeResponse(const DRAV_RES_PARAM* res, size_t limit, CDravWiped* text) {
    Data data;
    if (!l_data(res, &data)) {
        return false;
    }
    char head[kHeadRoom];
    size_t headLength = l_head(res->type, res->code, head);
    size_t dataLength = data.length > 0 ? kDataKeyLength + data.length : 0;
    if (headLength + dataLength + 2 > limit || data.length > kPrintLimit) {
        headLength = l_head(res->type, DRAV_E_BUFFER_TOO_SMALL, head);
        dataLength = 0;
    }
    if (!text->Allocate(headLength + dataLength + 2)) {
        return false;
    }
    char* at = text->chars();
    std::memcpy(at, head, headLength);
    at += headLength;
    if (dataLength > 0) {
        std::memcpy(at, kDataKey, kDataKeyLength);
        at += kDataKeyLength;
        if (!l_putData(data, at)) {
            return false;
        }
        at += data.length;
    }
    at[0] = '}';
    at[1] = '\0';
    return true;
}

uint32_t l_freeMallocInDRAV_RES_PARAM(DRAV_RES_PARAM* res) {
    if (res != nullptr && res->data != nullptr) {
        OPENSSL_clear_free(res->data, res->dataLen);
        res->data = nullptr;
        res->dataLen = 0;
    }
    return DRAV_OK;
}

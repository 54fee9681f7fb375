/*
 * Gives C callers the seals of the first plugged token as a count, as raw parts or as one XML
 * text. GetSealCount and ReadSealData build a CSealArea, which finds the token through getUKeySN
 * and holds a session for the length of the call; getSealDataFirst and getSealDataNotFirst work in
 * a session the caller has already opened. Token reads fill DravSealXmlParts, which either go
 * through drav_c_sealXml to become the text or are copied into separate buffers. parseSealData and
 * parseSealDataMulti start from the caller's bytes and need no token.
 */
#include "seal/xml/seal_xml_reader.h"

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/drav_c_api.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_owners.h"
#include "base/drav_c_print.h"
#include "seal/kind/seal_kind.h"
#include "seal/xml/seal_xml_text.h"
#include "seal/xml/seal_xml_token.h"

namespace {

constexpr uint32_t kListBuffer = 33280;
// Serves both as the length compared in l_isSealFile and as the offset where l_readAll starts
// reading the number, so it must stay equal to the length of the literal.
constexpr size_t kPrefix = 7;  // "Picture"

// The seal area of the first plugged token, open while this lives.
class CSealArea {
public:
    CSealArea() {
        char slots[DRAV_KEYSN_SLOTS * DRAV_KEYSN_SLOT] = {};
        uint32_t count = 0;
        // The count is tested apart from the result because getUKeySN also answers 0 for an empty
        // list. The array is passed as a pointer to its first slot, so the first keySN listed
        // picks the token.
        if (getUKeySN(slots, &count) != 0 || count == 0 ||
            DRAV_C_Initialize(&handle_, 0, slots, 0) != DRAV_OK) {
            return;
        }
        open_ = GM_SKF_CTX_OpenSession(handle_->ctx, DRAV_USAGE_SEAL_CERT_CHAIN) == DRAV_OK;
    }
    // An early return in the constructor still leaves a complete object, so this runs after a
    // failed opening too and must test handle_ before reading ctx. The session is closed first
    // because ctx is reached through the handle that DRAV_C_Finalize ends.
    ~CSealArea() {
        if (handle_ != nullptr && handle_->ctx != nullptr) {
            GM_SKF_CTX_CloseSession(handle_->ctx);
        }
        DRAV_C_Finalize(handle_);
    }
    // A copy would close the same session and finalise the same handle a second time.
    CSealArea(const CSealArea&) = delete;
    CSealArea& operator=(const CSealArea&) = delete;

    // Null is the only sign of a failed opening, so callers test it before any read. The session
    // behind the pointer ends with this object.
    GM_SKF_CTX* Context() const { return open_ ? handle_->ctx : nullptr; }

private:
    DRAV_HANDLE handle_ = nullptr;
    bool open_ = false;
};

// Case matters, and a name shorter than the prefix, such as "Pic", compares unequal. What follows
// the prefix is not looked at, so "Picture0" matches too.
bool l_isSealFile(const std::string& name) {
    return name.compare(0, kPrefix, "Picture") == 0;
}

// Every seal in list order: "Picture" is seal 1, "Picture<n>" seal n (n below 1 skipped).
bool l_readAll(GM_SKF_CTX* ctx, std::vector<DravSealXmlParts>* seals) {
    std::vector<std::string> names;
    if (!drav_c_sealXmlFiles(ctx, &names)) {
        return false;
    }
    for (const std::string& name : names) {
        if (!l_isSealFile(name)) {
            continue;
        }
        DravSealXmlParts parts;
        if (name.size() == kPrefix) {
            if (drav_c_sealXmlReadFirst(ctx, &parts) != 0) {
                return false;
            }
        } else {
            // "Picture12" yields 12, while "PictureA" yields 0 and is passed over. A numbered seal
            // that cannot be read ends the whole call instead of being skipped.
            const int number = atoi(name.c_str() + kPrefix);
            if (number < 1) {
                continue;
            }
            if (drav_c_sealXmlReadNumbered(ctx, static_cast<uint32_t>(number), &parts) != 0) {
                return false;
            }
        }
        seals->push_back(std::move(parts));
    }
    return true;
}

char* l_handOut(const std::vector<DravSealXmlParts>& seals) {
    std::string xml;
    if (!drav_c_sealXml(seals, &xml)) {
        return nullptr;
    }
    // OPENSSL_strndup stops at the first NUL. No value can put one inside the text, since
    // drav_c_xmlEscape refuses control characters.
    return OPENSSL_strndup(xml.data(), xml.size());
}

unsigned char* l_copy(const std::vector<unsigned char>& bytes) {
    return static_cast<unsigned char*>(OPENSSL_memdup(bytes.data(), bytes.size()));
}

// The parts into the caller's pointers; all or none.
int l_handOutParts(int rc, const DravSealXmlParts& parts, unsigned char** record,
                   uint32_t* recordLength, unsigned char** picture, uint32_t* pictureLength,
                   unsigned char** cert, uint32_t* certLength) {
    if (rc != 0) {
        return rc;
    }
    // All three copies exist before any of the caller's pointers is written, so a failure leaves
    // those as they were. OPENSSL_free ignores null, so the branch below need not ask which copy
    // failed.
    unsigned char* r = l_copy(parts.record);
    unsigned char* p = l_copy(parts.picture);
    unsigned char* c = l_copy(parts.cert);
    if (r == nullptr || p == nullptr || c == nullptr) {
        OPENSSL_free(r);
        OPENSSL_free(p);
        OPENSSL_free(c);
        return static_cast<int>(DRAV_E_MEMORY);
    }
    *record = r;
    *recordLength = static_cast<uint32_t>(parts.record.size());
    *picture = p;
    *pictureLength = static_cast<uint32_t>(parts.picture.size());
    *cert = c;
    *certLength = static_cast<uint32_t>(parts.cert.size());
    return 0;
}

bool l_outputs(const void* a, const void* b, const void* c, const void* d, const void* e,
               const void* f) {
    return a != nullptr && b != nullptr && c != nullptr && d != nullptr && e != nullptr &&
           f != nullptr;
}

}  // namespace

int getUKeySN(char* slots, uint32_t* count) {
    return drav_c_barrier<int>(-1, [&]() -> int {
        // The count is an input as well as a result. Refusing more than 16 here keeps the unsigned
        // subtraction further down from wrapping.
        if (slots == nullptr || count == nullptr || *count > DRAV_KEYSN_SLOTS) {
            return -1;
        }
        std::vector<char> list(kListBuffer, '\0');
        uint32_t length = kListBuffer;
        if (long rc = DRAV_C_ListPluginDevice(list.data(), &length)) {
            return static_cast<int>(rc);
        }
        drav_c_print("\n%s\n", list.data());
        const DravJson json(cJSON_Parse(list.data()));
        // cJSON_IsArray is false for null, so text that does not parse ends here too. The size is
        // checked before the first copy: with *count at 3 there are 13 slots left, and a list of
        // 14 is refused with no slot written.
        if (!cJSON_IsArray(json.get()) ||
            static_cast<uint32_t>(cJSON_GetArraySize(json.get())) > DRAV_KEYSN_SLOTS - *count) {
            return -1;
        }
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, json.get()) {
            const cJSON* keySN = cJSON_GetObjectItem(item, "keySN");
            // With *count at 2 the keySN goes to byte 64, the start of the third slot. The count
            // rises only after a successful copy, so when an item is refused, the slots filled
            // before it stay filled and counted.
            if (!cJSON_IsString(keySN) || !drav_c_copyField(slots + *count * DRAV_KEYSN_SLOT,
                                                            DRAV_KEYSN_SLOT, keySN->valuestring)) {
                return -1;
            }
            ++*count;
        }
        return 0;
    });
}

int GetSealCount() {
    return drav_c_barrier<int>(-1, []() -> int {
        CSealArea area;
        std::vector<std::string> names;
        if (area.Context() == nullptr || !drav_c_sealXmlFiles(area.Context(), &names)) {
            return -1;
        }
        int count = 0;
        for (const std::string& name : names) {
            drav_c_print("FileName:%s\n", name.c_str());
            count += l_isSealFile(name) ? 1 : 0;
        }
        // Zero seals is reported as -1, like a failed step, so callers cannot tell the two apart.
        return count > 0 ? count : -1;
    });
}

// The answer costs a full opening of the token and a file listing, and it is turned round so that
// 0 means yes.
int IsUKIn() {
    return GetSealCount() > 0 ? 0 : -1;
}

char* ReadSealData(uint32_t number) {
    return drav_c_barrier<char*>(nullptr, [&]() -> char* {
        // Declared inside the lambda, so the session lasts until the text is built and ends on
        // every return path.
        CSealArea area;
        GM_SKF_CTX* ctx = area.Context();
        if (ctx == nullptr) {
            return nullptr;
        }
        std::vector<DravSealXmlParts> seals;
        if (number == DRAV_SEAL_ALL) {
            if (!l_readAll(ctx, &seals)) {
                return nullptr;
            }
            return l_handOut(seals);
        }
        // One seal goes through the same vector as a full list, so its own record and certificate
        // supply the user name and unit. Seal 1 has a reader of its own because its parts lie in
        // three separate files.
        seals.resize(1);
        const int rc = number == 1 ? drav_c_sealXmlReadFirst(ctx, &seals[0])
                                   : drav_c_sealXmlReadNumbered(ctx, number, &seals[0]);
        return rc == 0 ? l_handOut(seals) : nullptr;
    });
}

int getSealDataFirst(GM_SKF_CTX* ctx, unsigned char** record, uint32_t* recordLength,
                     unsigned char** picture, uint32_t* pictureLength, unsigned char** cert,
                     uint32_t* certLength) {
    return drav_c_barrier<int>(-1, [&]() -> int {
        if (ctx == nullptr ||
            !l_outputs(record, recordLength, picture, pictureLength, cert, certLength)) {
            return -1;
        }
        DravSealXmlParts parts;
        // The read is an argument of the call and parts is passed by reference, so parts is filled
        // before the body of l_handOutParts looks at it.
        return l_handOutParts(drav_c_sealXmlReadFirst(ctx, &parts), parts, record, recordLength,
                              picture, pictureLength, cert, certLength);
    });
}

int getSealDataNotFirst(GM_SKF_CTX* ctx, uint32_t number, unsigned char** record,
                        uint32_t* recordLength, unsigned char** picture, uint32_t* pictureLength,
                        unsigned char** cert, uint32_t* certLength) {
    return drav_c_barrier<int>(-1, [&]() -> int {
        if (ctx == nullptr ||
            !l_outputs(record, recordLength, picture, pictureLength, cert, certLength)) {
            return -1;
        }
        DravSealXmlParts parts;
        // The number goes straight into the file name, so 1 reads "Picture1" here and not the
        // three files of getSealDataFirst.
        return l_handOutParts(drav_c_sealXmlReadNumbered(ctx, number, &parts), parts, record,
                              recordLength, picture, pictureLength, cert, certLength);
    });
}

char* parseSealData(const unsigned char* record, const unsigned char* picture,
                    uint32_t pictureLength, const unsigned char* cert, uint32_t certLength) {
    // The address of each parameter serves as an array of one. A null part is caught by the check
    // for each seal in parseSealDataMulti.
    return parseSealDataMulti(1, &record, &picture, &pictureLength, &cert, &certLength);
}

char* parseSealDataMulti(uint32_t count, const unsigned char* const* records,
                         const unsigned char* const* pictures, const uint32_t* pictureLengths,
                         const unsigned char* const* certs, const uint32_t* certLengths) {
    return drav_c_barrier<char*>(nullptr, [&]() -> char* {
        if (count == 0 || records == nullptr || pictures == nullptr || pictureLengths == nullptr ||
            certs == nullptr || certLengths == nullptr) {
            return nullptr;
        }
        std::vector<DravSealXmlParts> seals(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (records[i] == nullptr || pictures[i] == nullptr || certs[i] == nullptr) {
                return nullptr;
            }
            // A record comes without a length, so the caller must supply at least
            // DRAV_SEAL_RECORD_SIZE readable bytes; the other two parts are copied by the lengths
            // given.
            seals[i].record.assign(records[i], records[i] + DRAV_SEAL_RECORD_SIZE);
            seals[i].picture.assign(pictures[i], pictures[i] + pictureLengths[i]);
            seals[i].cert.assign(certs[i], certs[i] + certLengths[i]);
        }
        return l_handOut(seals);
    });
}

// Commands that read seals back: 801 a seal as a seal text, 802 its kind, 803 the summaries of
// seals 1 to 10, 703 the summary of a seal given, 203 the details of a stored seal and 205/405
// the structure of seal 1.

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "ci/seal/drav_c_ci_seal_texts.h"
#include "seal/area/drav_c_seal_stored.h"
#include "seal/kind/seal_kind.h"
#include "seal/kind/velto_seal_text.h"

namespace {

constexpr uint32_t kLastSealOfAll = 10;

// The files of seal 1 by number: kCert fills the info part, the seal record, and kCertChain the
// certificate part.
enum : uint32_t { kCert = 1, kPicture = 2, kCertChain = 3 };

// A seal as the command interface carries it: kind and seal text.
struct SealText {
    // Stays DRAV_SEAL_NONE until a read succeeds. It also tells how to take text: a JSON object
    // for a vendor seal, base64 of the DER bytes for GM and GB.
    int32_t kind = DRAV_SEAL_NONE;
    std::string text;
};

uint32_t l_base64(const DravSealFile& bytes, std::string* text) {
    return drav_c_sealBase64(bytes.data(), bytes.size(), text) ? DRAV_OK : DRAV_E_BASE64_ENCODE;
}

// The JSON form of the vendor seal stored as seal 1.
uint32_t l_getSealInfoByVeltoEx(DRAV_HANDLE handle, std::string* json) {
    // The files are gathered into the same DravSealParts that splitting a seal text gives, so seal
    // 1 and a numbered vendor seal get their JSON from the same function.
    DravSealParts parts;
    for (auto part : {std::make_pair(kCert, &parts.info), std::make_pair(kPicture, &parts.pic),
                      std::make_pair(kCertChain, &parts.cert)}) {
        DravSealFile content;
        drav_c_sealReadFile(handle, part.first, &content);
        if (uint32_t rc = l_base64(content, part.second)) {
            return rc;
        }
    }
    *json = drav_c_sealJsonForm(parts);
    return json->empty() ? DRAV_E_MEMORY : DRAV_OK;
}

uint32_t l_getFirstSealInfo(DRAV_HANDLE handle, SealText* seal) {
    DravFirstSeal first;
    if (long rc = drav_c_sealReadFirst(handle, &first)) {
        return static_cast<uint32_t>(rc);
    }
    seal->kind = first.kind;
    // The DER bytes of seal 1 come in first.picture. A picture-only seal matches neither branch
    // and ends as DRAV_E_FILE_READ, although command 203 can give its details.
    if (first.kind == DRAV_SEAL_GM || first.kind == DRAV_SEAL_GB) {
        return l_base64(first.picture, &seal->text);
    }
    if (first.kind == DRAV_SEAL_VELTO) {
        return l_getSealInfoByVeltoEx(handle, &seal->text);
    }
    return DRAV_E_FILE_READ;
}

// A numbered seal; an empty file is no seal.
uint32_t l_getSealInfo_NotFirst(DRAV_HANDLE handle, uint32_t number, SealText* seal) {
    DravNumberedSeal stored;
    if (long rc = drav_c_sealReadNumberedSeal(handle, number, &stored)) {
        return static_cast<uint32_t>(rc);
    }
    seal->kind = stored.kind;
    if (stored.kind == DRAV_SEAL_VELTO) {
        DravSealParts parts;
        // The stored text is split and written anew as JSON, so callers see one vendor form
        // whichever number they ask for.
        if (!drav_c_sealTextSplit(stored.text.data(), stored.text.size(), &parts)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        seal->text = drav_c_sealJsonForm(parts);
        return seal->text.empty() ? DRAV_E_MEMORY : DRAV_OK;
    }
    if (stored.kind == DRAV_SEAL_GM || stored.kind == DRAV_SEAL_GB) {
        return l_base64(stored.der, &seal->text);
    }
    return DRAV_E_FILE_READ;
}

uint32_t l_getSeal(DRAV_HANDLE handle, uint32_t number, SealText* seal) {
    // Only exactly 1 selects seal 1. A number of 0, which the request holds when the key is
    // absent, goes to the numbered reader, unlike in l_ci4getSealInfo, where 0 also means seal 1.
    return number == 1 ? l_getFirstSealInfo(handle, seal)
                       : l_getSealInfo_NotFirst(handle, number, seal);
}

// The kind of seal n, without reading more than the rule needs.
uint32_t l_sealKind(DRAV_HANDLE handle, uint32_t number, int32_t* kind) {
    if (number == 1) {
        DravFirstSeal first;
        // The kind is copied out whatever the result, here and for numbered seals below, so the
        // caller must look at the returned code before using it.
        const long rc = drav_c_sealReadFirst(handle, &first);
        *kind = first.kind;
        return static_cast<uint32_t>(rc);
    }
    DravNumberedSeal stored;
    const long rc = drav_c_sealReadNumberedSeal(handle, number, &stored);
    *kind = stored.kind;
    return static_cast<uint32_t>(rc);
}

// The keySN of the first plugged token, or the request's in the builds where a command does not
// follow the first-device rule.
uint32_t l_firstKeySN(char (&keySN)[DRAV_CI_TEXT]) {
    // Taking the array by reference holds callers to a buffer of DRAV_CI_TEXT bytes, the size of
    // the request's own keySN field.
    return l_getFirstKeySN(keySN);
}

// {"quantity":n,"keyList":[{"idx":i,"data":summary},...]}; "keyList" only when not empty.
uint32_t l_allSummaries(DRAV_HANDLE handle, std::string* out) {
    DravJson list(cJSON_CreateArray());
    DravJson all(cJSON_CreateObject());
    if (!list || !all) {
        return DRAV_E_MEMORY;
    }
    int count = 0;
    for (uint32_t n = 1; n <= kLastSealOfAll; ++n) {
        SealText seal;
        const uint32_t rc = l_getSeal(handle, n, &seal);
        if (rc != DRAV_OK) {
            // Seal 1 must be readable, or the command fails with its code. From 2 on, any read
            // failure counts as an empty place and is skipped. With seals 1 and 4 stored, the
            // result has quantity 2 and the idx values 1 and 4: idx is the seal's number, not its
            // position in the list.
            if (n == 1) {
                return rc;
            }
            continue;
        }
        std::string summary;
        // A seal that was read but cannot be summarised is not skipped: it fails the whole
        // command.
        if (uint32_t bad = drav_c_ci_sealSummary(seal.text.c_str(), &summary)) {
            return bad;
        }
        cJSON* entry = cJSON_CreateObject();
        // The entry is attached at once, so the list owns it and frees it on the early returns.
        cJSON_AddItemToArray(list.get(), entry);
        // The summary is itself JSON text; parsing it puts it in the answer as a nested object and
        // not as an escaped string.
        cJSON* data = cJSON_Parse(summary.c_str());
        if (entry == nullptr || data == nullptr ||
            cJSON_AddNumberToObject(entry, "idx", n) == nullptr) {
            // Until it is attached to the entry, data has no owner and must be freed by hand.
            // cJSON_Delete accepts null, so this also serves when the parse was what failed.
            cJSON_Delete(data);
            return DRAV_E_JSON;
        }
        cJSON_AddItemToObject(entry, "data", data);
        ++count;
    }
    cJSON_AddNumberToObject(all.get(), "quantity", count);
    if (count > 0) {
        // release() passes the array to the enclosing object. With get() both owners would free
        // it.
        cJSON_AddItemToObject(all.get(), "keyList", list.release());
    }
    const DravJsonText printed(cJSON_PrintUnformatted(all.get()));
    if (!printed) {
        return DRAV_E_MEMORY;
    }
    *out = printed.get();
    return DRAV_OK;
}

// A command on a token: the handle is opened for keySN, the work done, the handle ended.
template <typename Work>
uint32_t l_onToken(const char* keySN, Work work) {
    // The token lives to the end of this function, so its handle is valid for all of work and is
    // ended after work has returned. Work must therefore copy out what it needs and not keep the
    // handle.
    CDravCiToken token(keySN);
    if (token.Result() != DRAV_OK) {
        return static_cast<uint32_t>(token.Result());
    }
    return work(token.Handle());
}

}  // namespace

long l_ci4getSealInfoEx(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // Declared outside the lambda because the reply is made from it after the token session has
    // ended.
    SealText seal;
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        char keySN[DRAV_CI_TEXT] = {};
        if (uint32_t failed = l_firstKeySN(keySN)) {
            return failed;
        }
        return l_onToken(keySN, [&](DRAV_HANDLE h) { return l_getSeal(h, req->typID, &seal); });
    });
    // A vendor seal is a JSON object and goes into the answer as a value; the base64 of a DER seal
    // goes in as a string.
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, seal.text,
                           seal.kind == DRAV_SEAL_VELTO ? DRAV_CI_DATA_JSON : DRAV_CI_DATA_TEXT);
}

long l_ci4CheckSealType(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    const char* label = nullptr;
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        // Uses the token the request names, whereas 801 and 803 take the first plugged one.
        return l_onToken(req->keySN, [&](DRAV_HANDLE h) -> uint32_t {
            int32_t kind = DRAV_SEAL_NONE;
            if (uint32_t failed = l_sealKind(h, req->typID, &kind)) {
                return failed;
            }
            label = drav_c_sealKindLabel(kind);
            // A kind without a label is reported as a read failure, so DRAV_OK implies that label
            // is set.
            return label != nullptr ? DRAV_OK : DRAV_E_FILE_READ;
        });
    });
    // label is used only on success; building a std::string from the null it holds after a failure
    // would be undefined.
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, rc == DRAV_OK ? label : std::string());
}

long l_ci4getSealAll(const DRAV_REQ_PARAM*, DRAV_RES_PARAM* res) {
    std::string all;
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        char keySN[DRAV_CI_TEXT] = {};
        if (uint32_t failed = l_firstKeySN(keySN)) {
            return failed;
        }
        // The request is not looked at: token and range of seals are both fixed.
        return l_onToken(keySN, [&](DRAV_HANDLE h) { return l_allSummaries(h, &all); });
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, all, DRAV_CI_DATA_JSON);
}

long l_ci4parseSealInfo(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::string summary;
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        // No token is opened for this command, as the seal comes in the request. Only a null text
        // is refused here; an empty one goes on to the summary.
        if (req->val == nullptr) {
            return drav_c_ci_refuse(req, "seal", "is missing");
        }
        // Only DRAV_E_INVALID_ARGUMENT is turned into a logged refusal, and as that is also the
        // default code of drav_c_ci_refuse, the answer's code does not change. Other failures pass
        // through without a record from here.
        const uint32_t made = drav_c_ci_sealSummary(req->val, &summary);
        // The summary refuses a seal text whose content it cannot read with this one code.
        return made == DRAV_E_INVALID_ARGUMENT
                   ? drav_c_ci_refuse(req, "seal",
                                      "is no seal this kit reads (a vendor record of other than " +
                                          std::to_string(DRAV_SEAL_RECORD_SIZE) +
                                          " bytes, a DER seal that does not decode, or a name "
                                          "that does not convert)")
                   : made;
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, summary);
}

long l_ci4getSealInfo(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::string details;
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        // Builds without seal203FirstToken read seal 1 of the token named by keySN and ignore the
        // seal number. The others ignore keySN, take the first plugged token and follow the
        // number.
        if constexpr (!DravBuildProfile::kThis.seal203FirstToken) {
            return l_onToken(
                req->keySN, [&](DRAV_HANDLE h) { return drav_c_ci_sealFirstDetails(h, &details); });
        }
        char keySN[DRAV_CI_TEXT] = {};
        if (uint32_t failed = l_firstKeySN(keySN)) {
            return failed;
        }
        return l_onToken(keySN, [&](DRAV_HANDLE h) {
            // 0 and 1 both mean seal 1, so a request without a number still gets an answer; from 2
            // on the numbered seals are read.
            return req->typID <= 1 ? drav_c_ci_sealFirstDetails(h, &details)
                                   : drav_c_ci_sealNumberedDetails(h, req->typID, &details);
        });
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, details);
}

long l_ci4getSealStruct(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::string structure;
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&] {
        // The structure is given for seal 1 only; a number in the request has no effect.
        return l_onToken(req->keySN,
                         [&](DRAV_HANDLE h) { return drav_c_ci_sealStructure(h, &structure); });
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned, structure);
}

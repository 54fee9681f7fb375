// Collaborative-key commands of the command interface. Each request opens a client context for
// its "deviceID" (and the signing server at "url"), verifies "pin" on the key record the
// application keeps and sends back as "prikey", runs one operation and releases the context:
// the kit keeps nothing between requests. Codes are stored signed; a context that Initialize
// does not hand out is -1.

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bank/TLBank.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "base/drav_c_print.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_limits.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_require.h"
#include "ptx/client/drav_c_ptx_api.h"
#include "ptx/client/drav_ptx.h"
#include "ptx/client/drav_c_ptx_record.h"
#include "ptx/rsakey/drav_ptx_rsa.h"

namespace {

constexpr uint32_t kNoContext = 0xFFFFFFFF;
constexpr size_t kRecordBuffer = 2048;
constexpr size_t kContainerIdBuffer = 128;
constexpr size_t kSignatureBuffer = 2048;
constexpr size_t kRequestBuffer = 2048;
constexpr uint32_t kBankBuilt = 1;  // the bank format's builder succeeds with 1

struct ContextFree {
    void operator()(DRAV_PTX_CTX* context) const { DRAV_C_PTX_Finalize(context); }
};
using PtxContext = std::unique_ptr<DRAV_PTX_CTX, ContextFree>;

uint32_t l_textLength(const char* field, size_t capacity) {
    return static_cast<uint32_t>(strnlen(field, capacity));
}

// Whether a command works with the signing server: the software-RSA commands never contact it.
enum class Server { kAsked, kNone };

// The request's context: the parameter text names the device (escaped JSON, so that a device
// number cannot add members of its own), and the server is greeted when the URL is given.
uint32_t l_open(const DRAV_REQ_PARAM* req, Server server, PtxContext* context) {
    const DravJson parameters(cJSON_CreateObject());
    const std::string device(req->deviceID, l_textLength(req->deviceID, DRAV_CI_TEXT));
    if (!parameters ||
        cJSON_AddStringToObject(parameters.get(), "DeviceNumber", device.c_str()) == nullptr) {
        return DRAV_E_MEMORY;
    }
    const DravJsonText text(cJSON_PrintUnformatted(parameters.get()));
    if (!text) {
        return DRAV_E_MEMORY;
    }
    DRAV_PTX_CTX* opened = nullptr;
    const bool withServer = server == Server::kAsked;
    const uint32_t rc = static_cast<uint32_t>(DRAV_C_PTX_Initialize(
        &opened, text.get(), static_cast<uint32_t>(strlen(text.get())),
        withServer ? req->url : nullptr, withServer ? l_textLength(req->url, DRAV_CI_TEXT) : 0));
    context->reset(opened);
    if (rc != DRAV_OK) {
        return rc;
    }
    return opened != nullptr ? DRAV_OK : kNoContext;
}

// "prikey" decoded into record, and the PIN verified on it, which loads the key into the
// context.
uint32_t l_verifyPin(const DRAV_REQ_PARAM* req, DRAV_PTX_CTX* context, CDravWiped* record) {
    const uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_field("prikey", req->prikey),
                                             DravCiEmpty::kRefused, record);
    if (rc != DRAV_OK) {
        return rc;
    }
    return static_cast<uint32_t>(
        DRAV_C_PTX_VerifyUserPin(context, req->pin, l_textLength(req->pin, DRAV_CI_TEXT),
                                 record->data(), static_cast<uint32_t>(record->size())));
}

// Sets a base64 text of the bytes as the response's data.
uint32_t l_answerBase64(DRAV_RES_PARAM* res, const uint8_t* data, size_t length) {
    CDravCiSecretText text(4 * (length / 3 + 1) + 1);
    if (!drav_c_ci_appendBase64(data, length, &text.text) ||
        !drav_c_ci_setData(res, text.text.data(), text.text.size(), DRAV_CI_DATA_TEXT)) {
        return DRAV_E_MEMORY;
    }
    return DRAV_OK;
}

// A certificate request answers in base64 and is shown after "P10:" among the kit's printed lines.
uint32_t l_answerRequest(DRAV_RES_PARAM* res, const uint8_t* request, uint32_t requestLen) {
    const uint32_t rc = l_answerBase64(res, request, requestLen);
    if (rc == DRAV_OK) {
        drav_c_print("P10:%s\n", res->data);
    }
    return rc;
}

// The answer of a new key record: {"containerID":"...", "keypair":"..."} as a text, the container
// ID as the base64 of its hexadecimal characters, and the response's type set to 1.
uint32_t l_answerKeyPair(DRAV_RES_PARAM* res, const uint8_t* record, uint32_t recordLen,
                         const char* containerId, uint32_t containerIdLen) {
    std::string text = "{\"containerID\":\"";
    std::string keypair;
    if (!drav_c_ci_appendBase64(reinterpret_cast<const uint8_t*>(containerId), containerIdLen,
                                &text) ||
        !drav_c_ci_appendBase64(record, recordLen, &keypair)) {
        return DRAV_E_MEMORY;
    }
    text += "\", \"keypair\":\"" + keypair + "\"}";
    if (!drav_c_ci_setData(res, text.data(), text.size(), DRAV_CI_DATA_TEXT)) {
        return DRAV_E_MEMORY;
    }
    res->type = 1;
    return DRAV_OK;
}

// What an operation sees: the request, the context, and the key record of a verified PIN.
struct Command {
    const DRAV_REQ_PARAM* req;
    DRAV_RES_PARAM* res;
    DRAV_PTX_CTX* context;
    CDravWiped* record;
};

// The sequence every command shares: context, PIN on the record unless the command makes the
// record, the operation, the code stored signed, the context released.
template <typename Operation>
long l_run(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res, bool verifyPin, Operation operation,
           Server server = Server::kAsked) {
    const uint32_t rc = drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&] {
        PtxContext context;
        CDravWiped record;
        uint32_t step = l_open(req, server, &context);
        if (step == DRAV_OK && verifyPin) {
            step = l_verifyPin(req, context.get(), &record);
        }
        return step == DRAV_OK ? operation(Command{req, res, context.get(), &record}) : step;
    });
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

// The binary value of "raw" (or its synonyms), required.
uint32_t l_value(const DRAV_REQ_PARAM* req, CDravWiped* out) {
    return drav_c_ci_readBase64(req, drav_c_ci_byLength("raw", req->val, req->valLen),
                                DravCiEmpty::kRefused, out);
}

// The binary value of "cert" (or its synonyms), required.
uint32_t l_certificate(const DRAV_REQ_PARAM* req, CDravWiped* out) {
    return drav_c_ci_readBase64(req, drav_c_ci_byLength("cert", req->cert, req->certLen),
                                DravCiEmpty::kRefused, out);
}

// The message of "raw" into message and its collaborative signature into signature (at least
// kSignatureBuffer bytes).
uint32_t l_signValue(const Command& c, CDravWiped* message, uint8_t* signature,
                     uint32_t* signatureLen) {
    const uint32_t rc = l_value(c.req, message);
    if (rc != DRAV_OK) {
        return rc;
    }
    return static_cast<uint32_t>(DRAV_C_PTX_DoSignature(c.context, message->data(),
                                                        static_cast<uint32_t>(message->size()),
                                                        signature, signatureLen));
}

}  // namespace

long l_ci4doPTX_CreateKeyShare(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, false, [](const Command& c) {
        uint8_t record[kRecordBuffer];
        uint32_t recordLen = sizeof(record);
        char containerId[kContainerIdBuffer] = {};
        uint32_t containerIdLen = sizeof(containerId);
        const uint32_t rc = static_cast<uint32_t>(
            DRAV_C_PTX_CreateKeyPair(c.context, c.req->pin, l_textLength(c.req->pin, DRAV_CI_TEXT),
                                     record, &recordLen, containerId, &containerIdLen));
        return rc != DRAV_OK
                   ? rc
                   : l_answerKeyPair(c.res, record, recordLen, containerId, containerIdLen);
    });
}

long l_ci4doPTX_doSignature(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command& c) {
        CDravWiped message;
        uint8_t signature[kSignatureBuffer];
        uint32_t signatureLen = sizeof(signature);
        const uint32_t rc = l_signValue(c, &message, signature, &signatureLen);
        return rc != DRAV_OK ? rc : l_answerBase64(c.res, signature, signatureLen);
    });
}

long l_ci4doPTX_genCSR(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command& c) {
        uint8_t request[kRequestBuffer];
        uint32_t requestLen = sizeof(request);
        const char* dn = c.req->val != nullptr ? c.req->val : "";
        const uint32_t rc = static_cast<uint32_t>(
            DRAV_C_PTX_GenCSR(c.context, dn, c.req->valLen, request, &requestLen));
        return rc != DRAV_OK ? rc : l_answerRequest(c.res, request, requestLen);
    });
}

long l_ci4doPTX_SM2Decrypt(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command& c) {
        CDravWiped ciphertext;
        CDravWiped plaintext;
        uint32_t rc = l_value(c.req, &ciphertext);
        if (rc != DRAV_OK) {
            return rc;
        }
        if (!plaintext.Allocate(ciphertext.size())) {
            return DRAV_E_MEMORY;
        }
        uint32_t plaintextLen = static_cast<uint32_t>(plaintext.size());
        rc = static_cast<uint32_t>(DRAV_C_PTX_SM2Decrypt(c.context, ciphertext.data(),
                                                         static_cast<uint32_t>(ciphertext.size()),
                                                         plaintext.data(), &plaintextLen));
        return rc != DRAV_OK ? rc : l_answerBase64(c.res, plaintext.data(), plaintextLen);
    });
}

long l_ci4doPTX_VerifyUserPin(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command&) { return DRAV_OK; });
}

long l_ci4doPTX_ChangeUserPin(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command& c) {
        // "newPin" (the first of the value keys), re-encrypted in place: the record keeps its
        // length.
        const char* newPin = c.req->val;
        if (const uint32_t refused =
                drav_c_ci_require(c.req, {drav_c_ci_byLength("newPin", newPin, c.req->valLen)})) {
            return refused;
        }
        uint32_t recordLen = static_cast<uint32_t>(c.record->size());
        const uint32_t oldPinLen = l_textLength(c.req->pin, DRAV_CI_TEXT);
        uint32_t rc = static_cast<uint32_t>(DRAV_C_PTX_ChangeUserPin(
            c.context, c.req->pin, oldPinLen, newPin, c.req->valLen, c.record->data(), &recordLen));
        if (rc == DRAV_OK) {
            rc = static_cast<uint32_t>(DRAV_C_PTX_VerifyUserPin(c.context, newPin, c.req->valLen,
                                                                c.record->data(), recordLen));
        }
        return rc != DRAV_OK ? rc : l_answerBase64(c.res, c.record->data(), recordLen);
    });
}

long l_ci4doPTX_RSACreateKeyShare(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(
        req, res, false,
        [](const Command& c) {
            uint8_t record[kRecordBuffer];
            uint32_t recordLen = sizeof(record);
            char containerId[kContainerIdBuffer] = {};
            uint32_t containerIdLen = sizeof(containerId);
            uint32_t bits = 0;
            if (const uint32_t refused = drav_c_ci_rsaBits(c.req, &bits)) {
                return refused;
            }
            const uint32_t rc = static_cast<uint32_t>(DRAV_C_PTX_RSACreateKeyPair(
                c.context, c.req->pin, l_textLength(c.req->pin, DRAV_CI_TEXT), bits, record,
                &recordLen, containerId, &containerIdLen));
            return rc != DRAV_OK
                       ? rc
                       : l_answerKeyPair(c.res, record, recordLen, containerId, containerIdLen);
        },
        Server::kNone);
}

long l_ci4doPTX_RSAdoSignature(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(
        req, res, true,
        [](const Command& c) {
            CDravWiped data;
            uint32_t rc = l_value(c.req, &data);
            if (rc != DRAV_OK) {
                return rc;
            }
            uint8_t signature[kSignatureBuffer];
            uint32_t signatureLen = sizeof(signature);
            rc = static_cast<uint32_t>(DRAV_C_PTX_RSADoSignature(
                c.context, c.req->algID, data.data(), static_cast<uint32_t>(data.size()), signature,
                &signatureLen));
            return rc != DRAV_OK ? rc : l_answerBase64(c.res, signature, signatureLen);
        },
        Server::kNone);
}

long l_ci4doPTX_RSAgenCSR(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(
        req, res, true,
        [](const Command& c) {
            uint8_t request[kRequestBuffer];
            uint32_t requestLen = sizeof(request);
            const uint32_t rc = static_cast<uint32_t>(DRAV_C_PTX_RSAGenCSR(
                c.context, c.req->algID, c.req->val != nullptr ? c.req->val : "", c.req->valLen,
                request, &requestLen));
            return rc != DRAV_OK ? rc : l_answerRequest(c.res, request, requestLen);
        },
        Server::kNone);
}

long l_ci4doPTX_doSignatureforTLBank(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command& c) {
        CDravWiped certificate;
        CDravWiped message;
        uint8_t signature[kSignatureBuffer];
        uint32_t signatureLen = sizeof(signature);
        uint32_t rc = l_certificate(c.req, &certificate);
        if (rc == DRAV_OK) {
            rc = l_signValue(c, &message, signature, &signatureLen);
        }
        if (rc != DRAV_OK) {
            return rc;
        }
        const auto build = [&](uint8_t* out, uint32_t* outLen) {
            return static_cast<uint32_t>(TLBank_DoSignature(
                message.data(), static_cast<uint32_t>(message.size()), certificate.data(),
                static_cast<uint32_t>(certificate.size()), signature, signatureLen, out, outLen));
        };
        uint32_t size = 0;
        rc = build(nullptr, &size);
        if (rc != kBankBuilt || size == 0) {
            return rc;
        }
        std::vector<uint8_t> bank(size);
        rc = build(bank.data(), &size);
        if (rc != DRAV_OK && rc != kBankBuilt) {
            return rc;
        }
        return l_answerBase64(c.res, bank.data(), size);
    });
}

long l_ci4doPTX_DecodeEnveloper(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return l_run(req, res, true, [](const Command& c) {
        CDravWiped wrapped;
        CDravWiped envelope;
        uint32_t rc = l_certificate(c.req, &wrapped);
        if (rc == DRAV_OK) {
            rc = l_value(c.req, &envelope);
        }
        CDravWiped content;
        if (rc == DRAV_OK && !content.Allocate(envelope.size())) {
            rc = DRAV_E_MEMORY;
        }
        if (rc != DRAV_OK) {
            return rc;
        }
        uint32_t contentLen = static_cast<uint32_t>(content.size());
        rc = static_cast<uint32_t>(DRAV_C_PTX_DecodeEnveloper(
            c.context, wrapped.data(), static_cast<uint32_t>(wrapped.size()), envelope.data(),
            static_cast<uint32_t>(envelope.size()), content.data(), &contentLen));
        return rc != DRAV_OK ? rc : l_answerBase64(c.res, content.data(), contentLen);
    });
}

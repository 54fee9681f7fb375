// The time-stamp request over a signature, its exchange with the authority, and the check of
// the reply against the request.

#include <openssl/bn.h>
#include <openssl/http.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "digest/drav_c_digest.h"
#include "log/drav_logger.h"
#include "net/https_post.h"
#include "pki/gmsigned/sm2_asn1_def.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/tsa/drav_c_timestamp.h"

static const char* const kLogFile = "drav_c_ts_request.cpp";

namespace {

constexpr uint32_t kReplyBuffer = 16384;
constexpr uint32_t kDigestBuffer = 128;
constexpr uint32_t kNonceBits = 64;
// Also the size of the stack buffer in create_nonce: 160 bits give 20 bytes and pass, 161 give 21
// and are refused.
constexpr uint32_t kNonceMaxBytes = 20;
constexpr const char* kBuiltInPath = "/timestamp/Timestamp/rfctime.do";

// The lock covers host and port as a pair, so that a post never combines a new host with an old
// port.
struct BuiltIn {
    std::mutex lock;
    std::string host = KIT_TSA_HOST;
    int port = KIT_TSA_PORT;
};
BuiltIn& l_builtIn() {
    // A function-local static is built on first use and its construction is thread-safe, so
    // callers do not depend on the order of static initialisation.
    static BuiltIn builtIn;
    return builtIn;
}

void l_freeBytes(unsigned char* bytes) {
    // OPENSSL_free is a macro and has no address; this function is what DravOssl can take as its
    // deleter.
    OPENSSL_free(bytes);
}

// The first signer's encryptedDigest, copied; the failure's result when there is none.
long l_signatureValue(const unsigned char* der, uint32_t length, uint32_t hashCode,
                      DravBytes* value) {
    const unsigned char* p = der;
    const ASN1_OCTET_STRING* signature = nullptr;
    // Both owners are declared outside the branches because signature points into one of them
    // until its bytes are copied at the end.
    DravOssl<SM2_Sign, SM2_Sign_free> sm2;
    DravPkcs7 p7;
    // The whole code is compared here, while the digest later uses only its low 16 bits: 0x10001
    // is read as PKCS#7 but digested as code 1.
    if (hashCode == DRAV_DIGEST_SM3) {
        sm2.reset(d2i_SM2_Sign(nullptr, &p, static_cast<long>(length)));
        // A PKCS#7 signedData fits the same templates: the type tells them apart.
        const SM2_SIGN_INFO* info = sm2 && drav_c_isSm2Signed(sm2.get())
                                        ? sk_SM2_SIGN_INFO_value(sm2->SM2_Sign_Infos, 0)
                                        : nullptr;
        // In this structure the signers sit one level deeper, in a list inside each sign info; the
        // first signer of the first info is taken.
        const PKCS7_SIGNER_INFO* si =
            info != nullptr ? sk_PKCS7_SIGNER_INFO_value(info->signer_info, 0) : nullptr;
        if (si == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        signature = si->enc_digest;
    } else {
        p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
        const PKCS7_SIGNER_INFO* si =
            p7 && PKCS7_type_is_signed(p7.get())
                ? sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0)
                : nullptr;
        if (si == nullptr) {
            return DRAV_MISSING;
        }
        signature = si->enc_digest;
    }
    const unsigned char* bytes = ASN1_STRING_get0_data(signature);
    // A copy is needed because the parsed structure is freed on return.
    value->assign(bytes, bytes + ASN1_STRING_length(signature));
    return DRAV_OK;
}

// The request for a digest: version 1, imprint, 64-bit nonce, certReq.
DravTsReq l_request(const char* digestOid, const unsigned char* digest, uint32_t digestLength) {
    DravTsReq request(TS_REQ_new());
    DravTsMsgImprint imprint(TS_MSG_IMPRINT_new());
    DravOssl<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    DravAsn1Integer nonce(create_nonce(kNonceBits));
    // The allocations are tested first, so no setter sees a null object. The OpenSSL setters copy
    // what they are given, which is why the local parts can be freed on return and why the
    // const_cast does not lead to a write. certReq asks the authority to put its certificate into
    // the token, so the token can be verified later without fetching it.
    if (!request || !imprint || !algorithm || !nonce ||
        !drav_c_algorSet(algorithm.get(), digestOid, true) ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest),
                               static_cast<int>(digestLength)) != 1 ||
        TS_REQ_set_version(request.get(), 1) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
        TS_REQ_set_nonce(request.get(), nonce.get()) != 1 ||
        TS_REQ_set_cert_req(request.get(), 1) != 1) {
        return nullptr;
    }
    return request;
}

// Whether a reply may go to the caller: it parses, and a granted token answers the request.
bool l_replyAnswers(TS_REQ* request, const unsigned char* reply, uint32_t length) {
    DravTsResp response = drav_c_decodeWhole<DravTsResp>(d2i_TS_RESP, reply, length);
    if (!response) {
        return false;
    }
    const long status =
        ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS) {
        // A refusal has no token to compare, so it goes to the caller, who can read the status in
        // it.
        return true;
    }
    PKCS7* token = TS_RESP_get_token(response.get());
    if (token == nullptr) {
        return false;
    }
    // The imprint, the nonce and the version; the authority's signature is the caller's to
    // check against the authority it trusts.
    DravOssl<TS_VERIFY_CTX, TS_VERIFY_CTX_free> verify(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
    // l_request sets no policy, so the token's policy is not compared.
    return verify && TS_RESP_verify_token(verify.get(), token) == 1;
}

struct ParsedUrl {
    std::string host;
    std::string path;
    int port = 0;
};

bool l_parseUrl(const char* url, ParsedUrl* parsed) {
    char* host = nullptr;
    char* path = nullptr;
    char* query = nullptr;
    int port = 0;
    // The null arguments are parts that are not wanted: the TLS flag, the user info, the port as
    // text and the fragment.
    const bool ok = url != nullptr && OSSL_HTTP_parse_url(url, nullptr, nullptr, &host, nullptr,
                                                          &port, &path, &query, nullptr) == 1;
    if (ok) {
        parsed->host = host;
        // The parser returns the query without its question mark, so it is put back for the
        // request line: path /ts with query x=1 becomes /ts?x=1.
        parsed->path = std::string(path) + (query != nullptr ? std::string("?") + query : "");
        parsed->port = port;
    }
    // These run on failure too; OPENSSL_free accepts null.
    OPENSSL_free(host);
    OPENSSL_free(path);
    OPENSSL_free(query);
    return ok;
}

// Runs the steps in a fixed order: signature value, digest, request, URL, post, check, output. A
// bad input or URL is therefore reported before anything is sent.
long l_getTimeStamp(const unsigned char* signedData, uint32_t length, uint32_t hashCode,
                    const char* url, unsigned char* out, uint32_t* outLength) {
    if (signedData == nullptr || length == 0 || outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravBytes signature;
    if (long rc = l_signatureValue(signedData, length, hashCode, &signature)) {
        return rc;
    }
    unsigned char digest[kDigestBuffer];
    uint32_t digestLength = sizeof(digest);
    uint32_t nid = 0;
    const uint32_t digested =
        drav_c_utils_digest(static_cast<int32_t>(hashCode & 0xFFFF), signature.data(),
                            static_cast<uint32_t>(signature.size()), digest, &digestLength, &nid);
    if (digested != DRAV_OK) {
        return digested;
    }
    DravTsReq request = l_request(drav_c_digestOidOfCode(hashCode), digest, digestLength);
    unsigned char* der = nullptr;
    const int derLength = request ? i2d_TS_REQ(request.get(), &der) : -1;
    // Takes the buffer before the length is tested, so each return below frees it; der stays
    // usable as the plain pointer.
    DravOssl<unsigned char, l_freeBytes> owned(der);
    if (derLength <= 0) {
        return DRAV_E_MEMORY;
    }
    ParsedUrl target;
    if (!l_parseUrl(url, &target)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    std::vector<unsigned char> reply(kReplyBuffer);
    // Goes in as the buffer's capacity and comes back as the length of the reply.
    uint32_t replyLength = kReplyBuffer;
    const long rc =
        http_post_timestamp(target.host.c_str(), target.port, target.path.c_str(), der,
                            static_cast<uint32_t>(derLength), reply.data(), &replyLength);
    // Logged before the result is tested, so a failed exchange leaves a line as well, with length
    // 0.
    if (drav_logger_enabled()) {
        char text[64];
        snprintf(text, sizeof(text), "DRAV_C_GetTimeStamp rev_len = %d",
                 rc == DRAV_OK ? static_cast<int>(replyLength) : 0);
        DRAV_LOG(text, rc);
    }
    if (rc != DRAV_OK) {
        return rc;
    }
    if (!l_replyAnswers(request.get(), reply.data(), replyLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // The size is known only after the exchange, so a call made just to learn it also costs a
    // post, and the next call sends a new nonce and gets a different reply.
    return drav_c_putBytes(reply.data(), replyLength, out, outLength);
}

}  // namespace

ASN1_INTEGER* create_nonce(uint32_t bits) {
    if (bits == 0) {
        return nullptr;
    }
    // Rounds up to whole bytes: 64 bits give 63 / 8 + 1 = 8, 65 give 9. Zero is refused above
    // because the unsigned subtraction would wrap around.
    const uint32_t count = (bits - 1) / 8 + 1;
    if (count > kNonceMaxBytes) {
        return nullptr;
    }
    unsigned char bytes[kNonceMaxBytes];
    if (RAND_bytes(bytes, static_cast<int>(count)) != 1) {
        return nullptr;
    }
    uint32_t first = 0;
    while (first < count && bytes[first] == 0) {
        ++first;
    }
    DravOssl<BIGNUM, BN_free> number(
        BN_bin2bn(bytes + first, static_cast<int>(count - first), nullptr));
    // The result is a new object that the caller frees. A leading byte of 0x80 or more still gives
    // a positive INTEGER, since the sign is kept apart from the magnitude.
    return number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr;
}

void drav_c_tsa_setBuiltIn(const std::string& host, int port) {
    BuiltIn& builtIn = l_builtIn();
    std::lock_guard<std::mutex> guard(builtIn.lock);
    builtIn.host = host;
    builtIn.port = port;
}

long DRAV_C_GetTimeStamp(const unsigned char* signedData, uint32_t length, uint32_t hashCode,
                         const char* url, unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_getTimeStamp(signedData, length, hashCode, url, out, outLength);
    });
}

// Unlike DRAV_C_GetTimeStamp, this neither parses the reply nor compares it with the request; the
// body is handed over as received.
long DRAV_C_GetTimeStampBySeq(const unsigned char* request, uint32_t length, unsigned char** reply,
                              uint32_t* replyLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (request == nullptr || length == 0 || reply == nullptr || replyLength == nullptr) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        std::string host;
        int port = 0;
        {
            BuiltIn& builtIn = l_builtIn();
            // The address is copied and the lock released before the post, so a slow exchange does
            // not hold up drav_c_tsa_setBuiltIn.
            std::lock_guard<std::mutex> guard(builtIn.lock);
            host = builtIn.host;
            port = builtIn.port;
        }
        std::vector<unsigned char> body(kReplyBuffer);
        uint32_t bodyLength = kReplyBuffer;
        const long rc = http_post_timestamp(host.c_str(), port, kBuiltInPath, request, length,
                                            body.data(), &bodyLength);
        if (rc != DRAV_OK) {
            return rc;
        }
        // OPENSSL_malloc returns null for size 0, which would look like a lack of memory; an empty
        // body therefore gets one byte. The outputs are set only after this succeeds.
        auto* copy = static_cast<unsigned char*>(OPENSSL_malloc(bodyLength > 0 ? bodyLength : 1));
        if (copy == nullptr) {
            return DRAV_E_MEMORY;
        }
        std::copy(body.begin(), body.begin() + bodyLength, copy);
        *reply = copy;
        *replyLength = bodyLength;
        return DRAV_OK;
    });
}

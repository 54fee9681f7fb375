/*
 * Runs a small time-stamp authority on the loopback server and wraps the openssl command. The
 * constructor has openssl make a CA and a TSA certificate in scratch files, then starts the server
 * with Answer as its callback. Answer counts the request and strips the HTTP head, and Reply
 * builds the body for the current mode, altering the query first when the token is to mismatch.
 * The mode and the counter are atomics, since the test and the server callback share them.
 */
#include "KitTsa.h"

#include <openssl/pem.h>
#include <openssl/ts.h>

#include <cstdio>

namespace KitTest {

// The arguments pass through the shell, so paths with spaces would need quoting by the caller.
// Stderr is merged into the output, which is filled even when the command fails but left untouched
// when popen does.
bool Openssl(const std::string& args, std::string* output) {
    FILE* pipe = popen(("openssl " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    std::string text;
    char buffer[512];
    size_t n = 0;
    // Reads to the end before pclose, so the child can write all its output and its exit status
    // reflects the work done.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        text.append(buffer, n);
    }
    if (output != nullptr) {
        *output = text;
    }
    return pclose(pipe) == 0;
}

CKitTsa::CKitTsa() {
    caFile_ = scratch_.Path("tsa-ca.pem");
    tsaCertFile_ = scratch_.Path("tsa.pem");
    tsaKeyFile_ = scratch_.Path("tsa.key");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    // OpenSSL refuses a time-stamp signer whose certificate lacks this critical extended key
    // usage.
    WriteFile(scratch_.Path("tsa.ext"), "extendedKeyUsage=critical,timeStamping\n");
    if (!Openssl("req -x509 " + ec + "-keyout " + scratch_.Path("ca.key") + " -out " + caFile_ +
                 " -subj /CN=kit-test-tsa-ca -days 2") ||
        !Openssl("req -new " + ec + "-keyout " + tsaKeyFile_ + " -out " + scratch_.Path("tsa.csr") +
                 " -subj /CN=kit-test-tsa") ||
        !Openssl("x509 -req -in " + scratch_.Path("tsa.csr") + " -CA " + caFile_ + " -CAkey " +
                 scratch_.Path("ca.key") + " -set_serial 2 -days 2 -extfile " +
                 scratch_.Path("tsa.ext") + " -out " + tsaCertFile_)) {
        // server_ stays null, so Ready() answers false; Url() dereferences it and may be called
        // only after Ready() was true.
        return;
    }
    KitReplyScript script;
    // The callback holds this. server_ is the last member declared, so it is destroyed first,
    // while the paths and the mode the callback reads still exist.
    script.answer = [this](const std::string& request) { return Answer(request); };
    server_ = std::make_unique<CKitLoopbackServer>(script);
}

CKitTsa::~CKitTsa() = default;

std::string CKitTsa::Url() const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/tsa";
}

std::string CKitTsa::Answer(const std::string& httpRequest) {
    ++requests_;
    const size_t head = httpRequest.find("\r\n\r\n");
    if (head == std::string::npos ||
        httpRequest.find("application/timestamp-query") == std::string::npos) {
        return HttpReply(400, "");
    }
    return HttpReply(200, Reply(httpRequest.substr(head + 4)));
}

namespace {

std::string Der(TS_RESP* response) {
    unsigned char* der = nullptr;
    const int n = i2d_TS_RESP(response, &der);
    std::string out(reinterpret_cast<char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(der);
    return out;
}

// The query with its imprint's first byte or its nonce changed.
std::string Altered(const std::string& query, TsaMode mode) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(query.data());
    TS_REQ* request = d2i_TS_REQ(nullptr, &p, static_cast<long>(query.size()));
    if (request == nullptr) {
        return query;
    }
    if (mode == TsaMode::kWrongImprint) {
        ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request));
        // Flipping one bit keeps the digest's length right for its algorithm, so OpenSSL still
        // stamps it and the client has to notice the difference itself.
        digest->data[0] ^= 0x01;
    } else {
        ASN1_INTEGER* other = ASN1_INTEGER_new();
        ASN1_INTEGER_set(other, 12345);
        // The request takes a copy, so other is still freed here.
        TS_REQ_set_nonce(request, other);
        ASN1_INTEGER_free(other);
    }
    unsigned char* der = nullptr;
    const int n = i2d_TS_REQ(request, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    TS_REQ_free(request);
    return out;
}

}  // namespace

std::string CKitTsa::Reply(const std::string& query) {
    // Read once, so a SetMode during the reply cannot mix two modes in one answer.
    const TsaMode mode = mode_;
    if (mode == TsaMode::kGarbage) {
        return "this is not a time-stamp reply";
    }
    if (mode == TsaMode::kRejection) {
        TS_RESP* response = TS_RESP_new();
        TS_STATUS_INFO* status = TS_STATUS_INFO_new();
        TS_STATUS_INFO_set_status(status, TS_STATUS_REJECTION);
        TS_RESP_set_status_info(response, status);
        // TS_RESP_set_status_info copied the status, so both objects are released separately.
        TS_STATUS_INFO_free(status);
        const std::string out = Der(response);
        TS_RESP_free(response);
        return out;
    }
    const std::string asked = mode == TsaMode::kHonest ? query : Altered(query, mode);
    FILE* certFile = fopen(tsaCertFile_.c_str(), "r");
    FILE* keyFile = fopen(tsaKeyFile_.c_str(), "r");
    X509* cert = certFile != nullptr ? PEM_read_X509(certFile, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key =
        keyFile != nullptr ? PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr) : nullptr;
    if (certFile != nullptr) {
        fclose(certFile);
    }
    if (keyFile != nullptr) {
        fclose(keyFile);
    }
    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    TS_RESP_CTX_set_signer_cert(ctx, cert);
    TS_RESP_CTX_set_signer_key(ctx, key);
    TS_RESP_CTX_set_def_policy(ctx, policy);
    TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256());
    // A query with a digest outside this list is answered with a rejection. SM3 is needed for
    // stamps over SM2 signed data.
    for (const EVP_MD* md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sm3()}) {
        TS_RESP_CTX_add_md(ctx, md);
    }
    BIO* in = BIO_new_mem_buf(asked.data(), static_cast<int>(asked.size()));
    TS_RESP* response = TS_RESP_create_response(ctx, in);
    // When OpenSSL creates no response, the body is empty and still goes out under HTTP 200.
    const std::string out = response != nullptr ? Der(response) : std::string();
    TS_RESP_free(response);
    BIO_free(in);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_free(ctx);
    // The context took its own references to the certificate and key, so these drop the ones from
    // the PEM readers.
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace KitTest

#pragma once
// A time-stamp authority of the tests on 127.0.0.1: answers each POSTed RFC 3161 query with a
// reply made by OpenSSL's TS_RESP_CTX under a TSA certificate of a test CA (both made with the
// openssl command), or misbehaves as told.

#include <atomic>
#include <memory>
#include <string>

#include "KitLoopbackServer.h"
#include "KitScratch.h"

namespace KitTest {

enum class TsaMode {
    kHonest,
    kWrongImprint,  // the token stamps another digest
    kWrongNonce,    // the token carries another nonce
    kRejection,     // status 2, no token
    kGarbage,       // a body that is no TimeStampResp
};

class CKitTsa {
public:
    CKitTsa();
    ~CKitTsa();
    bool Ready() const { return server_ != nullptr && server_->Ready(); }
    std::string Url() const;
    void SetMode(TsaMode mode) { mode_ = mode; }
    int Requests() const { return requests_; }
    // The CA that issued the TSA certificate (PEM).
    const std::string& CaFile() const { return caFile_; }
    const std::string& TsaCertFile() const { return tsaCertFile_; }

private:
    std::string Answer(const std::string& httpRequest);
    std::string Reply(const std::string& query);

    CKitScratch scratch_;
    std::string caFile_;
    std::string tsaCertFile_;
    std::string tsaKeyFile_;
    std::atomic<TsaMode> mode_{TsaMode::kHonest};
    std::atomic<int> requests_{0};
    std::unique_ptr<CKitLoopbackServer> server_;
};

// Runs the openssl command with the arguments; its exit status is 0 (output into *output).
bool Openssl(const std::string& args, std::string* output = nullptr);

}  // namespace KitTest

// The tests' signing server over TLS, with a certificate of the tests' CA, which the process
// trusts through SSL_CERT_FILE while the object lives. Needs KitTestSupport (kit_add_test).
#pragma once

#include <stdlib.h>

#include <string>

#include "KitTestCa.h"
#include "ptx_signing_server.h"

namespace ptx_test {

class CPtxTlsSigningServer {
public:
    CPtxTlsSigningServer() : files_(ca_.Server()), server_(files_.certificate, files_.key) {
        setenv("SSL_CERT_FILE", ca_.CaFile().c_str(), 1);
    }
    ~CPtxTlsSigningServer() { unsetenv("SSL_CERT_FILE"); }
    CPtxTlsSigningServer(const CPtxTlsSigningServer&) = delete;
    CPtxTlsSigningServer& operator=(const CPtxTlsSigningServer&) = delete;

    bool Ready() const { return ca_.Ready() && server_.Ready(); }
    std::string Error() const { return ca_.Error(); }
    CPtxSigningServer& Server() { return server_; }
    // From now on the process trusts a CA that did not issue the server's certificate.
    void TrustAnotherCa() { setenv("SSL_CERT_FILE", ca_.OtherCaFile().c_str(), 1); }

private:
    const KitTest::CKitTestCa ca_;
    const KitTest::KitTlsFiles files_;
    CPtxSigningServer server_;
};

}  // namespace ptx_test

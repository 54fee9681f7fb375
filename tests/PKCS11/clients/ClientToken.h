#pragma once
// A token for real PKCS#11 clients, made afresh for one test, behind one of two modules: the
// token library on a virtual token of the test's own (a user's token: application "VeltoRsa"
// with containers "rsa-1" and "sm2-2", keys and certificates), or SoftHSMv2 on a token in a
// scratch folder (SOFTHSM2_CONF) holding the same RSA keys' names, ids and certificate
// subjects. Each client runs in a process of its own with the environment its module needs;
// every wait is bounded.

#include <memory>
#include <string>
#include <vector>

#include "DeliverToken.h"

namespace KvClients {

enum class Module { kTokenLibrary, kSoftHsm };

// The user PIN of both tokens.
constexpr const char* kUserPin = "user1234";
// CKA_IDs of the RSA signing and exchange keys, as the token library names them.
constexpr const char* kRsaSignId = "rsa-1#1";
constexpr const char* kRsaExchangeId = "rsa-1#2";

// A signature that pkcs11-tool makes and the openssl command checks against the certificate.
struct SignatureCase {
    const char* id;
    const char* mechanism;              // pkcs11-tool's -m
    std::vector<std::string> dgstArgs;  // openssl dgst options before -verify
};

// What one module shows beyond the standard, and the names it takes for new keys.
struct ModuleTraits {
    const char* name;
    std::vector<std::string> slotListing;    // in pkcs11-tool -L
    std::vector<std::string> objectListing;  // in -O before a login
    std::vector<std::string> mechanisms;     // in -M
    std::vector<SignatureCase> signatures;   // beyond SHA256-RSA-PKCS with kRsaSignId
    // A key pair generated or a private key written, and the certificate beside it: the token
    // library keeps them only in the containers its fixed labels name.
    const char* keyLabel;
    const char* certLabel;
    const char* keyId;
};

const ModuleTraits& Traits(Module module);

class CClientToken {
public:
    explicit CClientToken(Module module);
    ~CClientToken();
    CClientToken(const CClientToken&) = delete;
    CClientToken& operator=(const CClientToken&) = delete;

    // True when the token is made and holds its keys; Error() says what failed.
    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    const ModuleTraits& Traits() const { return KvClients::Traits(module_); }
    // A path inside the test's scratch folder.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // pkcs11-tool --module <module> args...: its exit code, its output in *output.
    int Tool(const std::vector<std::string>& args, std::string* output) const;
    // The same logged in as the user.
    int UserTool(const std::vector<std::string>& args, std::string* output) const;
    // The openssl command.
    int Openssl(const std::vector<std::string>& args, std::string* output) const;
    // A Python program (Debian's python3) given as its path, with the module's path and the user
    // PIN as its arguments.
    int Python(const std::string& program, std::string* output) const;

private:
    int Run(std::vector<std::string> argv, std::string* output) const;
    void MakeSoftHsmToken();

    Module module_;
    std::string dir_;
    std::string modulePath_;
    std::vector<std::string> env_;
    std::unique_ptr<KvDeliver::CDeliverToken> virtualToken_;
    std::string error_;
};

}  // namespace KvClients

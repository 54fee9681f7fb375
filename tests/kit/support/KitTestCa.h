#pragma once
// Certificates for the TLS tests, made with the openssl command: a CA, a server certificate it
// issues for 127.0.0.1 and "localhost", one it issues for another name only, and a second CA
// that issued nothing the servers present.

#include <string>
#include <vector>

#include "KitLoopbackServer.h"
#include "KitScratch.h"

namespace KitTest {

// The words of a text split at white space, as the tests write command lines without quotes.
std::vector<std::string> SplitWords(const std::string& text);
// The openssl command with the words of args (bounded in time): its exit status, and what it
// printed into output.
int RunOpenssl(const std::string& args, std::string* output);

class CKitTestCa {
public:
    CKitTestCa();
    bool Ready() const { return ready_; }
    std::string Error() const { return error_; }

    const std::string& CaFile() const { return caFile_; }
    const std::string& OtherCaFile() const { return otherCaFile_; }
    // The server's certificate and key for 127.0.0.1 and localhost, and for "other.example".
    KitTlsFiles Server() const { return server_; }
    KitTlsFiles WrongName() const { return wrongName_; }

private:
    bool Openssl(const std::string& args);
    bool Issue(const std::string& name, const std::string& subjectAltName, KitTlsFiles* files);

    CKitScratch scratch_;
    bool ready_ = false;
    std::string error_;
    std::string caFile_;
    std::string otherCaFile_;
    KitTlsFiles server_;
    KitTlsFiles wrongName_;
};

}  // namespace KitTest

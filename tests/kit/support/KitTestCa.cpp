#include "KitTestCa.h"

#include <sstream>
#include <vector>

#include "DeliverChild.h"

namespace KitTest {

namespace {

constexpr int kToolSeconds = 60;

}  // namespace

std::vector<std::string> SplitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

int RunOpenssl(const std::string& args, std::string* output) {
    std::vector<std::string> argv = {"openssl"};
    for (const std::string& word : SplitWords(args)) {
        argv.push_back(word);
    }
    return KvDeliver::RunTool(argv, {}, kToolSeconds, output);
}

bool CKitTestCa::Openssl(const std::string& args) {
    std::string output;
    if (RunOpenssl(args, &output) != 0) {
        error_ = "openssl " + args + ": " + output;
        return false;
    }
    return true;
}

bool CKitTestCa::Issue(const std::string& name, const std::string& subjectAltName,
                       KitTlsFiles* files) {
    const std::string dir = scratch_.Dir();
    files->certificate = scratch_.Path(name + ".pem");
    files->key = scratch_.Path(name + ".key");
    const std::string request = scratch_.Path(name + ".csr");
    const std::string extensions = scratch_.Path(name + ".ext");
    WriteFile(extensions, "basicConstraints=CA:FALSE\nsubjectAltName=" + subjectAltName + "\n");
    return Openssl("req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                   files->key + " -out " + request + " -subj /CN=" + name) &&
           Openssl("x509 -req -in " + request + " -CA " + caFile_ + " -CAkey " +
                   scratch_.Path("ca.key") + " -CAcreateserial -days 2 -out " + files->certificate +
                   " -extfile " + extensions);
}

CKitTestCa::CKitTestCa() {
    caFile_ = scratch_.Path("ca.pem");
    otherCaFile_ = scratch_.Path("other-ca.pem");
    const std::string caArgs =
        "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign ";
    ready_ = Openssl(caArgs + "-keyout " + scratch_.Path("ca.key") + " -out " + caFile_ +
                     " -subj /CN=KitTestCA") &&
             Openssl(caArgs + "-keyout " + scratch_.Path("other-ca.key") + " -out " + otherCaFile_ +
                     " -subj /CN=KitOtherCA") &&
             Issue("localhost", "IP:127.0.0.1,DNS:localhost", &server_) &&
             Issue("other.example", "DNS:other.example", &wrongName_);
}

}  // namespace KitTest

/*
 * Sets up a token for PKCS#11 client programs and runs command-line tools against it. The
 * CClientToken constructor makes a scratch folder, then either starts a virtual token or builds a
 * SoftHSM token from RSA keys shared by the whole process. Either way it sets modulePath_ and
 * env_, which the tool methods depend on, and a failed step leaves its text in error_. The tool
 * methods put their fixed arguments in front of the caller's and end in Run, which supplies the
 * environment and the time limit.
 */
#include "ClientToken.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "DeliverChild.h"

namespace KvClients {

namespace {

constexpr int kToolSeconds = 300;

// The position matters: it names the key files and picks the id in MakeSoftHsmToken, sign first
// and exchange second.
const std::vector<std::string> kRsaSubjects = {"CN=VeltoRsa rsa-1 sign",
                                               "CN=VeltoRsa rsa-1 exchange"};

std::string MakeScratch() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/kvclients.XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
}

void RemoveScratch(const std::string& dir) {
    if (!dir.empty()) {
        // With an error_code a failed removal is not thrown, which matters because destructors
        // call this.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

// The RSA keys and certificates that SoftHSM tokens get, made once per test process with the
// openssl command: "<n>.key" (PKCS#8 PEM) and "<n>.der" for the n-th of kRsaSubjects.
class CSoftHsmKeys {
public:
    CSoftHsmKeys() : dir_(MakeScratch()) {
        for (size_t i = 0; i < kRsaSubjects.size() && error_.empty(); ++i) {
            const std::string base = dir_ + "/" + std::to_string(i);
            std::string output;
            // The key stays unencrypted (-nodes), so the later import needs no passphrase. The
            // slash gives -subj its form, as in "/CN=VeltoRsa rsa-1 sign".
            if (KvDeliver::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                    "-keyout", base + ".key", "-subj", "/" + kRsaSubjects[i],
                                    "-days", "30", "-outform", "der", "-out", base + ".der"},
                                   {}, kToolSeconds, &output) != 0) {
                error_ = output;
            }
        }
    }
    ~CSoftHsmKeys() { RemoveScratch(dir_); }
    std::string File(size_t index, const char* suffix) const {
        return dir_ + "/" + std::to_string(index) + suffix;
    }
    const std::string& Error() const { return error_; }

private:
    std::string dir_;
    std::string error_;
};

const CSoftHsmKeys& SoftHsmKeys() {
    // Built on the first call, so a run that uses only the token library generates no keys. A
    // failure is kept as well: later callers get the same error without another attempt.
    static const CSoftHsmKeys keys;
    return keys;
}

}  // namespace

const ModuleTraits& Traits(Module module) {
    // The values are matched to the members of ModuleTraits by position, so both tables must
    // follow any change in its order.
    static const ModuleTraits tokenLibrary = {
        "TokenLibrary",
        {"token label        : vtoken", "(empty)"},
        {"CN=VeltoRsa sm2-2 sign", "CN=VeltoRsa sm2-2 exchange"},
        {"mechtype-0x10009", "mechtype-0x10004", "mechtype-0x10001"},
        {{"sm2-2#1", "0x10004", {"-sm3", "-sigopt", "distid:1234567812345678"}}},
        "VELTO_PKCS11_PRI_SIG",
        "VELTO_PKCS11_CERT_SIG",
        "RSA1#1",
    };
    static const ModuleTraits softHsm = {
        "SoftHsm", {"token label        : clients"}, {}, {}, {}, "new key", "new cert", "RSA1#1",
    };
    return module == Module::kTokenLibrary ? tokenLibrary : softHsm;
}

CClientToken::CClientToken(Module module) : module_(module), dir_(MakeScratch()) {
    if (dir_.empty()) {
        error_ = "no scratch folder";
        return;
    }
    if (module == Module::kTokenLibrary) {
        virtualToken_ = std::make_unique<KvDeliver::CDeliverToken>("rsa,sm2");
        modulePath_ = KV_MODULE_PATH;
        env_ = virtualToken_->ClientEnv();
        if (!virtualToken_->Ready()) {
            error_ = "the virtual token did not start";
        }
        return;
    }
    MakeSoftHsmToken();
}

CClientToken::~CClientToken() {
    RemoveScratch(dir_);
}

// The order counts: env_ must name the configuration before the first Run, or SoftHSM would use
// its default one, and modulePath_ must be set before UserTool.
void CClientToken::MakeSoftHsmToken() {
    const CSoftHsmKeys& keys = SoftHsmKeys();
    if (!keys.Error().empty()) {
        error_ = keys.Error();
        return;
    }
    modulePath_ = KV_SOFTHSM_MODULE;
    const std::string conf = Path("softhsm2.conf");
    std::filesystem::create_directory(Path("tokens"));
    // The temporary stream closes at the end of this statement, so the file is complete before
    // softhsm2-util reads it.
    std::ofstream(conf) << "directories.tokendir = " << Path("tokens")
                        << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    env_ = {"SOFTHSM2_CONF=" + conf};
    std::string output;
    // --free takes whichever slot is uninitialised, so the imports below find the token by its
    // label, not by a slot number.
    if (Run({"softhsm2-util", "--init-token", "--free", "--label", "clients", "--so-pin",
             "so-pin-1234", "--pin", kUserPin},
            &output) != 0) {
        error_ = output;
        return;
    }
    // Needs an entry for each of kRsaSubjects, in the same order.
    const char* ids[] = {kRsaSignId, kRsaExchangeId};
    for (size_t i = 0; i < kRsaSubjects.size(); ++i) {
        const std::string id = KvDeliver::Hex(ids[i]);
        // Key and certificate get the same id and label, which lets a client pair them. The
        // certificate is written through the PKCS#11 module itself, after a login.
        if (Run({"softhsm2-util", "--import", keys.File(i, ".key"), "--token", "clients", "--label",
                 "rsa-1", "--id", id, "--pin", kUserPin},
                &output) != 0 ||
            UserTool({"--write-object", keys.File(i, ".der"), "--type", "cert", "--label", "rsa-1",
                      "--id", id},
                     &output) != 0) {
            error_ = output;
            return;
        }
    }
}

int CClientToken::Tool(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"pkcs11-tool", "--module", modulePath_};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, output);
}

// The resulting command is pkcs11-tool --module <path> --login --pin <PIN>, followed by args.
int CClientToken::UserTool(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"--login", "--pin", kUserPin};
    argv.insert(argv.end(), args.begin(), args.end());
    return Tool(argv, output);
}

int CClientToken::Openssl(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, output);
}

// The program finds the module path in its first argument and the user PIN in its second.
int CClientToken::Python(const std::string& program, std::string* output) const {
    return Run({KV_DEBIAN_PYTHON, program, modulePath_, kUserPin}, output);
}

int CClientToken::Run(std::vector<std::string> argv, std::string* output) const {
    // Drops the text of an earlier command, so a string reused over several calls, as in
    // MakeSoftHsmToken, does not carry it into error_. output must not be null.
    output->clear();
    return KvDeliver::RunTool(argv, env_, kToolSeconds, output);
}

}  // namespace KvClients

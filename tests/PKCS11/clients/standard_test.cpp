// OpenSC's pkcs11-tool as a user runs it, with cases any conforming module passes: each runs on
// the token library (virtual token) and on SoftHSMv2, and what a module shows of its own comes
// from its traits. The openssl command checks every signature and decryption.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientToken.h"

namespace {

using KvClients::CClientToken;
using KvClients::Module;
using KvDeliver::Hex;
using KvDeliver::ReadFile;
using KvDeliver::WriteFile;

// Drives a PKCS#11 module from outside, by running pkcs11-tool, openssl and a Python client
// against it, once for each module the suite is instantiated with. SetUp makes the token, the
// tests call the helpers, and the commands hand data to each other through files whose names Path
// builds in the scratch folder. A helper records a failed command as a test failure but still
// returns, so the steps after it run too. Where a command is meant to fail, the test calls token_
// directly and checks the exit code itself.
class StandardClients : public ::testing::TestWithParam<Module> {
protected:
    void SetUp() override {
        // A token for each test, so what one test writes, deletes or spends on a wrong PIN is not
        // seen by the next. A fatal failure in SetUp makes GoogleTest skip the test body, so the
        // tests may use token_ unchecked.
        token_ = std::make_unique<CClientToken>(GetParam());
        ASSERT_TRUE(token_->Ready()) << token_->Error();
    }

    // pkcs11-tool (logged in as the user, or not); fails the test unless it succeeds.
    std::string UserTool(const std::vector<std::string>& args) {
        std::string output;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a string does not allow.
        EXPECT_EQ(token_->UserTool(args, &output), 0) << output;
        return output;
    }
    std::string Tool(const std::vector<std::string>& args) {
        std::string output;
        EXPECT_EQ(token_->Tool(args, &output), 0) << output;
        return output;
    }
    std::string Openssl(const std::vector<std::string>& args) {
        std::string output;
        EXPECT_EQ(token_->Openssl(args, &output), 0) << output;
        return output;
    }
    // The public key (PEM) of the certificate the token keeps under this CKA_ID.
    std::string CertificateKey(const std::string& id) {
        // Only the file name is changed by Path; the id itself keeps its '#'. For "rsa-1#1" the
        // tool looks up the hex of those seven characters and writes the certificate to
        // rsa-1_1.crt, and openssl takes its public key out into rsa-1_1.pub.
        const std::string der = Path(id + ".crt");
        UserTool({"--read-object", "--type", "cert", "--id", Hex(id), "-o", der});
        const std::string pem = Path(id + ".pub");
        Openssl({"x509", "-inform", "der", "-in", der, "-pubkey", "-noout", "-out", pem});
        return pem;
    }
    std::string Path(const std::string& name) const {
        std::string safe = name;
        for (char& c : safe) c = c == '#' ? '_' : c;
        return token_->Path(safe);
    }
    // Once deleted, an object is no longer listed (`listed`: what showed it) and reading it by
    // its label fails.
    void ExpectGone(const char* type, const std::string& label, const std::string& listed) {
        // `listed` must be text no other object on the token shows, or the check fails although
        // the object is gone.
        EXPECT_EQ(UserTool({"-O"}).find(listed), std::string::npos);
        std::string output;
        // The fixture's UserTool would count the refusal as a failure, so the call goes to the
        // token, where any exit code but 0 passes.
        EXPECT_NE(token_->UserTool(
                      {"--read-object", "--type", type, "--label", label, "-o", Path("gone.bin")},
                      &output),
                  0)
            << output;
    }

    std::unique_ptr<CClientToken> token_;
};

// Each part is looked for from the start of the output, so their order does not matter. The trace
// names the missing one.
void ExpectAll(const std::string& output, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        EXPECT_NE(output.find(part), std::string::npos) << output;
    }
}

TEST_P(StandardClients, ListsTheSlotsWithTheToken) {
    const std::string slots = Tool({"-L"});
    ExpectAll(slots, {"token initialized", "login required"});
    ExpectAll(slots, token_->Traits().slotListing);
}

TEST_P(StandardClients, ListsTheMechanisms) {
    const std::string mechanisms = Tool({"-M"});
    ExpectAll(mechanisms,
              {"SHA256", "RSA-PKCS", "RSA-PKCS-KEY-PAIR-GEN", "SHA256-RSA-PKCS", "RSA-X-509"});
    ExpectAll(mechanisms, token_->Traits().mechanisms);
}

// Certificates for anyone, private keys only after a login.
TEST_P(StandardClients, ListsTheObjectsWithAndWithoutLogin) {
    const std::string objects = Tool({"-O"});
    ExpectAll(objects, {"Certificate Object", "label:      rsa-1", "CN=VeltoRsa rsa-1 sign",
                        "CN=VeltoRsa rsa-1 exchange"});
    ExpectAll(objects, token_->Traits().objectListing);
    EXPECT_EQ(objects.find("Private Key Object"), std::string::npos) << objects;
    const std::string logged = UserTool({"-O"});
    EXPECT_NE(logged.find("Private Key Object; RSA"), std::string::npos);
    // Every attribute the tool asks of a key is answered.
    for (const std::string& listing : {objects, logged}) {
        EXPECT_EQ(listing.find("warning"), std::string::npos) << listing;
    }
}

TEST_P(StandardClients, WrongPinIsReportedAsSuch) {
    std::string output;
    EXPECT_NE(token_->Tool({"-O", "--login", "--pin", "000000"}, &output), 0) << output;
    // The exit code alone could come from some other failure, so the output must name the PIN
    // error.
    EXPECT_NE(output.find("CKR_PIN_INCORRECT"), std::string::npos) << output;
}

TEST_P(StandardClients, SignaturesVerifyInTheModuleAndInOpenssl) {
    const std::string data = Path("signed.bin");
    ASSERT_TRUE(WriteFile(data, std::string(3000, 'd') + "end"));
    std::vector<KvClients::SignatureCase> cases = {
        {KvClients::kRsaSignId, "SHA256-RSA-PKCS", {"-sha256"}}};
    const auto& more = token_->Traits().signatures;
    cases.insert(cases.end(), more.begin(), more.end());
    for (const KvClients::SignatureCase& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string signature = Path(std::string(c.id) + ".sig");
        const std::string signing =
            UserTool({"--sign", "-m", c.mechanism, "--id", Hex(c.id), "-i", data, "-o", signature});
        EXPECT_EQ(signing.find("warning"), std::string::npos) << signing;
        EXPECT_NE(UserTool({"--verify", "-m", c.mechanism, "--id", Hex(c.id), "-i", data,
                            "--signature-file", signature})
                      .find("Signature is valid"),
                  std::string::npos);
        // For the shared case this builds "dgst -sha256 -verify rsa-1_1.pub -signature rsa-1_1.sig
        // signed.bin" (folders left out). The case's own options go in before -verify and the data
        // file stays last, since openssl stops reading options at the first file name.
        std::vector<std::string> args = {"dgst"};
        args.insert(args.end(), c.dgstArgs.begin(), c.dgstArgs.end());
        // The key comes from the certificate on the token, so this also proves that the
        // certificate belongs to the private key that signed.
        args.insert(args.end(), {"-verify", CertificateKey(c.id), "-signature", signature, data});
        EXPECT_NE(Openssl(args).find("Verified OK"), std::string::npos);
    }
}

// (pkcs11-tool encrypts with secret keys only; RSA encryption is the openssl command's.)
TEST_P(StandardClients, DecryptsWhatOpensslEncrypted) {
    const std::string plain = Path("plain.bin");
    const std::string cipher = Path("cipher.bin");
    const std::string back = Path("back.bin");
    // 32 bytes. PKCS#1 v1.5 padding takes at least 11 bytes of the modulus length, so a text used
    // here has to stay that much shorter than the key.
    ASSERT_TRUE(WriteFile(plain, "a session key of thirty-two byte"));
    Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", CertificateKey(KvClients::kRsaExchangeId),
             "-in", plain, "-out", cipher});
    // pkeyutl pads with PKCS#1 v1.5 unless told otherwise, and RSA-PKCS is the mechanism that
    // takes this padding off again; with a raw RSA mechanism back.bin would hold the padding as
    // well.
    UserTool({"--decrypt", "-m", "RSA-PKCS", "--id", Hex(KvClients::kRsaExchangeId), "-i", cipher,
              "-o", back});
    EXPECT_EQ(ReadFile(back), ReadFile(plain));
}

TEST_P(StandardClients, GeneratesAnRsaKeyPairThatSigns) {
    const std::string id = Hex(token_->Traits().keyId);
    const std::string made = UserTool({"--keypairgen", "--key-type", "rsa:2048", "--label",
                                       token_->Traits().keyLabel, "--id", id, "--usage-sign"});
    EXPECT_NE(made.find("Key pair generated"), std::string::npos) << made;
    EXPECT_NE(made.find("RSA 2048 bits"), std::string::npos) << made;

    const std::string pubDer = Path("generated.pub.der");
    const std::string pubPem = Path("generated.pub.pem");
    // CertificateKey is no help here, as the new pair has no certificate. The public key object is
    // read as DER and turned into the PEM file that -verify gets.
    UserTool({"--read-object", "--type", "pubkey", "--id", id, "-o", pubDer});
    Openssl({"pkey", "-pubin", "-inform", "der", "-in", pubDer, "-out", pubPem});
    const std::string data = Path("generated.data");
    const std::string signature = Path("generated.sig");
    ASSERT_TRUE(WriteFile(data, std::string(1000, 'd') + "signed by a key made on the token"));
    UserTool({"--sign", "-m", "SHA256-RSA-PKCS", "--id", id, "-i", data, "-o", signature});
    EXPECT_NE(Openssl({"dgst", "-sha256", "-verify", pubPem, "-signature", signature, data})
                  .find("Verified OK"),
              std::string::npos);
}

TEST_P(StandardClients, DataObjectsAreWrittenReadAndDeleted) {
    const std::string data = Path("data.bin");
    Openssl({"rand", "-out", data, "300"});
    // The length is given because a string built from the literal alone would end at its zero
    // byte: 16 bytes before it, the zero and 11 after it make 28.
    ASSERT_TRUE(WriteFile(Path("zero.bin"), std::string("application data\0with a zero", 28)));
    const struct {
        const char* label;
        std::vector<std::string> naming;  // after the label
        const char* file;
    } cases[] = {
        {"notes", {"--application-label", "deliver"}, "zero.bin"},
        {"tool public data", {}, "data.bin"},
        {"tool private data", {"--private"}, "data.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> write = {"--write-object", Path(c.file), "--type",
                                          "data",           "--label",    c.label};
        write.insert(write.end(), c.naming.begin(), c.naming.end());
        UserTool(write);
        // With its quotes, as the tool prints a label, so a longer label that contains this one
        // does not match.
        const std::string listed = std::string("'") + c.label + "'";
        EXPECT_NE(UserTool({"-O"}).find(listed), std::string::npos);
        UserTool({"--read-object", "--type", "data", "--label", c.label, "-o", Path("back.bin")});
        EXPECT_EQ(ReadFile(Path("back.bin")), ReadFile(Path(c.file)));
        UserTool({"--delete-object", "--type", "data", "--label", c.label});
        ExpectGone("data", c.label, listed);
    }
}

TEST_P(StandardClients, CertificateIsWrittenReadAndDeleted) {
    const std::string certDer = Path("written.der");
    // -nodes leaves the key file without a passphrase, which openssl would otherwise ask for.
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("written.key"),
             "-subj", "/CN=written by pkcs11-tool", "-days", "2", "-outform", "der", "-out",
             certDer});
    UserTool({"--write-object", certDer, "--type", "cert", "--label", "written", "--id",
              Hex("written#1")});
    EXPECT_NE(UserTool({"-O"}).find("CN=written by pkcs11-tool"), std::string::npos);
    UserTool({"--read-object", "--type", "cert", "--label", "written", "-o", Path("back.der")});
    EXPECT_EQ(ReadFile(Path("back.der")), ReadFile(certDer));
    UserTool({"--delete-object", "--type", "cert", "--label", "written"});
    ExpectGone("cert", "written", "CN=written by pkcs11-tool");
}

// A private key written from a PKCS#8 file, and its certificate beside it.
TEST_P(StandardClients, CertificateBesideItsKeyIsWrittenReadAndDeleted) {
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("key.pem"), "-subj",
             "/CN=tool", "-days", "30", "-outform", "DER", "-out", Path("cert.der")});
    // req writes the key as PEM; the tool is given DER, so it is converted to an unencrypted
    // PKCS#8 file first.
    Openssl({"pkcs8", "-topk8", "-nocrypt", "-in", Path("key.pem"), "-outform", "DER", "-out",
             Path("key.der")});
    const std::string id = Hex(token_->Traits().keyId);
    const std::string certLabel = token_->Traits().certLabel;
    UserTool({"--write-object", Path("key.der"), "--type", "privkey", "--label",
              token_->Traits().keyLabel, "--id", id});
    // The certificate takes the key's id, which is how PKCS#11 clients match the two, but a label
    // of its own, so that reading and deleting by label reach the certificate.
    UserTool(
        {"--write-object", Path("cert.der"), "--type", "cert", "--label", certLabel, "--id", id});
    UserTool({"--read-object", "--type", "cert", "--label", certLabel, "-o", Path("back.der")});
    EXPECT_EQ(ReadFile(Path("back.der")), ReadFile(Path("cert.der")));
    UserTool({"--delete-object", "--type", "cert", "--label", certLabel});
    // The key was not deleted, so the certificate's subject line is what must be missing. The line
    // end keeps a longer name that begins with "tool" from matching.
    ExpectGone("cert", certLabel, "DN: CN=tool\n");
}

// PyKCS11 as applications use it (pykcs11_client.py). Its digest([]) is refused by PyKCS11
// itself (1.5 answers CKR_ARGUMENTS_BAD for empty input without calling the module, and leaves
// the operation it started), so the empty message's answer is either its digest or that.
TEST_P(StandardClients, PyKcs11DigestsAndLogsIn) {
    std::string output;
    EXPECT_EQ(token_->Python(KV_PYKCS11_CLIENT, &output), 0) << output;
    ExpectAll(output, {"digest of b'abc': "
                       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                       "login: ok"});
    const bool empty = output.find(
                           "digest of []: "
                           "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") !=
                           std::string::npos ||
                       output.find("digest of []: CKR_ARGUMENTS_BAD") != std::string::npos;
    EXPECT_TRUE(empty) << output;
}

INSTANTIATE_TEST_SUITE_P(Modules, StandardClients,
                         ::testing::Values(Module::kTokenLibrary, Module::kSoftHsm),
                         [](const ::testing::TestParamInfo<Module>& info) {
                             // GoogleTest takes this as the end of each test's name, so a module's
                             // trait name must be unique and hold only letters, digits and
                             // underscores.
                             return std::string(KvClients::Traits(info.param).name);
                         });

}  // namespace

// OpenSC's pkcs11-tool against the token library on a user's token, as a user runs it; every
// signature and decryption is checked by the openssl command.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeliverToken.h"
#include "P11Road.h"

namespace {

using KvDeliver::CDeliverToken;
using KvDeliver::Hex;
using KvDeliver::ReadFile;
using KvDeliver::WriteFile;

const std::string kPin = KvP11Road::kUserPin;

class Pkcs11Tool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { token_ = new CDeliverToken("rsa,sm2"); }
    static void TearDownTestSuite() {
        delete token_;
        token_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(token_->Ready()); }

    // pkcs11-tool with a logged-in user; fails the test unless it succeeds.
    std::string UserTool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--login", "--pin", kPin});
        return Tool(args);
    }
    std::string Tool(const std::vector<std::string>& args) {
        std::string output;
        EXPECT_EQ(token_->Pkcs11Tool(args, &output), 0) << output;
        return output;
    }
    std::string Openssl(const std::vector<std::string>& args) {
        std::string output;
        EXPECT_EQ(token_->Openssl(args, &output), 0) << output;
        return output;
    }
    // The public key (PEM) of the certificate the token keeps under this CKA_ID.
    std::string CertificateKey(const std::string& id) {
        const std::string der = Path(id + ".crt");
        UserTool({"--read-object", "--type", "cert", "--id", Hex(id), "-o", der});
        const std::string pem = Path(id + ".pub");
        Openssl({"x509", "-inform", "der", "-in", der, "-pubkey", "-noout", "-out", pem});
        return pem;
    }
    // Writes the file as an object of this type, finds it listed, reads it back by its label
    // (the first two words of `naming`) and deletes it.
    void ObjectRoundTrip(const char* type, const std::vector<std::string>& naming,
                         const std::string& file, const char* listed) {
        std::vector<std::string> write = {"--write-object", file, "--type", type};
        write.insert(write.end(), naming.begin(), naming.end());
        UserTool(write);
        EXPECT_NE(UserTool({"-O"}).find(listed), std::string::npos);

        const std::string back = Path(std::string(type) + ".back");
        std::vector<std::string> read = {"--read-object", "--type", type, "-o", back};
        read.insert(read.end(), naming.begin(), naming.begin() + 2);
        UserTool(read);
        EXPECT_EQ(ReadFile(back), ReadFile(file));

        std::vector<std::string> remove = {"--delete-object", "--type", type};
        remove.insert(remove.end(), naming.begin(), naming.begin() + 2);
        UserTool(remove);
        EXPECT_EQ(UserTool({"-O"}).find(listed), std::string::npos);
    }
    static std::string Path(const std::string& name) {
        std::string safe = name;
        for (char& c : safe) c = c == '#' ? '_' : c;
        return token_->Path(safe);
    }

    static CDeliverToken* token_;
};

CDeliverToken* Pkcs11Tool::token_ = nullptr;

TEST_F(Pkcs11Tool, ListsSlotsObjectsAndMechanisms) {
    const std::string slots = Tool({"-L"});
    EXPECT_NE(slots.find("token initialized"), std::string::npos) << slots;
    EXPECT_NE(slots.find("login required"), std::string::npos) << slots;

    const std::string objects = Tool({"-O"});
    for (const char* subject : {"CN=VeltoRsa rsa-1 sign", "CN=VeltoRsa rsa-1 exchange",
                                "CN=VeltoRsa sm2-2 sign", "CN=VeltoRsa sm2-2 exchange"}) {
        SCOPED_TRACE(subject);
        EXPECT_NE(objects.find(subject), std::string::npos) << objects;
    }
    // Private keys only after a login.
    EXPECT_EQ(objects.find("Private Key Object"), std::string::npos) << objects;
    EXPECT_NE(UserTool({"-O"}).find("Private Key Object; RSA"), std::string::npos);

    const std::string mechanisms = Tool({"-M"});
    for (const char* mechanism : {"RSA-PKCS-KEY-PAIR-GEN", "SHA256-RSA-PKCS", "RSA-X-509",
                                  "mechtype-0x10009", "mechtype-0x10004", "mechtype-0x10001"}) {
        SCOPED_TRACE(mechanism);
        EXPECT_NE(mechanisms.find(mechanism), std::string::npos) << mechanisms;
    }
}

// The tool's own self-test. Its multi-part signature check starts with RSA-PKCS, a single-part
// mechanism: the provider refuses C_SignUpdate for it with CKR_MECHANISM_INVALID, which the tool
// counts as its one error; everything else must pass.
TEST_F(Pkcs11Tool, SelfTest) {
    std::string output;
    token_->Pkcs11Tool({"--login", "--pin", kPin, "--test"}, &output);
    EXPECT_NE(output.find("all 4 digest functions seem to work"), std::string::npos) << output;
    EXPECT_NE(output.find("SHA256-RSA-PKCS: OK"), std::string::npos) << output;
    EXPECT_NE(output.find("Decryption (currently only for RSA)"), std::string::npos) << output;
    EXPECT_NE(output.find("RSA-PKCS: OK"), std::string::npos) << output;
    EXPECT_NE(output.find("C_SignUpdate failed: CKR_MECHANISM_INVALID"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\n1 errors"), std::string::npos) << output;
}

TEST_F(Pkcs11Tool, SignaturesVerifyWithOpenssl) {
    const std::string data = Path("signed.bin");
    ASSERT_TRUE(WriteFile(data, std::string(3000, 'd') + "end"));
    struct Case {
        const char* id;
        const char* mechanism;
        std::vector<std::string> verify;  // openssl dgst options before -verify
    };
    const Case cases[] = {
        {"rsa-1#1", "SHA256-RSA-PKCS", {"-sha256"}},
        {"sm2-2#1", "0x10004", {"-sm3", "-sigopt", "distid:1234567812345678"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string signature = Path(std::string(c.id) + ".sig");
        UserTool({"--sign", "-m", c.mechanism, "--id", Hex(c.id), "-i", data, "-o", signature});
        // The module checks it, and so does OpenSSL with the certificate's key.
        EXPECT_NE(UserTool({"--verify", "-m", c.mechanism, "--id", Hex(c.id), "-i", data,
                            "--signature-file", signature})
                      .find("Signature is valid"),
                  std::string::npos);
        std::vector<std::string> args = {"dgst"};
        args.insert(args.end(), c.verify.begin(), c.verify.end());
        args.insert(args.end(), {"-verify", CertificateKey(c.id), "-signature", signature, data});
        EXPECT_NE(Openssl(args).find("Verified OK"), std::string::npos);
    }
}

TEST_F(Pkcs11Tool, DecryptsWhatOpensslEncrypted) {
    const std::string plain = Path("plain.bin");
    const std::string cipher = Path("cipher.bin");
    const std::string back = Path("back.bin");
    ASSERT_TRUE(WriteFile(plain, "a session key of thirty-two byte"));
    Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", CertificateKey("rsa-1#2"), "-in", plain,
             "-out", cipher});
    UserTool({"--decrypt", "-m", "RSA-PKCS", "--id", Hex("rsa-1#2"), "-i", cipher, "-o", back});
    EXPECT_EQ(ReadFile(back), ReadFile(plain));
}

// Key pairs are made in the container the edition's fixed label names ("RSA1"), on the side
// the id names in the provider's own form.
TEST_F(Pkcs11Tool, GeneratesAnRsaKeyPairThatSigns) {
    const std::string made = UserTool({"--keypairgen", "--key-type", "rsa:2048", "--label",
                                       "VELTO_PKCS11_PRI_SIG", "--id", Hex("RSA1#1")});
    EXPECT_NE(made.find("Key pair generated"), std::string::npos) << made;
    EXPECT_NE(made.find("RSA 2048 bits"), std::string::npos) << made;

    const std::string pubDer = Path("generated.pub.der");
    const std::string pubPem = Path("generated.pub.pem");
    UserTool({"--read-object", "--type", "pubkey", "--id", Hex("RSA1#1"), "-o", pubDer});
    Openssl({"pkey", "-pubin", "-inform", "der", "-in", pubDer, "-out", pubPem});
    const std::string data = Path("generated.data");
    const std::string signature = Path("generated.sig");
    ASSERT_TRUE(WriteFile(data, "signed by a key made on the token"));
    UserTool(
        {"--sign", "-m", "SHA256-RSA-PKCS", "--id", Hex("RSA1#1"), "-i", data, "-o", signature});
    EXPECT_NE(Openssl({"dgst", "-sha256", "-verify", pubPem, "-signature", signature, data})
                  .find("Verified OK"),
              std::string::npos);
}

TEST_F(Pkcs11Tool, WritesReadsAndDeletesADataObject) {
    const std::string data = Path("data.bin");
    ASSERT_TRUE(WriteFile(data, std::string("application data\0with a zero", 28)));
    ObjectRoundTrip("data", {"--label", "notes", "--application-label", "deliver"}, data,
                    "'notes'");
}

// A certificate goes into the container its label names, on the side its id ends with.
TEST_F(Pkcs11Tool, WritesReadsAndDeletesACertificate) {
    const std::string certDer = Path("written.der");
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("written.key"),
             "-subj", "/CN=written by pkcs11-tool", "-days", "2", "-outform", "der", "-out",
             certDer});
    ObjectRoundTrip("cert", {"--label", "written", "--id", Hex("written#1")}, certDer,
                    "CN=written by pkcs11-tool");
}

}  // namespace

#pragma once
// The token object storage on the virtual token: a user's token (application "VeltoRsa" with an
// RSA and an SM2 container, keys and certificates) in the fixture's slot, the slot client
// started, the application opened and its user PIN verified; the edition's default application
// is "VeltoRsa", where new objects go. Keys and certificates are made by the openssl command.

#include <string>
#include <vector>

#include "ossl_interop.h"
#include "p11_template.h"
#include "token_blob.h"

#include "p11/object/P11AttrBlob.h"
#include "p11/token/P11TokenStore.h"
#include "SlotFixture.h"

class TokenStoreTest : public KvSlotTest::CSlotTest {
protected:
    void SetUp() override;

    // The blob of a handle through a fresh store (as every entry opens one).
    P11Rc ReadBack(CK_OBJECT_HANDLE handle, P11Bytes* blob);
    // Verifies the user PIN of the application (as SetUp does), for a child process.
    static KvSlotRc VerifyUser(uint32_t app);
    // A container of the application by name, 0 when it has none.
    uint32_t FindContainer(const std::string& name);

    // Runs the openssl command with these arguments in the test's directory.
    bool Openssl(const std::string& args);
    std::vector<uint8_t> FileBytes(const std::string& name);

    // A PKCS#8 private key made by `openssl genpkey` with these arguments (DER).
    Bytes Pkcs8(const std::string& name, const std::string& genpkeyArgs);
    static Pkey Load(const Bytes& pkcs8);
    // Private key objects of a container key spec (label = container, id with the key spec's
    // suffix): RSA decoded from PKCS#8 by the object layer, SM2 from OpenSSL's numbers.
    static P11Bytes RsaKeyBlob(const std::string& container, uint32_t keySpec, const Bytes& p8);
    static P11Bytes Sm2KeyBlob(const std::string& container, uint32_t keySpec, EVP_PKEY* key,
                               size_t scalarLength = 32);
    // Imports a private key object into the container its label and id name.
    P11Rc ImportKey(const P11Bytes& blob, uint32_t* container, CK_OBJECT_HANDLE* handle);

    uint32_t app_ = 0;
    OpensslDir openssl_;
};

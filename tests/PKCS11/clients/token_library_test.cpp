// pkcs11-tool's own self-test against the token library on a user's token, whose one expected
// error is the library's answer for a multi-part signature with a single-part mechanism.

#include <gtest/gtest.h>

#include <string>

#include "ClientToken.h"

namespace {

using KvClients::CClientToken;
using KvClients::Module;

// Random numbers, digests, RSA signatures, verification and decryption with the token's keys.
// The tool's multi-part probe starts with RSA-PKCS: the provider refuses C_SignUpdate for it with
// CKR_MECHANISM_INVALID (the tool expects CKR_FUNCTION_NOT_SUPPORTED), its one error.
TEST(TokenLibraryClients, PkcsToolSelfTest) {
    const CClientToken token(Module::kTokenLibrary);
    ASSERT_TRUE(token.Ready()) << token.Error();
    std::string output;
    token.UserTool({"--test"}, &output);
    size_t errors = 0;
    for (size_t at = output.find("ERR:"); at != std::string::npos;
         at = output.find("ERR:", at + 1)) {
        if (output.compare(at, 18, "ERR: C_SignUpdate ") != 0)
            ++errors;
    }
    EXPECT_EQ(errors, 0u) << output;
    for (const char* passed :
         {"seems to be OK", "all 4 digest functions seem to work", "SHA256-RSA-PKCS: OK",
          "RSA-X-509: OK", "Decryption (currently only for RSA)",
          "C_SignUpdate failed: CKR_MECHANISM_INVALID", "\n1 errors"}) {
        SCOPED_TRACE(passed);
        EXPECT_NE(output.find(passed), std::string::npos) << output;
    }
    // Signature, verification and decryption each pass RSA-PKCS.
    size_t rsaPkcs = 0;
    for (size_t at = output.find("  RSA-PKCS: OK"); at != std::string::npos;
         at = output.find("  RSA-PKCS: OK", at + 1))
        ++rsaPkcs;
    EXPECT_EQ(rsaPkcs, 3u) << output;
    EXPECT_EQ(output.find("Aborting"), std::string::npos) << output;
}

}  // namespace

#pragma once
// The token library's SKF face as a GM/T 0016 application calls it, in a process of its own: the
// SKF interface of a process lives as long as the library stays loaded in it, so tests that
// load the library themselves leave it to a helper. The helper opens the first token's PKCS#11
// application ("VeltoRsa") and answers lines on stdin, one line each:
//   "containers"          -> "containers NAME ..." (the application's containers, sorted)
//   "verify TYPE PIN"     -> "rv HEX" of SKF_VerifyPIN (TYPE 0 administrator, 1 user)
//   "change TYPE OLD NEW" -> "rv HEX" of SKF_ChangePIN
//   "unblock 0 ADMIN NEW" -> "rv HEX" of SKF_UnblockPIN (the user PIN becomes NEW)
//   "tries TYPE"          -> "tries LEFT MAX" from SKF_GetPINInfo, or "rv HEX"
//   "create NAME"         -> "rv HEX" of SKF_CreateContainer (the user PIN verified before)
//   "delete NAME"         -> "rv HEX" of SKF_DeleteContainer
//   "genrsa NAME"         -> "rv HEX" of SKF_GenRSAKeyPair (2,048 bits) in the container
//   "rsasign NAME"        -> "rv HEX" of SKF_RSASignData of 32 bytes with the container's key
//   "uiverify"            -> "rv HEX" of SKF_EX_UiVerifyPin for the user PIN, always asked
//   "quit"
// An application that does not open answers "rv HEX" to the first line and ends.

namespace KvDeliver {

// Runs the helper on the library at `module` (already loaded by this process); the exit code.
int SkfLines(const char* module);

}  // namespace KvDeliver

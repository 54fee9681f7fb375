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
//   "uiverify"            -> "rv HEX" of SKF_EX_UiVerifyPin for the user PIN, always asked
//   "mkfile NAME"         -> "rv HEX" of SKF_CreateFile (16 bytes, read and write rights the
//                            user's) and of SKF_WriteFile of "NAME's secret" into it
//   "read NAME"           -> "data TEXT" (the file's 16 bytes up to the first zero) or "rv HEX" of
//                            SKF_ReadFile
//   "sign NAME"           -> "rv HEX" of SKF_RSASignData of 32 bytes with the container's key
//   "quit"
// An application that does not open answers "rv HEX" to the first line and ends.

namespace KvDeliver {

// Runs the helper on the library at `module` (already loaded by this process); the exit code.
int SkfLines(const char* module);

}  // namespace KvDeliver

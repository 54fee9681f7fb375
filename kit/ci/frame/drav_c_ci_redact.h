#pragma once
// Log texts of the command interface without secrets: members that carry PINs, keys, shares or
// other secrets ("pin", "adminPin", "newPin", "authCode", "prikey", "symKey", "keypair", every
// "ptx_*" ...), whatever the case of their name and at any depth, are replaced by "***".

#include <string>

// A request text for the log; a text that is not JSON is reduced to its length.
std::string drav_c_ci_redactRequest(const char* request);

// A response text for the log: its "data", when it is a string holding JSON, is masked the same
// way; other string data is reduced to its length (it may be a plaintext or a key).
std::string drav_c_ci_redactResponse(const char* response);

#pragma once
// The control functions of the tests' SKF library, as the tests find them with dlsym in the
// library the kit loaded. Devices are listed as "MOCK0", "MOCK1"... and connect by that name or
// their serial number.

#include <cstdint>

extern "C" {
// Forgets every device and replaces them by fresh ones with these serials ("A,B"); clears the
// call log and injected failures.
typedef void (*mockskf_reset_fn)(const char* serials);
// An application with its PINs (10 tries each, default PIN flag set), a container, a file.
typedef void (*mockskf_addApp_fn)(const char* serial, const char* app, const char* adminPin,
                                  const char* userPin);
typedef void (*mockskf_addContainer_fn)(const char* serial, const char* app, const char* container);
typedef void (*mockskf_addFile_fn)(const char* serial, const char* app, const char* file);
// The next call of that SKF function answers code without doing anything.
typedef void (*mockskf_failNext_fn)(const char* function, uint32_t code);
// The SKF functions called since the last clear, comma-separated.
typedef void (*mockskf_calls_fn)(char* out, uint32_t capacity);
typedef void (*mockskf_clearCalls_fn)();
// Device, application, container and key handles open now.
typedef uint32_t (*mockskf_openHandles_fn)();
// The PIN text the last SKF_VerifyPIN received.
typedef void (*mockskf_lastPin_fn)(char* out, uint32_t capacity);
// "user=<pin> admin=<pin> left=<tries> containers=<a,b>" of an application, empty if absent.
typedef void (*mockskf_describe_fn)(const char* serial, const char* app, char* out,
                                    uint32_t capacity);
}

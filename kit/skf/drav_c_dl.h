#pragma once
// The two library-loading shims every dynamic binding of the kit goes through. A library is
// named by an absolute path, or by a bare file name (no "/") that the dynamic loader looks up in
// its search path (LD_LIBRARY_PATH, the system's library folders), never in the working
// directory: a relative path with a "/" is refused, and so is a bare name while LD_LIBRARY_PATH
// holds an empty or relative entry (through which the loader would search the working
// directory), since a library planted there must not run. A library runs its constructors with
// the application's rights, so one named by an absolute path is loaded only when no other user
// can change it or replace it on its way (the rule of the configuration file, for the file and
// every folder above it: base/drav_c_trust.h), and by its canonical path, the one checked.
// Nothing unloads a library: the library table (cfg/drav_c_skf_libs.h) keeps each one for the
// process's life, since entry points taken from it may be in use on any thread.

#include <string>

// Opens the library (lazy binding). On failure "Dll %s open error:%s.\n" goes to standard error
// with the reason (the loader's, or the check's: "no such file", "... is not a regular file",
// "the folder ... is writable by group or others (mode 0777)", ...), which also goes to *why
// when given, and the result is null.
void* LoadLibraryA(const char* path, std::string* why = nullptr);

// The named entry point of a loaded library, or null.
void* GetProcAddress(void* module, const char* name);

#pragma once
// The three library-loading shims every dynamic binding of the kit goes through. Only libraries
// named by an absolute path are loaded: a bare or relative name would let the working directory
// or the loader's search path decide what code runs. A library runs its constructors with the
// application's rights, so it is loaded only when no other user can change it or replace it on
// its way (the rule of the configuration file, for the file and every folder above it:
// base/drav_c_trust.h), and by its canonical path, the one checked.

// Opens the library (lazy binding). On failure "Dll %s open error:%s.\n" goes to standard output
// with the reason (the loader's, or the check's), and the result is null.
void* LoadLibraryA(const char* path);

// Closes a library; 0 for null.
int FreeLibrary(void* module);

// The named entry point of a loaded library, or null.
void* GetProcAddress(void* module, const char* name);

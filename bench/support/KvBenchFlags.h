#pragma once
// A benchmark's own command-line flags, "--name=value", taken out of the command line before
// Google Benchmark reads the rest.

#include <cstring>
#include <string>

// The value of the last "--<name>=" flag ("" when there is none); every such flag is removed.
inline std::string KvBenchTakeFlag(int* argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    std::string value;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            value = argv[i] + prefix.size();
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return value;
}

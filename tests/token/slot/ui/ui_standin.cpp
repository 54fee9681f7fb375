// Stands in for the UI program in the start tests: writes its arguments and its open
// descriptors (one a line, "arg <text>" and "fd <n>") to the file named by
// KV_UI_STANDIN_RECORD, then ends as a program without a display does.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* path = std::getenv("KV_UI_STANDIN_RECORD");
    if (path == nullptr) {
        return 3;
    }
    // Listed before the record file is opened, so that only inherited descriptors show.
    int fds[256];
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own && count < 256) {
                fds[count++] = std::atoi(entry->d_name);
            }
        }
        closedir(dir);
    }
    FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        return 3;
    }
    for (int i = 0; i < argc; ++i) {
        std::fprintf(out, "arg %s\n", argv[i]);
    }
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "fd %d\n", fds[i]);
    }
    std::fclose(out);
    return 1;
}

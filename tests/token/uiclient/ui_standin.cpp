// Stands in for the UI program in the start tests: writes its arguments and its open
// descriptors with what they are (one a line, "arg <text>" and "fd <n> <target>") to the file
// named by KV_UI_STANDIN_RECORD, then ends as a program without a display does.

#include <dirent.h>
#include <unistd.h>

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
    char targets[256][128] = {};
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own && count < 256) {
                const ssize_t n =
                    readlinkat(own, entry->d_name, targets[count], sizeof targets[count] - 1);
                targets[count][n > 0 ? n : 0] = '\0';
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
        std::fprintf(out, "fd %d %s\n", fds[i], targets[i]);
    }
    std::fclose(out);
    return 1;
}

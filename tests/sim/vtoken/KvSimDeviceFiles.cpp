#include "KvSimDeviceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace KvSim {

namespace {

std::string g_dir;

std::string BusDir(uint8_t bus) {
    char name[8];
    std::snprintf(name, sizeof name, "/%03u", static_cast<unsigned>(bus));
    return g_dir + name;
}

std::string FileOf(uint8_t bus, uint8_t address) {
    char name[8];
    std::snprintf(name, sizeof name, "/%03u", static_cast<unsigned>(address));
    return BusDir(bus) + name;
}

// Every user of a shared token must reach the files, whatever the daemon's umask.
bool MakeDir(const std::string& dir) {
    return (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) && chmod(dir.c_str(), 0755) == 0;
}

}  // namespace

void SetDeviceFileDir(const std::string& dir) {
    g_dir = dir;
}

void MakeDeviceFile(uint8_t bus, uint8_t address) {
    if (g_dir.empty() || !MakeDir(g_dir) || !MakeDir(BusDir(bus))) {
        return;
    }
    const int fd = open(FileOf(bus, address).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fchmod(fd, 0666);
        close(fd);
    }
}

void RemoveDeviceFile(uint8_t bus, uint8_t address) {
    if (!g_dir.empty()) {
        unlink(FileOf(bus, address).c_str());
    }
}

}  // namespace KvSim

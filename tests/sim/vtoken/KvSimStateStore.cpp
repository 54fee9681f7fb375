#include "KvSimStateStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KvSimCardCrypto.h"

namespace KvSim {

namespace {

// Readable by the daemon's user alone.
bool LoadStateKey(const std::string& path, std::string* error) {
    std::array<uint8_t, 32> key;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, key.data(), key.size());
        close(fd);
        if (n != static_cast<ssize_t>(key.size())) {
            *error = "state key " + path + " is damaged";
            return false;
        }
    } else {
        RandomBytes(key.data(), key.size());
        const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool ok =
            out >= 0 && write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        if (out >= 0) {
            close(out);
        }
        if (!ok) {
            *error = "cannot create the state key " + path;
            return false;
        }
    }
    SetStateKey(key);
    return true;
}

}  // namespace

bool CKvSimStateStore::Write(const std::string& port, const std::string& text) {
    const std::string path = PathOf(port);
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::fprintf(stderr, "vtokend: cannot write %s\n", temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "vtokend: cannot replace %s\n", path.c_str());
        return false;
    }
    return true;
}

void CKvSimStateStore::Remove(const std::string& port) {
    std::remove(PathOf(port).c_str());
}

bool CKvSimStateStore::ReadAll(std::map<std::string, std::string>* devices, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    std::filesystem::directory_iterator it(dir_, ec);
    if (ec) {
        *error = "cannot read the state directory " + dir_ + ": " + ec.message();
        return false;
    }
    if (!LoadStateKey(dir_ + "/state.key", error)) {
        return false;
    }
    const std::string suffix = kSuffix;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;  // also leaves out a temporary file of an interrupted write
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        (*devices)[name.substr(0, name.size() - suffix.size())] = text.str();
    }
    return true;
}

}  // namespace KvSim

#pragma once
// The daemon's state directory: one file per device, "<port>.vtoken", replaced atomically
// (written under a temporary name, then renamed) after each change, so that a daemon that is
// killed at any moment restarts with each device either before or after the change.

#include <map>
#include <string>

namespace KvSim {

class CKvSimStateStore {
public:
    explicit CKvSimStateStore(std::string dir) : dir_(std::move(dir)) {}
    bool Write(const std::string& port, const std::string& text);
    void Remove(const std::string& port);
    const std::string& Dir() const { return dir_; }
    // Every saved device: port -> text; false with the reason when the directory is unusable.
    // Also sets the state key of the secrets in the files ("state.key", made on first use).
    bool ReadAll(std::map<std::string, std::string>* devices, std::string* error);

private:
    std::string PathOf(const std::string& port) const { return dir_ + "/" + port + kSuffix; }
    static constexpr const char* kSuffix = ".vtoken";
    const std::string dir_;
};

}  // namespace KvSim

#pragma once
// Support for the cross-process tests: helper processes started from the test, unique object
// names per run, and the checks that a run leaves nothing behind.

#include <sys/types.h>

#include <string>
#include <vector>

#include "KvTestWait.h"

namespace kvtest {

// Every wait on a helper is bounded, so a broken lock fails a test instead of hanging it.
constexpr int kHelperWaitMs = 60000;

// A helper process (the kv_ipc_helper program) with its standard input and output on pipes.
class Helper {
public:
    explicit Helper(const std::vector<std::string>& args);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    pid_t pid() const { return pid_; }
    // The next output line without its newline; "<timeout>" or "<eof>" when none came.
    std::string ReadLine(int timeoutMs = kHelperWaitMs);
    // Reads lines until one starts with `prefix` and returns the rest of it.
    std::string Expect(const std::string& prefix, int timeoutMs = kHelperWaitMs);
    void Send(const std::string& line);
    // Exit code, 128 + signal when killed, -1 when it did not end in time (it is then killed).
    int Wait(int timeoutMs = kHelperWaitMs);
    void Kill();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    CLineReader lines_{-1};
};

// A name for a machine-global object, unique to this run; remembered for the final checks.
std::string UniqueName(const char* what);

// The helper program's rendezvous-region name for a process id.
std::string HelperRegionName(pid_t pid);
bool RegionExists(const std::string& name);  // in the calling user's object directory
void RememberHelperPid(pid_t pid);

// The object directory of a user as the user's processes find it (no trailing '/'); the calling
// user's is made when missing, another user's is empty when that user has none.
std::string UserDir(uid_t uid);
// Removes a user's object directory and what is in it, and whatever else holds the user's names
// in /dev/shm (for users made up by a test).
void RemoveUserDir(uid_t uid);
// The calling user's key of a named event (a failure to get it fails the test).
unsigned EventKey(const std::string& name);

// Paths of the calling user's object files.
std::string MutexFilePath(const std::string& name);
std::string ShmFilePath(const std::string& name);
bool PathExists(const std::string& path);
// Whether a semaphore set with the key is listed by `ipcs -s`.
bool SemaphoreKeyListed(unsigned key);

}  // namespace kvtest

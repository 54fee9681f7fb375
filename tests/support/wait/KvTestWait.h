#pragma once
// Bounded waits on what another process (or thread) does, and the one scale of every time
// bound of the tests.
//
// A wait ends as soon as what it waits for happens, so a bound costs a passing run nothing: it
// only ends the wait for something that went wrong, and is written for a sanitized build on a
// loaded two-CPU machine. Every bound is multiplied by the environment's KV_TEST_TIME_SCALE (a
// whole number, 1 when unset), which a run on a slower or busier machine raises (test.sh's
// stress mode; CTest's timeouts take it from the environment when the tree is configured). A
// wait of a second or more that runs out says on stderr what it waited for (a shorter one is a
// look at a state, not a bound on something that must happen). Each such wait that took more
// than half of its bound, or all of it, is noted in the build tree's Testing/waits.log
// (KV_TEST_WAIT_LOG names another file, an empty value none), so that a bound grown tight shows
// before it fails.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace kvtest {

// KV_TEST_TIME_SCALE, or 1 when it is unset or no whole number from 1 up.
int TimeScale();
// `ms` times the scale.
int ScaledMs(int ms);

// Names the running test in the notes of the waits that follow (each test program's listener
// sets it).
void SetWaitContext(const std::string& name);

// One wait for something done elsewhere, bounded by `boundMs` times the scale from its start.
class CWait {
public:
    CWait(std::string what, int boundMs);
    // Milliseconds left, 0 once the bound has run out: the timeout of the next poll.
    int LeftMs() const;
    bool Over() const { return LeftMs() == 0; }
    // Sleeps `ms`, or what is left when that is less: between two looks at a state that gives
    // no signal.
    void Pause(int ms) const;
    // What was waited for came: notes a wait that took more than half of its bound. True.
    bool Done() const;
    // The bound ran out: says on stderr what was waited for (and `detail`), and notes it. False.
    bool TimedOut(const std::string& detail = std::string()) const;
    // For what must end within a time, measured from the start: whether it did so far (noted as
    // by Done, or said as by TimedOut).
    bool Within() const { return ElapsedMs() <= boundMs_ ? Done() : TimedOut(); }
    int BoundMs() const { return boundMs_; }
    int ElapsedMs() const;

private:
    std::string what_;
    int boundMs_;
    std::chrono::steady_clock::time_point start_;
};

// Asks `done` until it says true, pausing `everyMs` in between: for a state that gives no
// signal. False when the bound ran out first.
bool WaitUntil(const std::string& what, int boundMs, const std::function<bool()>& done,
               int everyMs = 20);

// Waits until another thread's `result` is ready; false (said) when the bound ran out first.
template <typename T>
bool WaitReady(const std::future<T>& result, const std::string& what, int boundMs) {
    const CWait wait(what, boundMs);
    return result.wait_for(std::chrono::milliseconds(wait.LeftMs())) == std::future_status::ready
               ? wait.Done()
               : wait.TimedOut();
}

// Waits on `changed`, with `hold` locked, until `done` says yes; false (said) when the bound ran
// out first.
template <typename Predicate>
bool WaitCondition(std::condition_variable& changed, std::unique_lock<std::mutex>& hold,
                   const std::string& what, int boundMs, Predicate done) {
    const CWait wait(what, boundMs);
    return changed.wait_for(hold, std::chrono::milliseconds(wait.LeftMs()), done) ? wait.Done()
                                                                                  : wait.TimedOut();
}

// Waits until `fd` can be read or its other end is gone; false (said) when the bound ran out.
bool WaitReadable(int fd, const CWait& wait);

// The lines another process writes into a pipe or socket (the descriptor stays the caller's).
class CLineReader {
public:
    explicit CLineReader(int fd) : fd_(fd) {}
    // The next line without its newline: true when one came before the bound of `wait` ran out
    // (said then) and before the other end closed.
    bool ReadLine(std::string* line, const CWait& wait);
    // Whether the other end has closed.
    bool Ended() const { return ended_; }

private:
    int fd_;
    bool ended_ = false;
    std::string pending_;
};

// Waits for the end of child `pid`: true with its wait status in *status; false when it is no
// child of this process, or (said) when it did not end within the bound; it runs on then.
bool WaitExit(pid_t pid, const std::string& what, int boundMs, int* status);

// The same for a child that must end: its exit code, or 128 + the signal that ended it; -1
// when it is no child of this process or did not end within the bound (it is killed then).
int WaitChild(pid_t pid, int boundMs, const std::string& what = std::string());

// Waits until process `pid`, a child of this process or not, has ended (a zombie has); false
// (said) when it did not within the bound.
bool WaitGone(pid_t pid, const std::string& what, int boundMs);

// Reads what child `pid` writes into `fd` (the descriptor stays the caller's) into *output until
// it closes it, and then waits for the child's end: its exit code, 128 + the signal that ended
// it, or -1 when all that did not happen within the bound (it is killed then).
int CollectChild(pid_t pid, int fd, const std::string& what, int boundMs, std::string* output);

}  // namespace kvtest

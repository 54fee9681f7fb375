#pragma once
// A busy machine made on purpose: processes that spin on the CPUs the caller may use (they
// inherit its CPU affinity, e.g. from taskset) for as long as the object lives, so that a
// process woken from a sleep waits for a CPU as it does beside other work. They end with the
// object, or with the process that made them if it dies.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class KvCpuBurners {
public:
    explicit KvCpuBurners(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) {
                    __asm__ volatile("" ::: "memory");
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~KvCpuBurners() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    KvCpuBurners(const KvCpuBurners&) = delete;
    KvCpuBurners& operator=(const KvCpuBurners&) = delete;

private:
    std::vector<pid_t> pids_;
};

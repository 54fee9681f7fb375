#pragma once
// Child processes of a test: a bounded wait for their end, so that a child that hangs fails
// the test instead of stalling it.

#include <sys/types.h>

namespace KvSim {

// The child's exit code, or -1 when it did not exit within timeoutSec (it is killed then)
// or ended by a signal.
int WaitChild(pid_t child, int timeoutSec);

}  // namespace KvSim

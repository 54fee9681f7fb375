#pragma once
// The lock-out attack on a user's object directory, in a private /dev/shm: another user fills
// /dev/shm with junk under the victim's names and takes every further name of the victim's
// that appears, as soon as it appears (inotify); meanwhile the victim starts a program again and
// again, each time without a directory of its own to find.
//
//   kv_ipc_helper lockout VICTIM ATTACKER ROUNDS JUNK PROGRAM [ARGS...]
//
// Needs root (a mount namespace of its own, processes as other users). Prints "round I ok" or
// "round I failed STATUS" per start of PROGRAM (run as VICTIM with this process's environment)
// and ends with "failed N"; exit 0 when it could run the rounds at all.

int RunLockout(int argc, char** argv);

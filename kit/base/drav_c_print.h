#pragma once
// The lines the kit prints for a person at a terminal (its diagnostics, the inventory listing,
// the requests some commands also show): they go to standard error. Standard output belongs to
// the application, which may write its own results there.
//
// Standard error is unbuffered, so a line printed on every call of a frequent operation would
// cost a system call each time; such lines are held in one kit-owned buffer instead, written in
// order before any line printed at once, when the buffer fills, on request and at exit (or
// unload). On a terminal they are written at once, as a person watching expects.

// printf's format and result, on standard error at once, after the lines still held.
int drav_c_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf's format and result, a line held for standard error as above.
int drav_c_printHeld(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the lines still held to standard error.
void drav_c_printFlush();

#pragma once
// The lines the kit prints for a person at a terminal (its diagnostics, the inventory listing,
// the requests some commands also show): they go to standard error. Standard output belongs to
// the application, which may write its own results there.

// printf's format and result, on standard error.
int drav_c_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

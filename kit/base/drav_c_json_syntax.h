#pragma once
// Whether a text begins with one well-formed JSON value, told without allocating anything.
//
// cJSON builds its tree as it reads and, on a syntax error, frees the part it built without
// clearing it: the strings of a request (its PIN among them) would be left in freed memory. A
// text is handed to cJSON only once this check has passed, so cJSON never stops half-way. The
// check is as strict as cJSON or stricter (numbers as the JSON grammar writes them, \u escapes
// with their surrogate pairs, nesting below cJSON's limit).

#include <cstddef>

// True when text begins, after white space, with one JSON value; *end (when given) is its
// length with that white space. False with *end at the first character that breaks it.
bool drav_c_jsonWellFormed(const char* text, size_t* end);

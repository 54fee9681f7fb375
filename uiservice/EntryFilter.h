#pragma once
// Which characters the dialogs' entries take. An insertion is accepted whole or dropped whole.

#include <cstdint>

enum class EntryFilter {
    Alnum,           // ASCII letters and digits (PIN entries of verify, change and unblock)
    PinPunctuation,  // letters, digits, printable punctuation but "?", inner spaces (new PIN)
    Label,           // letters, digits, all printable punctuation, inner spaces (token label)
};

// Whether inserting `text` (`length` bytes) at `position` into a text of `currentLength`
// characters keeps the entry within its filter. A space is accepted only by the filters that
// allow it, and only as a single character inserted neither at the start nor at the end.
bool EntryAccepts(EntryFilter filter, const char* text, int length, int position,
                  int currentLength);

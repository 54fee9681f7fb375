#include "EntryFilter.h"

namespace {

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsPunctuation(char c) {
    return c > ' ' && c < 0x7F && !IsAlnum(c);
}

bool CharAccepted(EntryFilter filter, char c) {
    switch (filter) {
        case EntryFilter::Alnum:
            return IsAlnum(c);
        case EntryFilter::PinPunctuation:
            return IsAlnum(c) || (IsPunctuation(c) && c != '?');
        case EntryFilter::Label:
            return IsAlnum(c) || IsPunctuation(c);
    }
    return false;
}

}  // namespace

bool EntryAccepts(EntryFilter filter, const char* text, int length, int position,
                  int currentLength) {
    if (text == nullptr || length <= 0) {
        return true;
    }
    if (length == 1 && text[0] == ' ') {
        return filter != EntryFilter::Alnum && position > 0 && position < currentLength;
    }
    for (int i = 0; i < length; ++i) {
        if (!CharAccepted(filter, text[i])) {
            return false;
        }
    }
    return true;
}

#include "KvFinalHooks.h"

void KvFinalBegin() {}

void KvFinalEnd() {}

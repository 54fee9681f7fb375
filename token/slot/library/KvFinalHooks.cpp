/*
 * Defines both finalisation brackets as empty functions, so calling them changes nothing.
 */
#include "slot/library/KvFinalHooks.h"

void KvFinalBegin() {}

void KvFinalEnd() {}

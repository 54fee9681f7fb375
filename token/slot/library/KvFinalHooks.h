#pragma once
// Brackets around the slot layer's finalisation: it calls KvFinalBegin before its work and
// KvFinalEnd after it. Both do nothing in this library; they mark where a build may hook in.

void KvFinalBegin();
void KvFinalEnd();

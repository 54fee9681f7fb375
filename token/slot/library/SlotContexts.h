#pragma once
// Item callbacks of a device's context list (hash, key and agreement contexts). The hash group
// owns the contexts and defines these; the device object creates its list with them.

// A heap copy of a context record, owned by the list.
void* SlotHashCtxCopy(const void* item);
// Frees a context the list drops, and what it holds.
void SlotHashCtxFree(void* item);

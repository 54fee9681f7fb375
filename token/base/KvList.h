#pragma once
// Singly linked list of item pointers with optional callbacks, and random handle ids.
//
// Callbacks: with a copy callback every insertion stores the copy it returns (copies come from
// the process heap); the free callback runs on every item the list drops; without a compare
// callback items match a key by identity. The list takes no lock: its users serialise access.

#include <cstdint>

#include "platform/base/KvResult.h"

// Handle ids are the low 24 bits; 0 and all bits set are never handed out.
constexpr uint32_t KV_LIST_ID_MASK = 0xFFFFFF;
constexpr uint32_t KV_LIST_ID_DRAWS = 0xF00000;

using KvListCopyFn = void* (*)(const void* item);
using KvListFreeFn = void (*)(void* item);
// 0 when the item matches the key; for sorting, > 0 when the item sorts after the key.
using KvListCompareFn = int (*)(const void* item, const void* key);
using KvListVisitFn = uint32_t (*)(void* item, void* userData);

struct KvListNode {
    void* item;
    KvListNode* next;
};

struct KvList {
    uint32_t count;
    KvListNode* first;
    KvListCopyFn copy;
    KvListFreeFn free;
    KvListCompareFn compare;
};

uint32_t KvListCreate(KvList** out, KvListCopyFn copy, KvListFreeFn free, KvListCompareFn compare);
uint32_t KvListSetCopyFn(KvList* list, KvListCopyFn copy);
uint32_t KvListSetFreeFn(KvList* list, KvListFreeFn free);
uint32_t KvListSetCompareFn(KvList* list, KvListCompareFn compare);

uint32_t KvListAppend(KvList* list, void* item);
uint32_t KvListPrepend(KvList* list, void* item);
// Before the first item that sorts after the new one, so equal items keep insertion order.
uint32_t KvListInsertSorted(KvList* list, void* item);
// Replaces the first item that matches the new one, in place; appends when none does.
uint32_t KvListReplace(KvList* list, void* item);
// KvListReplace of every source item into the target, in order, up to the first failure.
uint32_t KvListMerge(KvList* source, KvList* target);

uint32_t KvListFind(const KvList* list, const void* key, void** out);
// Calls the routine on each item until one answers non-zero; returns that answer, or 0.
uint32_t KvListForEach(KvList* list, KvListVisitFn routine, void* userData);
// The item after `item` (found by identity), the first one for null; KV_ERR_LIST_END at the
// end and on an empty list, with *out null.
uint32_t KvListNext(const KvList* list, const void* item, void** out);

uint32_t KvListRemove(KvList* list, const void* key);
// Drops every item matching the key (every item for a null key); `compare` defaults to the
// list's, then to identity.
uint32_t KvListRemoveAll(KvList* list, const void* key, KvListCompareFn compare);
uint32_t KvListDestroy(KvList* list);

// A random 24-bit id that no item carries in the low 24 bits of its first u32. Store it in the
// item and insert the item before drawing the next id for the same list.
uint32_t KvListNewId(const KvList* list, uint32_t* out);
// KvListNewId over another source of random bytes (KvListNewId uses KvGetRand, drawn a block at
// a time).
using KvRandSourceFn = void (*)(void* buffer, uint32_t n);
uint32_t KvListNewIdFrom(const KvList* list, KvRandSourceFn source, uint32_t* out);

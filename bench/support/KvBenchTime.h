#pragma once
// The timing loop of a row whose operation answers whether it worked: false ends the row with
// the failure's text; every operation is one item.

#include <benchmark/benchmark.h>

template <typename Operation>
void KvTimeOperation(benchmark::State& state, Operation operation, const char* failure) {
    for (auto _ : state) {
        if (!operation()) {
            state.SkipWithError(failure);
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

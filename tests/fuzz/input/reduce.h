// Cutting a failing run down: delta debugging over its actions (the smallest list of actions that
// still fails the same way, each one needed), then its command line, machine and frame limit.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "case.h"
#include "run.h"

namespace inputfuzz {

// Zeller's ddmin: a sublist of `items` that still `fails`, from which no single item (and no
// chunk at the final granularity) can be taken away. `fails(items)` must hold on entry.
template <typename T>
std::vector<T> DeltaDebug(std::vector<T> items, const std::function<bool(const std::vector<T>&)>& fails) {
    if (fails({})) return {};
    size_t n = 2;
    while (items.size() >= 2) {
        const size_t size = items.size();
        n = std::min(n, size);
        // Chunk i holds items [i * size / n, (i + 1) * size / n).
        auto chunk = [&](size_t i, bool complement) {
            std::vector<T> out;
            for (size_t k = 0; k < size; ++k) {
                bool inside = k >= i * size / n && k < (i + 1) * size / n;
                if (inside != complement) out.push_back(items[k]);
            }
            return out;
        };
        bool reduced = false;
        for (size_t i = 0; i < n && !reduced; ++i) {
            std::vector<T> part = chunk(i, false);
            if (fails(part)) {
                items = part;
                n = 2;
                reduced = true;
            }
        }
        for (size_t i = 0; i < n && !reduced && n > 2; ++i) {
            std::vector<T> rest = chunk(i, true);
            if (fails(rest)) {
                items = rest;
                n = n - 1;
                reduced = true;
            }
        }
        if (reduced) continue;
        if (n >= size) break;
        n = std::min(size, n * 2);
    }
    // A single item left may be the one needed, or not needed at all.
    if (items.size() == 1 && fails({})) items.clear();
    return items;
}

struct Reduced {
    Case shortest;
    Outcome outcome;
    int runs = 0;          // runs the reduction made
    bool exhausted = false;  // stopped at its run limit: shorter may exist
};

// Reduces a failing case; `run` runs a case; a candidate counts when it fails with the same
// signature as `first`. At most `maxRuns` runs, and none started after `maxSeconds`.
Reduced Reduce(const Case& failing, const Outcome& first, const std::function<Outcome(const Case&)>& run, int maxRuns,
               double maxSeconds, const std::function<void(const std::string&)>& progress);

}  // namespace inputfuzz

/*
 * Shrinks a failing case by running ever simpler variants and keeping those that fail with the
 * signature of the first run. DeltaDebug cuts the actions first, then arguments are dropped
 * singly, then the profile, message box answer, raster threads and frame limit are changed one by
 * one. Candidates all pass through the lambda `same`, which holds the cache, the run budget and
 * the best result, so each stage builds on what the earlier ones achieved.
 */
#include "reduce.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace inputfuzz {

namespace {
// The seed is left out because it does not change how the program is launched.
std::string Key(const Case& c) {
    std::string k = c.program + "|" + c.host + "|" + c.profile + "|" + c.msgbox + "|" + c.rasterThreads + "|" +
                    std::to_string(c.frames) + "|";
    for (const std::string& a : c.args) k += a + " ";
    return k + "|" + Script(c.actions);
}

void RemoveDir(const std::string& dir) {
    if (!dir.empty()) RemoveTree(dir);
}
}  // namespace

Reduced Reduce(const Case& failing, const Outcome& first, const std::function<Outcome(const Case&)>& run, int maxRuns,
               double maxSeconds, const std::function<void(const std::string&)>& progress) {
    const auto start = std::chrono::steady_clock::now();
    Reduced r;
    r.shortest = failing;
    r.outcome = first;
    std::map<std::string, bool> seen;
    // Whether a candidate fails the same way; every such candidate is taken, so the last one is
    // the shortest so far.
    auto same = [&](const Case& c) {
        const std::string key = Key(c);
        // DeltaDebug can ask about the same sublist again, the empty one for example; a cached
        // answer costs no run.
        if (auto it = seen.find(key); it != seen.end()) return it->second;
        if (r.runs >= maxRuns ||
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > maxSeconds) {
            // Past the budget an unseen candidate counts as not failing, so the remaining stages
            // finish without starting a program.
            r.exhausted = true;
            return false;
        }
        ++r.runs;
        Outcome o = run(c);
        bool fails = !o.passed && o.signature == first.signature;
        seen[key] = fails;
        if (fails) {
            // The first run's directory stays, since its path is already printed.
            if (r.outcome.dir != first.dir) RemoveDir(r.outcome.dir);
            r.shortest = c;
            r.outcome = o;
            if (progress)
                progress(std::to_string(c.actions.size()) + " actions, " + std::to_string(c.args.size()) +
                         " arguments (" + std::to_string(r.runs) + " runs)");
        } else if (o.dir != first.dir) {
            RemoveDir(o.dir);
        }
        return fails;
    };

    Case base = failing;
    std::function<bool(const std::vector<Action>&)> actionsFail = [&](const std::vector<Action>& actions) {
        Case c = base;
        c.actions = actions;
        return same(c);
    };
    r.shortest.actions = DeltaDebug(failing.actions, actionsFail);

    // The command line, one argument at a time, then the machine and the answers.
    for (size_t i = r.shortest.args.size(); i-- > 0;) {
        Case c = r.shortest;
        // Going from the back keeps the smaller indices valid after an argument is gone.
        c.args.erase(c.args.begin() + long(i));
        same(c);
    }
    auto tryChange = [&](auto change) {
        Case c = r.shortest;
        change(c);
        if (Key(c) != Key(r.shortest)) same(c);
    };
    tryChange([](Case& c) { c.profile.clear(); });
    tryChange([](Case& c) { c.msgbox = "ok"; });
    tryChange([](Case& c) { c.rasterThreads.clear(); });
    // The frame limit: just past the last action.
    uint64_t last = 0;
    for (const Action& a : r.shortest.actions) last = std::max(last, a.frame);
    // With the last action at frame 40, a limit of 300 becomes 46; a lower limit is not raised.
    tryChange([&](Case& c) { c.frames = std::min(c.frames, int(last) + 6); });
    return r;
}

}  // namespace inputfuzz

#pragma once

#include "platform/work.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Calls each(i) once for every i in [0, count), on up to `threads` threads
// (this one among them), handing out `batch` indexes at a time: a slow file
// holds up no thread for long, and a stop is seen within a batch. work gets
// the total and the progress. each must not throw. False when work asked
// to stop.
template <class Each>
bool forEachOnThreads(qsizetype count, int threads, qsizetype batch, Work *work, const Each &each) {
    if (work) {
        work->setTotal(count);
        work->setDone(0);
    }
    std::atomic<qsizetype> next{0};
    std::atomic<bool> stopped{false};
    const auto run = [&] {
        for (;;) {
            const qsizetype first = next.fetch_add(batch, std::memory_order_relaxed);
            if (first >= count)
                return;
            if (stopRequested(work)) {
                stopped.store(true, std::memory_order_relaxed);
                return;
            }
            const qsizetype last = std::min(count, first + batch);
            for (qsizetype i = first; i < last; ++i)
                each(i);
            if (work)
                work->advance(last - first);
        }
    };
    const qsizetype batches = (count + batch - 1) / batch;
    const int helpers = static_cast<int>(std::min<qsizetype>(threads, batches)) - 1;
    {
        std::vector<std::jthread> pool; // joined when it goes, whatever happens
        try {
            pool.reserve(static_cast<size_t>(std::max(helpers, 0)));
            for (int t = 0; t < helpers; ++t)
                pool.emplace_back(run);
        } catch (const std::system_error &) {
            // Fewer threads than wanted: those started and this one do it all.
        } catch (const std::bad_alloc &) {
        }
        run();
    }
    return !stopped.load();
}

} // namespace platform

#pragma once

#include "platform/work.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Calls eachBatch(first, last) for consecutive ranges covering [0, count),
// each of up to `batch` indexes, on up to `threads` threads (this one among
// them): a slow file holds up no thread for long, and a stop is seen within
// a batch. work gets the total and the progress. eachBatch must not throw.
// False when work asked to stop.
template <class EachBatch>
bool forEachBatchOnThreads(qsizetype count, int threads, qsizetype batch, Work *work,
                           const EachBatch &eachBatch) {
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
            eachBatch(first, last);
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

// Calls each(i) once for every i in [0, count), as above.
template <class Each>
bool forEachOnThreads(qsizetype count, int threads, qsizetype batch, Work *work, const Each &each) {
    return forEachBatchOnThreads(count, threads, batch, work, [&](qsizetype first, qsizetype last) {
        for (qsizetype i = first; i < last; ++i)
            each(i);
    });
}

// Runs beside() on a thread of its own, where one is to be had (else here,
// first), and here() on this thread; returns once both are done. What
// beside() throws is thrown here afterwards.
template <class Beside, class Here> void besideThis(const Beside &beside, const Here &here) {
    std::exception_ptr failed;
    {
        const auto run = [&] {
            try {
                beside();
            } catch (...) {
                failed = std::current_exception();
            }
        };
        std::jthread other; // joined when it goes, whatever here() does
        try {
            other = std::jthread(run);
        } catch (const std::system_error &) {
            run();
        }
        here();
    }
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace platform

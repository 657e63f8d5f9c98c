#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// What long engine work shares with whoever waits for it: how far it got, and
// a request to stop. Work polls stopRequested() only between steps it can
// leave cleanly; any thread may read the counts or ask it to stop.
class Work {
public:
    void requestStop() { m_stop.store(true, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stop.load(std::memory_order_relaxed); }

    void setTotal(std::int64_t total) { m_total.store(total, std::memory_order_relaxed); }
    void setDone(std::int64_t done) { m_done.store(done, std::memory_order_relaxed); }
    void advance(std::int64_t by = 1) { m_done.fetch_add(by, std::memory_order_relaxed); }
    std::int64_t total() const { return m_total.load(std::memory_order_relaxed); }
    std::int64_t done() const { return m_done.load(std::memory_order_relaxed); }

    // While the work waits for other work it needs (the counts are then that
    // work's), so that whoever shows progress can say so.
    void setWaiting(bool waiting) { m_waiting.store(waiting, std::memory_order_relaxed); }
    bool waiting() const { return m_waiting.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_total{0};
    std::atomic<std::int64_t> m_done{0};
};

// For engine functions whose caller may pass no Work.
inline bool stopRequested(const Work *work) {
    return work && work->stopRequested();
}

} // namespace platform

#pragma once

#include "platform/work.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Something read in the background as soon as it can be (the facts of a
// listing's files, the dates of its photos), so that the window never waits
// for it before it is needed; work that needs it waits for what is still
// missing, with that reading's progress as its own. Read once, shared by
// every waiter.
template <class T> class Prefetch {
public:
    using Result = std::shared_ptr<const T>;

    // `read` runs on a thread of its own; a null result means it stopped.
    explicit Prefetch(std::function<Result(platform::Work &)> read)
        : m_thread([this, read = std::move(read)] {
              Result result;
              try {
                  result = read(m_work);
              } catch (...) { // never past the thread: a waiter is told nothing came
              }
              const std::lock_guard lock(m_mutex);
              m_result = std::move(result);
              m_finished = true;
              m_changed.notify_all();
          }) {}

    ~Prefetch() {
        m_work.requestStop();
        m_thread.join();
    }
    Prefetch(const Prefetch &) = delete;
    Prefetch &operator=(const Prefetch &) = delete;

    // A newer listing replaces this one: its reading stops where it is.
    void stop() { m_work.requestStop(); }
    // Stopped before it had read everything: to be read again if needed.
    bool stopped() const {
        const std::lock_guard lock(m_mutex);
        return m_finished && !m_result && m_work.stopRequested();
    }

    // What was read; null until it is, or when it could not be.
    Result ready() const {
        const std::lock_guard lock(m_mutex);
        return m_result;
    }
    bool finished() const {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }

    // Blocks until the reading is over; null when the waiter was asked to
    // stop first, or when the reading could not be done.
    Result wait(platform::Work &waiter) {
        std::unique_lock lock(m_mutex);
        waiter.setWaiting(!m_finished);
        while (!m_finished && !waiter.stopRequested()) {
            waiter.setTotal(m_work.total());
            waiter.setDone(m_work.done());
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        waiter.setWaiting(false);
        return m_finished && !waiter.stopRequested() ? m_result : nullptr;
    }

private:
    platform::Work m_work;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Result m_result;
    bool m_finished = false;
    std::thread m_thread; // last: it starts once the rest is made
};

#pragma once
// Work that a loader hands to a second thread while the calling thread does its own share: the
// machines this runs on have two cores, and finding lines and fields in a file in the page cache is
// bound by one core, not by the memory. std::thread, so ThreadSanitizer sees every hand-over.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

// Runs work(stop) on a new thread. work should return soon once stop reads true. The destructor asks
// it to stop and waits for it, so a failure or a cancel on the calling thread never leaves it
// running on memory that is going away.
class SecondThread
{
public:
    template <typename Work> explicit SecondThread(Work work)
    {
        m_thread = std::thread([this, work = std::move(work)]() mutable {
            try {
                work(static_cast<const std::atomic<bool>&>(m_stop));
            } catch (...) {
                m_error = std::current_exception();
            }
        });
    }
    ~SecondThread()
    {
        m_stop.store(true, std::memory_order_relaxed);
        if (m_thread.joinable()) m_thread.join();
    }
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

    // Asks the work to stop early.
    void stop() { m_stop.store(true, std::memory_order_relaxed); }
    // Waits for the work to end; rethrows what it threw.
    void join()
    {
        if (m_thread.joinable()) m_thread.join();
        if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
    }

private:
    std::atomic<bool> m_stop{false};
    std::exception_ptr m_error;
    std::thread m_thread;
};

// The lock and the wake-up of what two threads hand each other: change() alters the state the lock
// guards and wakes whoever waits; waitUntil() returns holding the lock once ready() holds.
class HandOff
{
public:
    template <typename Change> void change(Change&& alter)
    {
        {
            std::lock_guard lock(m_mutex);
            alter();
        }
        m_changed.notify_all();
    }
    template <typename Ready> std::unique_lock<std::mutex> waitUntil(Ready&& ready)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, std::forward<Ready>(ready));
        return lock;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Inputs smaller than this many bytes are read on the calling thread alone, where a second thread
// would cost more than it saves. Tests lower it so that small fixtures take the two-thread path too.
size_t twoThreadsFrom();
void setTwoThreadsFrom(size_t bytes);

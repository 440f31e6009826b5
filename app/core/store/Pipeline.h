#pragma once
// The one way a load uses the second core: a producer thread fills items in their order into a small
// pool, and the calling thread takes them in the same order. The machines this runs on have two
// cores, and finding lines and fields in a file in the page cache is bound by one core, not by the
// memory. std::thread and std::mutex, so ThreadSanitizer sees every hand-over.
//
// The pipeline owns its thread: every way out of the scope that holds it (the end of the items, a
// failure on either thread, a cancel) closes the pool and joins the thread before the memory the
// producer works on goes away. Build and use one on one thread; the producer runs on its own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace store_internal {

// Who produces the items.
enum class Producers
{
    // The producer thread alone: items depend on the ones before them (a splitter's state).
    SecondThread,
    // The calling thread too, whenever the item it waits for is not ready and a slot is free: items
    // are independent, and produce must be safe to call on both threads at once, for other items.
    BothThreads
};

template <typename Item> class Pipeline
{
public:
    // Fills item number index; returns false when it is the last item. May throw: the error then
    // reaches the caller when it asks for that item.
    using Produce = std::function<bool(Item& item, uint64_t index)>;

    // Starts producing items 0, 1, 2, ... (at most count of them), at most slotCount ahead of the caller.
    Pipeline(size_t slotCount, Produce produce, Producers producers, uint64_t count = UINT64_MAX)
        : m_items(slotCount), m_ready(slotCount, false), m_produce(std::move(produce)),
          m_helpful(producers == Producers::BothThreads), m_end(count)
    {
        m_thread = std::thread([this] { produceAll(); });
    }
    ~Pipeline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Calls consume(item) for each item in order while it returns true. Rethrows what the producer
    // threw for an item, once the items before it have been consumed.
    template <typename Consume> void forEach(Consume&& consume)
    {
        for (;;) {
            Item* item = next();
            if (!item) return;
            const bool more = consume(*item);
            release();
            if (!more) return;
        }
    }

private:
    size_t slotOf(uint64_t index) const { return size_t(index % m_items.size()); }
    // An item is left to produce and its slot is free (under the lock).
    bool claimable() const { return m_next < m_end && m_next < m_taken + m_items.size(); }

    // Produces item index and marks it ready; false when no more follow.
    bool produceOne(uint64_t index)
    {
        const bool more = m_produce(m_items[slotOf(index)], index);
        {
            std::lock_guard lock(m_mutex);
            m_ready[slotOf(index)] = true;
            if (!more && index + 1 < m_end) m_end = index + 1;
        }
        m_changed.notify_all();
        return more;
    }

    void produceAll()
    {
        try {
            for (;;) {
                uint64_t index;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_closed || m_next >= m_end || claimable(); });
                    if (m_closed || m_next >= m_end) return;
                    index = m_next++;
                }
                if (!produceOne(index)) return;
            }
        } catch (...) {
            {
                std::lock_guard lock(m_mutex);
                m_error = std::current_exception();
            }
            m_changed.notify_all();
        }
    }

    // The item the caller takes next, once it is ready; nullptr after the last one.
    Item* next()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_taken >= m_end) return nullptr;
            if (m_ready[slotOf(m_taken)]) return &m_items[slotOf(m_taken)];
            if (m_error) std::rethrow_exception(m_error);
            if (m_helpful && claimable()) {
                const uint64_t index = m_next++;
                lock.unlock();
                produceOne(index);
                lock.lock();
                continue;
            }
            m_changed.wait(lock);
        }
    }

    // Gives the item taken last back to the pool.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ready[slotOf(m_taken)] = false;
            ++m_taken;
        }
        m_changed.notify_all();
    }

    std::vector<Item> m_items;
    std::mutex m_mutex; // guards everything below it but m_thread
    std::condition_variable m_changed;
    std::vector<bool> m_ready; // per slot: holds its item, not yet taken
    const Produce m_produce;
    const bool m_helpful;
    uint64_t m_end;       // one past the last item (known once produce() said so)
    uint64_t m_next = 0;  // the next item to produce
    uint64_t m_taken = 0; // the item the caller takes next
    bool m_closed = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

} // namespace store_internal

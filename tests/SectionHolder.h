#pragma once
// A test helper: another thread that holds a re-entrant section until it is let go.

#include <condition_variable>
#include <mutex>
#include <thread>

// Holds a section on its own thread until told to let go.
class SectionHolder
{
public:
    explicit SectionHolder(std::recursive_mutex& section) : m_section(section), m_thread([this] { run(); })
    {
        std::unique_lock lock(m_state);
        m_changed.wait(lock, [this] { return m_holding; });
    }
    ~SectionHolder()
    {
        release();
        m_thread.join();
    }
    void release()
    {
        {
            std::lock_guard lock(m_state);
            m_release = true;
        }
        m_changed.notify_all();
    }

private:
    void run()
    {
        m_section.lock();
        {
            std::lock_guard lock(m_state);
            m_holding = true;
        }
        m_changed.notify_all();
        std::unique_lock lock(m_state);
        m_changed.wait(lock, [this] { return m_release; });
        m_section.unlock();
    }

    std::recursive_mutex& m_section;
    std::mutex m_state;
    std::condition_variable m_changed;
    bool m_holding = false; // guarded by m_state
    bool m_release = false; // guarded by m_state
    std::thread m_thread;   // last: starts once the members above exist
};

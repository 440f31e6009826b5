#pragma once
// How a long read or write reports how far it has come, and how the user stops it.

#include <cstdint>
#include <exception>
#include <functional>

// Called now and then with the bytes done so far and the bytes to do in all. Returning false asks
// the work to stop: it then throws LoadCancelled and leaves nothing written behind.
using LoadProgress = std::function<bool(uint64_t done, uint64_t total)>;

// The user stopped a load. Not an error the user needs to be told of.
class LoadCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "load cancelled"; }
};

// Calls progress at most once per stride bytes; throws LoadCancelled when it asks to stop.
class ProgressMeter
{
public:
    ProgressMeter(const LoadProgress& progress, uint64_t total, uint64_t stride = uint64_t(16) << 20)
        : m_progress(progress), m_total(total), m_stride(stride), m_next(progress ? 0 : UINT64_MAX)
    {
    }
    void at(uint64_t done)
    {
        if (done < m_next) return;
        m_next = done + m_stride;
        if (!m_progress(done, m_total)) throw LoadCancelled();
    }

private:
    const LoadProgress& m_progress;
    uint64_t m_total;
    uint64_t m_stride;
    uint64_t m_next;
};

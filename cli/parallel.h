// Work on many files spread over threads that each call the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "host.h"

namespace cli {

// Calls work(i) for every i below `count`, in order of i as threads come free, on `jobs`
// threads: the calling one alone when `jobs` is 1. Once `stop` is set no further i is begun;
// the calls under way finish. Returns the number of i begun.
template <class Work>
size_t for_each_file(session &host, size_t count, int jobs, std::atomic<bool> &stop, Work work)
{
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (;;) {
            if (stop.load())
                return;
            size_t i = next++;
            if (i >= count)
                return;
            work(i);
        }
    };
    if (jobs <= 1) {
        loop();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(size_t(jobs));
        for (int t = 0; t < jobs; ++t)
            threads.emplace_back([&] {
                session::worker here(host);
                loop();
            });
        for (std::thread &thread : threads)
            thread.join();
    }
    size_t begun = next.load();
    return begun < count ? begun : count;
}

} // namespace cli

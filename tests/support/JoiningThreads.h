#pragma once

#include <functional>
#include <thread>
#include <utility>
#include <vector>

/** The threads of one test, joined when the object goes: also when a failed ASSERT returns from
    the test early. A std::thread still joinable when it is destroyed ends the whole test program
    (std::terminate), which hides the failure and every test after it.

    On such an early end `stop` runs first, to make the threads' work end (set a flag, close what
    they wait on); a test that reaches its own join() does not call it. */
class JoiningThreads
{
public:
    explicit JoiningThreads (std::function<void()> stopFunction = {}) : stop (std::move (stopFunction)) {}

    ~JoiningThreads()
    {
        if (stop && anyJoinable())
            stop();

        join();
    }

    template <typename Function>
    void start (Function&& function)
    {
        threads.emplace_back (std::forward<Function> (function));
    }

    void join()
    {
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }

private:
    bool anyJoinable() const
    {
        for (const auto& thread : threads)
            if (thread.joinable())
                return true;

        return false;
    }

    std::function<void()> stop;
    std::vector<std::thread> threads;

    JoiningThreads (const JoiningThreads&) = delete;
    JoiningThreads& operator= (const JoiningThreads&) = delete;
};

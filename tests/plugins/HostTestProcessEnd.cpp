// How the programs that load a plug-in module end under AddressSanitizer: the leak check at exit
// must judge the process, never crash on it.

#include <chrono>
#include <dirent.h>
#include <thread>

namespace
{
/** Counts the threads of this process. */
int threadCount()
{
    int count = 0;

    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (const auto* entry = readdir (tasks))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (tasks);
    }

    return count;
}

/** Made before main starts, so ended after main returns and after the framework's shutdown has
    unloaded the modules, just before the leak check. The framework's threads (the VST3 wrapper's
    message thread, the timer thread, pool threads) are detached: stopping one waits only until its
    loop has left, and the system thread ends a moment later. On a loaded machine that moment can
    come after main returns, and the leak check would stop and scan a thread that is half gone.
    So wait, for seconds at most, until this thread is the last one. */
struct LastThreadAtExit
{
    ~LastThreadAtExit()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (threadCount() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
} lastThreadAtExit;
} // namespace

// The sanitizer runtime of clang 14 intercepts __tls_get_addr to learn where the thread-local
// blocks of a loaded module lie. A block that starts 16 bytes after a page boundary it takes for
// one of glibc before 2.25, which had a header in front, and reads the allocator's own chunk header
// there as the block's start and size: a range of gigabytes at a small address. Our modules'
// thread-locals (the job pool's stop flag, the framework's) are 16-byte blocks, and many of them
// start there (`verbosity=2` prints "glibc >=2.19 suspected; tls={0x100000338 0x800001102}").
// LeakSanitizer scans that range for every thread still alive at the check and its tracer dies
// ("Tracer caught signal 11") after all tests passed. Without the interception the leak check still
// sees what those blocks point to: glibc allocates them with malloc and keeps them in each thread's
// block vector. Settings given in ASAN_OPTIONS come on top of these.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define QUILLMORA_SANITIZER_ALLOCATOR 1
 #endif
#endif

#if ! defined(QUILLMORA_SANITIZER_ALLOCATOR) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
 #define QUILLMORA_SANITIZER_ALLOCATOR 1
#endif

#if QUILLMORA_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));
#endif

namespace
{
// Plain thread_local scalars: no constructor runs on first use, so touching them from inside the
// allocator is safe on any thread at any time.
thread_local bool counting = false;
thread_local bool insideOperatorNew = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t releases = 0;
thread_local std::size_t largest = 0;

// Constant-initialised and lock-free, so safe from inside the allocator of any thread.
std::atomic<bool> watchingAllThreads { false };
std::atomic<std::size_t> largestOnAnyThread { 0 };

void noteSize (std::size_t size) noexcept
{
    if (counting && size > largest)
        largest = size;

    if (watchingAllThreads.load (std::memory_order_relaxed))
    {
        auto seen = largestOnAnyThread.load (std::memory_order_relaxed);

        while (size > seen && ! largestOnAnyThread.compare_exchange_weak (seen, size, std::memory_order_relaxed))
        {
        }
    }
}

/** Called by operator new: counts it once, and keeps the malloc it forwards to from counting again. */
struct OperatorNewScope
{
    OperatorNewScope() noexcept
    {
        if (counting)
            ++allocations;

        insideOperatorNew = true;
    }

    ~OperatorNewScope() { insideOperatorNew = false; }
};

/** Called for every malloc, calloc and realloc of the thread. */
void noteMallocFamilyAllocation (std::size_t size) noexcept
{
    noteSize (size);

    if (counting && ! insideOperatorNew)
        ++allocations;
}

/** Called for every free of the thread; operator delete frees with free, so it is seen here too. */
void noteRelease (const volatile void* pointer) noexcept
{
    if (counting && pointer != nullptr)
        ++releases;
}

#if QUILLMORA_SANITIZER_ALLOCATOR
// The sanitizer owns malloc: it calls these hooks for every allocation it serves.
void mallocHook (const volatile void*, std::size_t size) { noteMallocFamilyAllocation (size); }
void freeHook (const volatile void* pointer) { noteRelease (pointer); }

bool installMallocHooks()
{
    return __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook) != 0;
}
#else
bool installMallocHooks()
{
    return true;
}
#endif

[[noreturn]] void throwBadAlloc()
{
    throw std::bad_alloc();
}

void* allocate (std::size_t size)
{
    const OperatorNewScope scope;

    for (;;)
    {
        if (auto* pointer = std::malloc (size == 0 ? 1 : size))
            return pointer;

        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throwBadAlloc();

        handler();
    }
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    const OperatorNewScope scope;
    const auto align = static_cast<std::size_t> (alignment);

    // Without a sanitizer, aligned_alloc is not forwarded through the counting functions.
    noteSize (size);

    // aligned_alloc wants a whole number of alignment units; the sanitizer rejects anything else.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    for (;;)
    {
        if (auto* pointer = std::aligned_alloc (align, rounded))
            return pointer;

        auto handler = std::get_new_handler();

        if (handler == nullptr)
            throwBadAlloc();

        handler();
    }
}

template <typename Allocator>
void* allocateOrNull (Allocator&& allocator) noexcept
{
    try
    {
        return allocator();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

#if ! QUILLMORA_SANITIZER_ALLOCATOR && defined(__GLIBC__)
// Without a sanitizer the C library's allocator is reached directly: these forwarders only count.
// The aligned functions stay the library's own; free releases them as it releases what __libc_*
// returns.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size) noexcept
{
    noteMallocFamilyAllocation (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteMallocFamilyAllocation (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size) noexcept
{
    if (size != 0)
        noteMallocFamilyAllocation (size);

    return __libc_realloc (pointer, size);
}

void free (void* pointer) noexcept
{
    noteRelease (pointer);
    __libc_free (pointer);
}
}
#endif

//==============================================================================
// Every form of the global operator new allocates with malloc or aligned_alloc, and every form of
// operator delete frees with free, so whatever one of them returns the other releases.

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull ([size] { return allocate (size); });
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull ([size] { return allocate (size); });
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateOrNull ([size, alignment] { return allocateAligned (size, alignment); });
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateOrNull ([size, alignment] { return allocateAligned (size, alignment); });
}

void operator delete (void* pointer) noexcept { std::free (pointer); }
void operator delete[] (void* pointer) noexcept { std::free (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { std::free (pointer); }
// Sized deallocation is declared by the standard header only where the compiler enables it.
#if ! defined(__cpp_sized_deallocation)
void operator delete (void* pointer, std::size_t) noexcept;
void operator delete[] (void* pointer, std::size_t) noexcept;
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept;
#endif

void operator delete (void* pointer, std::size_t) noexcept
{
    std::free (pointer);
}
void operator delete[] (void* pointer, std::size_t) noexcept { std::free (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { std::free (pointer); }
void operator delete (void* pointer, std::size_t, std::align_val_t) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, std::size_t, std::align_val_t) noexcept { std::free (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free (pointer); }

//==============================================================================
static void installHooksOnce()
{
    static const bool hooksInstalled = installMallocHooks();
    (void) hooksInstalled;
}

AllocationCounter::AllocationCounter()
{
    installHooksOnce();

    allocations = 0;
    releases = 0;
    largest = 0;
    counting = true;
}

AllocationCounter::~AllocationCounter()
{
    stop();
}

void AllocationCounter::stop() noexcept
{
    if (running)
    {
        counting = false;
        running = false;
    }
}

std::size_t AllocationCounter::count() const noexcept
{
    return allocations;
}

std::size_t AllocationCounter::releaseCount() const noexcept
{
    return releases;
}

std::size_t AllocationCounter::largestAllocation() const noexcept
{
    return largest;
}

//==============================================================================
LargestAllocationWatch::LargestAllocationWatch()
{
    installHooksOnce();
    largestOnAnyThread = 0;
    watchingAllThreads = true;
}

LargestAllocationWatch::~LargestAllocationWatch()
{
    watchingAllThreads = false;
}

std::size_t LargestAllocationWatch::largest() const noexcept
{
    return largestOnAnyThread.load();
}

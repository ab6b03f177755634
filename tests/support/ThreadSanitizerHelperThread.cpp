// ThreadSanitizer starts a helper thread of its own when the process makes its second thread.
// Making that happen before any test runs keeps the helper out of the tests that count the
// process's threads.
#if QUILLMORA_TSAN
 #include <thread>

namespace
{
const bool helperThreadStarted = [] {
    std::thread ([] {}).join();
    return true;
}();
} // namespace
#endif

/*
 * Serves one end of a FIFO pair with a reader thread for input and the callers' own threads for
 * output. create makes both FIFOs, opens the incoming one and starts readLoop, which polls, reads
 * and feeds messageReader. sendMessage opens the outgoing FIFO when first needed and drops the
 * descriptor after a failure. close joins the reader before it touches the descriptors.
 */
#include "link/LinkPipe.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int pollIntervalMs = 20;
constexpr size_t readChunkBytes = 65536;

/** Opens a FIFO this user owns, never following a link. */
int openOwnFifo (const juce::String& path, int flags)
{
    // With O_NONBLOCK, opening for reading returns at once without a writer, and opening for
    // writing fails at once without a reader.
    const auto fd = ::open (path.toRawUTF8(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return -1;

    struct stat info = {};

    // The checks use the open descriptor rather than the path, so they hold for the very object
    // that is read or written later.
    if (::fstat (fd, &info) != 0 || ! S_ISFIFO (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

/** Writing to a FIFO whose reader has gone raises SIGPIPE: it is held back on this thread only and
    taken away again, so the host's own handling of the signal stays as it was. */
class ScopedSigpipeBlock
{
public:
    ScopedSigpipeBlock()
    {
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);
    }

    ~ScopedSigpipeBlock()
    {
        sigset_t pending;
        sigemptyset (&pending);

        // A pending SIGPIPE has to be consumed before the old mask returns, or unblocking would
        // deliver it. The zero time-out keeps this from waiting.
        if (sigpending (&pending) == 0 && sigismember (&pending, SIGPIPE) == 1)
        {
            const timespec zero { 0, 0 };
            sigtimedwait (&pipeSignal, nullptr, &zero);
        }

        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t pipeSignal {}, previous {};
};
} // namespace

LinkPipe::LinkPipe (MessageCallback cb, Limits l)
    : callback (std::move (cb)), limits (l), messageReader ((size_t) juce::jmax (0, l.maximumMessageBytes))
{
}

LinkPipe::~LinkPipe()
{
    close();
}

juce::File LinkPipe::getPipeFolder()
{
    return juce::File ("/tmp");
}

LinkPipe::CreateResult LinkPipe::create (const juce::String& name)
{
    const juce::ScopedLock lifecycle (lifecycleLock);
    // close takes lifecycleLock again, which works because a CriticalSection is re-entrant.
    close();

    const auto base = getPipeFolder().getChildFile (juce::File::createLegalFileName (name)).getFullPathName();
    const auto in = base + "_in";
    const auto out = base + "_out";

    // Owner-only whatever the umask; an existing file (someone else's, or a stale one) is never taken over.
    if (::mkfifo (in.toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
        return errno == EEXIST ? CreateResult::nameTaken : CreateResult::failed;

    if (::mkfifo (out.toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
    {
        // Saved first, since unlink may overwrite errno.
        const auto error = errno;
        ::unlink (in.toRawUTF8());
        return error == EEXIST ? CreateResult::nameTaken : CreateResult::failed;
    }

    const auto fd = openOwnFifo (in, O_RDONLY);

    if (fd < 0)
    {
        ::unlink (in.toRawUTF8());
        ::unlink (out.toRawUTF8());
        return CreateResult::failed;
    }

    inPath = in;
    outPath = out;
    readFd = fd;
    messageReader.reset();
    // An earlier close leaves this true; it must be cleared before the thread starts, or readLoop
    // would return at once.
    stopReading = false;
    open = true;
    reader = std::thread ([this] { readLoop(); });
    return CreateResult::created;
}

void LinkPipe::close()
{
    const juce::ScopedLock lifecycle (lifecycleLock);
    // A thread cannot join itself, so a message callback must not end up here.
    jassert (! reader.joinable() || reader.get_id() != std::this_thread::get_id());

    // Seen by readLoop and also by a writeAll that is waiting, so both give up after at most about
    // one poll interval.
    stopReading = true;

    if (reader.joinable())
        reader.join();

    // Taken only after the join: a callback on the reader thread may be waiting for this lock in
    // sendMessage, and holding it earlier would block both threads.
    const juce::ScopedLock sl (writeLock);

    if (readFd >= 0)
        ::close (readFd);

    if (writeFd >= 0)
        ::close (writeFd);

    readFd = writeFd = -1;

    // Only a pipe that create finished has its files removed, and only once; after a nameTaken
    // result the existing files stay untouched.
    if (open.exchange (false))
    {
        ::unlink (inPath.toRawUTF8());
        ::unlink (outPath.toRawUTF8());
    }

    messageReader.releaseStorage();
}

//==============================================================================
bool LinkPipe::sendMessage (const juce::MemoryBlock& body)
{
    if (body.getSize() > (size_t) std::numeric_limits<juce::int32>::max() - 8)
        return false;

    // Header and body go out as one block: a 5-byte body becomes 13 bytes, with the count field
    // holding 5.
    juce::MemoryBlock framed (8 + body.getSize());
    const juce::uint32 fields[2] { juce::ByteOrder::swapIfBigEndian (messageMagic),
                                   juce::ByteOrder::swapIfBigEndian ((juce::uint32) body.getSize()) };
    framed.copyFrom (fields, 0, sizeof (fields));
    framed.copyFrom (body.getData(), 8, body.getSize());

    const juce::ScopedLock sl (writeLock);

    if (! open)
        return false;

    if (writeFd < 0)
    {
        // Fails at once while no client has the other end open: nothing waits for one.
        writeFd = openOwnFifo (outPath, O_WRONLY);

        if (writeFd < 0)
            return false;
    }

    if (writeAll (writeFd, static_cast<const juce::uint8*> (framed.getData()), framed.getSize()))
        return true;

    // The client went away or stopped reading: the next send starts with a fresh open.
    ::close (writeFd);
    writeFd = -1;
    return false;
}

bool LinkPipe::writeAll (int fd, const juce::uint8* bytes, size_t numBytes)
{
    const ScopedSigpipeBlock noSigpipe;
    // One deadline covers the whole message, so a peer that reads a few bytes at a time cannot
    // extend it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, limits.writeTimeoutMs);
    size_t written = 0;

    while (written < numBytes)
    {
        const auto n = ::write (fd, bytes + written, numBytes - written);

        if (n > 0)
        {
            written += (size_t) n;
            continue;
        }

        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;

        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline || stopReading.load())
            return false;

        // Sleeps in slices of at most 20 ms so that stopReading is noticed soon; with 5 ms left it
        // waits only 5.
        pollfd pfd { fd, POLLOUT, 0 };
        ::poll (&pfd, 1, (int) juce::jmin ((juce::uint32) pollIntervalMs, deadline - now));
    }

    return true;
}

//==============================================================================
void LinkPipe::readLoop()
{
    std::vector<juce::uint8> chunk (readChunkBytes);

    while (! stopReading.load())
    {
        pollfd pfd { readFd, POLLIN, 0 };
        const auto ready = ::poll (&pfd, 1, pollIntervalMs);

        if (ready <= 0)
        {
            // Checked only when the poll brought no data. The unsigned subtraction stays correct
            // when the millisecond counter wraps round.
            if (messageReader.isPartial() && juce::Time::getMillisecondCounter() - lastByteMs > (juce::uint32) limits.partialMessageTimeoutMs)
            {
                messageReader.abandonPartial (callback);
                // The search may have found the start of another message, which now gets the full
                // time-out for its own rest.
                lastByteMs = juce::Time::getMillisecondCounter();
            }

            continue;
        }

        const auto n = ::read (readFd, chunk.data(), chunk.size());

        if (n > 0)
        {
            lastByteMs = juce::Time::getMillisecondCounter();
            messageReader.feed (chunk.data(), (size_t) n, callback);
            continue;
        }

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;

        // End of file: every client closed its end. What it left unfinished is dropped, and a
        // fresh open waits for the next client without reporting the old end again.
        messageReader.reset();

        if (! reopenReader())
            return;
    }
}

bool LinkPipe::reopenReader()
{
    // Opened before the old descriptor is closed, so the FIFO keeps a reader throughout and a
    // client opening it in between is not turned away.
    const auto fd = openOwnFifo (inPath, O_RDONLY);

    if (fd < 0)
        return false;

    ::close (readFd);
    readFd = fd;
    return true;
}

#include "UpdateChecker.h"

#include "engine/JobPool.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>

namespace
{
constexpr int readChunkBytes = 16384;
constexpr int fileBufferBytes = 16384;

const char* const versionEndpointPath = "/api/version?product=1&platform=windows";

//==============================================================================
using Version = std::array<int, 3>;

/** Reads one number the way "%d" does: optional blanks, an optional sign and at
    least one digit. Values beyond the int range saturate instead of wrapping.
*/
bool scanNumber (juce::String::CharPointerType& text, int& result)
{
    auto p = text;

    while (p.isWhitespace())
        ++p;

    const bool negative = (*p == '-');

    if (*p == '-' || *p == '+')
        ++p;

    if (! p.isDigit())
        return false;

    constexpr juce::int64 limit = juce::int64 (std::numeric_limits<int>::max()) + 1;
    juce::int64 magnitude = 0;

    while (p.isDigit())
    {
        magnitude = juce::jmin (limit, magnitude * 10 + (*p - '0'));
        ++p;
    }

    const auto value = negative ? -magnitude : magnitude;
    result = (int) juce::jlimit (juce::int64 (std::numeric_limits<int>::min()),
                                 juce::int64 (std::numeric_limits<int>::max()),
                                 value);
    text = p;
    return true;
}

/** "%d.%d.%d": stops at the first part that does not match; the rest stay 0. */
Version scanVersion (const juce::String& text)
{
    Version version {};
    auto p = text.getCharPointer();

    for (size_t i = 0; i < version.size(); ++i)
    {
        if (i > 0)
        {
            if (*p != '.')
                break;

            ++p;
        }

        if (! scanNumber (p, version[i]))
            break;
    }

    return version;
}

//==============================================================================
/** Watches one transfer from a second thread and cancels its connection once the
    deadline passes, the abort flag is raised, or the job or thread that started it
    is asked to stop. A cancelled connection ends a read that is waiting on the
    server at once, which checking between reads alone could not do.
*/
class TransferGuard
{
public:
    TransferGuard (juce::WebInputStream& streamToWatch, int deadlineMs, const std::atomic<bool>* abortFlag)
        : stream (streamToWatch),
          deadline (std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, deadlineMs))),
          abort (abortFlag),
          job (juce::ThreadPoolJob::getCurrentThreadPoolJob()),
          poolStop (JobPool::currentStopFlag()),
          thread (juce::Thread::getCurrentThread())
    {
        watcher = std::thread ([this] { watch(); });
    }

    ~TransferGuard()
    {
        {
            const std::lock_guard<std::mutex> sl (mutex);
            finished = true;
        }

        wake.notify_all();
        watcher.join();
    }

    /** True once the transfer should end; reading should stop. */
    bool stopped() const noexcept
    {
        return cancelled.load() || shouldStop();
    }

private:
    bool shouldStop() const noexcept
    {
        return (abort != nullptr && abort->load())
            || (job != nullptr && job->shouldExit())
            || (poolStop != nullptr && poolStop->load())
            || (thread != nullptr && thread->threadShouldExit())
            || std::chrono::steady_clock::now() >= deadline;
    }

    void watch()
    {
        std::unique_lock<std::mutex> sl (mutex);

        while (! finished)
        {
            if (shouldStop())
            {
                cancelled = true;
                stream.cancel();
                return;
            }

            wake.wait_for (sl, std::chrono::milliseconds (50));
        }
    }

    juce::WebInputStream& stream;
    const std::chrono::steady_clock::time_point deadline;
    const std::atomic<bool>* const abort;
    juce::ThreadPoolJob* const job;
    const std::atomic<bool>* const poolStop;
    juce::Thread* const thread;

    std::mutex mutex; // guards finished
    std::condition_variable wake;
    bool finished = false;
    std::atomic<bool> cancelled { false };
    std::thread watcher;
};

bool isWebScheme (const juce::URL& url, bool allowPlainHttp)
{
    const auto scheme = url.getScheme();
    return scheme.equalsIgnoreCase ("https") || (allowPlainHttp && scheme.equalsIgnoreCase ("http"));
}

struct Limits
{
    int numRedirects = 0;
    juce::int64 maximumBytes = 0;
    int deadlineMs = 0;
    const std::atomic<bool>* abort = nullptr;
};

/** GETs the address and copies the whole body into out. False for anything but a
    complete 2xx body within the limits: no connection, another status, a body (or an
    announced length) over the cap, a body cut short or ended by a transfer error, the
    deadline passing, or a request to stop.
*/
bool fetchInto (const juce::URL& url, const Limits& limits, juce::OutputStream& out)
{
    juce::WebInputStream stream (url, false);
    stream.withConnectionTimeout (UpdateChecker::connectionTimeoutMs)
        .withNumRedirectsToFollow (limits.numRedirects)
        .withCustomRequestCommand ("GET");

    bool complete = false;

    {
        const TransferGuard guard (stream, limits.deadlineMs, limits.abort);

        if (guard.stopped() || ! stream.connect (nullptr))
            return false;

        const auto status = stream.getStatusCode();

        if (status < 200 || status > 299)
            return false;

        const auto declaredBytes = stream.getTotalLength();

        if (declaredBytes > limits.maximumBytes)
            return false;

        juce::HeapBlock<char> buffer (readChunkBytes);
        juce::int64 receivedBytes = 0;

        while (! guard.stopped())
        {
            const auto numRead = stream.read (buffer.get(), readChunkBytes);

            if (numRead <= 0)
            {
                complete = declaredBytes < 0 || receivedBytes == declaredBytes;
                break;
            }

            receivedBytes += numRead;

            if (receivedBytes > limits.maximumBytes || ! out.write (buffer.get(), (size_t) numRead))
                break;
        }

        complete = complete && ! guard.stopped();
    }

    // A connection that breaks off mid-body (or that the guard cancelled) simply ends
    // the stream; only the transfer's error state tells it apart from a whole answer.
    return complete && ! stream.isError();
}

juce::String stringProperty (const juce::var& object, const char* name)
{
    const auto value = object.getProperty (name, {});
    return value.isString() ? value.toString() : juce::String();
}

/** Windows refuses or misroutes these names whatever their extension. */
bool isReservedDeviceName (const juce::String& fileName)
{
    const auto stem = fileName.upToFirstOccurrenceOf (".", false, false).trimEnd();

    for (const auto* reserved : { "CON", "PRN", "AUX", "NUL" })
        if (stem.equalsIgnoreCase (reserved))
            return true;

    return stem.length() == 4
        && (stem.startsWithIgnoreCase ("COM") || stem.startsWithIgnoreCase ("LPT"))
        && juce::CharacterFunctions::isDigit (stem[3]);
}
}

//==============================================================================
juce::String UpdateChecker::versionEndpointAddress (const juce::String& host)
{
    const auto trimmedHost = host.trim().trimCharactersAtEnd ("/");

    if (trimmedHost.isEmpty())
        return {};

    return trimmedHost + versionEndpointPath;
}

juce::String UpdateChecker::fetchUrlText (const juce::URL& url, int maxBytes)
{
    if (! isWebScheme (url, true))
        return {};

    juce::MemoryOutputStream body;
    Limits limits;
    limits.numRedirects = maxVersionRedirects;
    limits.maximumBytes = juce::jmax (0, maxBytes);
    limits.deadlineMs = textDeadlineMs;

    if (! fetchInto (url, limits, body))
        return {};

    return textFromBody (body.getData(), body.getDataSize());
}

juce::String UpdateChecker::textFromBody (const void* data, size_t numBytes)
{
    // The framework's conversion reads one byte past a body that is only a UTF-8 byte order mark;
    // everything else it turns into text safely (UTF-8, UTF-16 with a mark, else Windows-1252).
    const auto* bytes = static_cast<const char*> (data);

    if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max()
        || (numBytes == 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes)))
        return {};

    return juce::String::createStringFromData (bytes, (int) numBytes);
}

std::optional<UpdateChecker::VersionInfo> UpdateChecker::parseVersionDocument (const juce::String& json,
                                                                               const juce::String& ownVersion)
{
    if (json.getNumBytesAsUTF8() > (size_t) defaultMaxTextBytes || ! isJsonWithinParserLimits (json, maxJsonDepth))
        return std::nullopt;

    juce::var document;

    if (juce::JSON::parse (json, document).failed())
        return std::nullopt;

    const auto version = document.getProperty ("version", {});

    if (! version.isString())
        return std::nullopt;

    VersionInfo info;
    info.newer = isNewerVersion (version.toString(), ownVersion);
    info.windowsUrl = stringProperty (document, "windows_url");
    info.macosUrl = stringProperty (document, "macos_url");
    return info;
}

std::optional<UpdateChecker::VersionInfo> UpdateChecker::checkForUpdate (const juce::String& endpointAddress,
                                                                         const juce::String& ownVersion)
{
    if (endpointAddress.isEmpty())
        return std::nullopt;

    return parseVersionDocument (fetchUrlText (juce::URL (endpointAddress)), ownVersion);
}

bool UpdateChecker::isNewerVersion (const juce::String& remote, const juce::String& own)
{
    const auto r = scanVersion (remote);
    const auto o = scanVersion (own);
    return std::tie (r[0], r[1], r[2]) > std::tie (o[0], o[1], o[2]);
}

juce::String UpdateChecker::downloadFileName (const juce::String& address)
{
    const auto path = address.upToFirstOccurrenceOf ("#", false, false)
                          .upToFirstOccurrenceOf ("?", false, false);

    auto name = path.fromLastOccurrenceOf ("/", false, false).replace ("%20", " ");

    juce::String printable;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x20 && *p != 0x7f)
            printable << juce::String::charToString (*p);

    // Leading dots would hide the file or climb out of the folder; trailing dots
    // and blanks are silently dropped by Windows, so the name would not be ours.
    name = juce::File::createLegalFileName (printable)
               .trim()
               .trimCharactersAtStart (". ")
               .trimCharactersAtEnd (". ");

    if (name.isEmpty())
        return fallbackDownloadName;

    if (isReservedDeviceName (name))
        return "_" + name;

    return name;
}

int UpdateChecker::downloadUpdate (const juce::File& folder, const juce::URL& address)
{
    return downloadUpdate (folder, address, DownloadOptions());
}

int UpdateChecker::downloadUpdate (const juce::File& folder, const juce::URL& address, const DownloadOptions& options)
{
    if (! isWebScheme (address, options.allowPlainHttp) || ! folder.isDirectory())
        return downloadFailed;

    const auto target = folder.getChildFile (downloadFileName (address.toString (true)));

    if (target.getParentDirectory() != folder)
        return downloadFailed;

    // The body goes to a hidden sibling first, so a broken download never touches
    // an earlier file, and the finished one replaces the target instead of being
    // appended to it. The temporary file deletes itself when it goes out of scope.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    bool complete = false;

    {
        juce::FileOutputStream out (temporary.getFile(), fileBufferBytes);

        if (out.failedToOpen())
            return downloadFailed;

        Limits limits;
        limits.numRedirects = maxDownloadRedirects;
        limits.maximumBytes = options.maximumBytes;
        limits.deadlineMs = options.deadlineMs;
        limits.abort = options.abort;

        complete = fetchInto (address, limits, out);
        out.flush();
        complete = complete && out.getStatus().wasOk();
    }

    if (complete && temporary.overwriteTargetFileWithTemporary())
        return downloadDone;

    return downloadFailed;
}

bool UpdateChecker::isJsonWithinParserLimits (const juce::String& json, int maxDepth)
{
    int depth = 0, digitsInARow = 0, digitLimit = maxJsonNumberDigits;
    juce::juce_wchar quote = 0; // the open string's quote: the parser takes ' as well as "
    juce::juce_wchar previous = 0, beforePrevious = 0;

    for (auto p = json.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                ++p;

                if (p.isEmpty())
                    break;
            }
            else if (c == quote)
            {
                quote = 0;
            }

            previous = beforePrevious = 0;
            continue;
        }

        if (c >= '0' && c <= '9')
        {
            // An exponent is gathered in a 32-bit integer.
            if (digitsInARow == 0)
            {
                const auto afterE = previous == 'e' || previous == 'E'
                                 || ((previous == '+' || previous == '-') && (beforePrevious == 'e' || beforePrevious == 'E'));
                digitLimit = afterE ? maxJsonExponentDigits : maxJsonNumberDigits;
            }

            if (++digitsInARow > digitLimit)
                return false;
        }
        else
        {
            digitsInARow = 0;

            if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '-')
            {
                // The parser takes whatever follows a minus sign as the number's first digit.
                auto next = p + 1;

                while (next.isWhitespace())
                    ++next;

                if (! (*next >= '0' && *next <= '9'))
                    return false;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxDepth)
                    return false;
            }
            else if (c == ']' || c == '}')
            {
                // A closing bracket with nothing open is not JSON; refusing it keeps the count honest.
                if (--depth < 0)
                    return false;
            }
        }

        beforePrevious = previous;
        previous = c;
    }

    return true;
}

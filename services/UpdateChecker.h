#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

/**
    Asks the version endpoint whether a newer release exists, and downloads the
    installer it names.

    Everything here blocks on the network, so the processor calls it from its
    one-thread update pool only, never from the audio or the message thread. The
    class keeps no state: the processor owns the results (the update flag, the
    download addresses and the download status).

    The answers come from the network, so they are treated as untrusted: a
    response only counts when its status is 2xx and its body arrived whole, and a
    downloaded file never lands outside the chosen folder.

    Every transfer has a deadline and a size cap, and gives up (as a failure) within
    a fraction of a second once its thread-pool job or juce::Thread is asked to stop
    or its abort flag is raised, however slowly the server sends: a watcher cancels
    the connection, so no single read can hold up the pool's shutdown.
*/
class UpdateChecker
{
public:
    /** What the version document says, compared with the plug-in's own version. */
    struct VersionInfo
    {
        bool newer = false;
        juce::String windowsUrl, macosUrl;
    };

    /** The values downloadUpdate() returns; they match the processor's download status. */
    enum DownloadResult
    {
        downloadDone = 2,
        downloadFailed = 3
    };

    static constexpr int connectionTimeoutMs = 10000;
    static constexpr int maxVersionRedirects = 5;
    static constexpr int maxDownloadRedirects = 3;

    /** The version document is a few lines: anything longer is refused unread. */
    static constexpr int defaultMaxTextBytes = 16 * 1024;
    static constexpr int textDeadlineMs = 60 * 1000;

    /** Arrays and objects nested deeper than this are refused before the JSON parser
        (which recurses once per level) sees them.
    */
    static constexpr int maxJsonDepth = 16;

    static constexpr juce::int64 maxDownloadBytes = juce::int64 (512) << 20;
    static constexpr int downloadDeadlineMs = 30 * 60 * 1000;

    /** How a download runs; the defaults are what the plug-in uses. */
    struct DownloadOptions
    {
        /** Accept "http://" installer addresses. Only tests against a loopback server set this. */
        bool allowPlainHttp = false;

        /** A longer body (or a longer announced Content-Length) fails the download. */
        juce::int64 maximumBytes = maxDownloadBytes;

        /** The whole transfer, from connecting to the last byte. */
        int deadlineMs = downloadDeadlineMs;

        /** When given, raising it stops the download promptly. */
        const std::atomic<bool>* abort = nullptr;
    };

    /** Used when an address yields no usable file name. */
    static constexpr const char* fallbackDownloadName = "QuillmoraUpdate.download";

    //==============================================================================
    /** The version endpoint's address on the given host (scheme://host[:port]),
        or "" when the host is empty, which means no check is made.
    */
    static juce::String versionEndpointAddress (const juce::String& host);

    /** GETs an http(s) address and returns the whole body as text, or "" when the
        request fails, the status is not 2xx, the body is cut short, is longer than
        maxBytes or does not arrive within textDeadlineMs.
    */
    static juce::String fetchUrlText (const juce::URL& url, int maxBytes = defaultMaxTextBytes);

    /** A body's bytes as text, as the framework decodes them; empty for no text. */
    static juce::String textFromBody (const void* data, size_t numBytes);

    /** Reads a version document ({"version": "1.2.0", "windows_url": ..., "macos_url": ...}).
        Returns nothing when the text is longer than defaultMaxTextBytes, is outside
        isJsonWithinParserLimits(), is not JSON or "version" is not a string.
    */
    static std::optional<VersionInfo> parseVersionDocument (const juce::String& json, const juce::String& ownVersion);

    /** Fetches and reads the version document; nothing when the address is empty
        or the fetch or the document fails.
    */
    static std::optional<VersionInfo> checkForUpdate (const juce::String& endpointAddress, const juce::String& ownVersion);

    /** Compares "major.minor.patch" versions, read the way "%d.%d.%d" scans them:
        reading stops at the first part that is not a number, and the parts not
        read count as 0 (so "2" is 2.0.0).
    */
    static bool isNewerVersion (const juce::String& remote, const juce::String& own);

    /** The plain file name a download from this address is saved under: the last
        path segment with "%20" turned into blanks, without query, fragment,
        separators or leading dots.
    */
    static juce::String downloadFileName (const juce::String& address);

    /** Downloads an https address into the folder under downloadFileName(), replacing
        an older file of that name only when the whole body arrived within the size cap
        and the deadline. On failure an earlier file stays as it was and no partial
        file is left behind. Returns downloadDone or downloadFailed.
    */
    static int downloadUpdate (const juce::File& folder, const juce::URL& address);
    static int downloadUpdate (const juce::File& folder, const juce::URL& address, const DownloadOptions& options);

    /** True when the JSON text is within what the framework's JSON parser handles safely: no
        array or object nests deeper than maxDepth, no bracket closes more than was opened, and
        no number outside a string has more than maxJsonNumberDigits digits in a row, nor an
        exponent more than maxJsonExponentDigits (the parser gathers them in 64-bit and 32-bit
        integers that would overflow).
    */
    static bool isJsonWithinParserLimits (const juce::String& json, int maxDepth);

    static constexpr int maxJsonNumberDigits = 18;
    static constexpr int maxJsonExponentDigits = 9;
};

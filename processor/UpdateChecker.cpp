#include "UpdateChecker.h"

#include <array>
#include <limits>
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
    /** True while nobody has asked the calling pool job or thread to stop. */
    bool mayContinue()
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            if (job->shouldExit())
                return false;

        return ! juce::Thread::currentThreadShouldExit();
    }

    /** Opens a GET request and returns the stream only for a 2xx answer. Other
        schemes are refused so that an address from the network cannot make us
        read local files.
    */
    std::unique_ptr<juce::InputStream> openHttpStream (const juce::URL& url, int numRedirects)
    {
        const auto scheme = url.getScheme();

        if (! (scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https")))
            return {};

        int status = 0;
        auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                 .withConnectionTimeoutMs (UpdateChecker::connectionTimeoutMs)
                                                 .withNumRedirectsToFollow (numRedirects)
                                                 .withHttpRequestCmd ("GET")
                                                 .withStatusCode (&status));

        if (stream == nullptr || status < 200 || status > 299)
            return {};

        return stream;
    }

    /** Copies the whole body. False when it is longer than maxBytes, shorter than
        its declared length, ended by a transfer error, or when we were asked to stop.
    */
    bool copyWholeBody (juce::InputStream& in, juce::OutputStream& out, juce::int64 maxBytes)
    {
        const auto declaredBytes = in.getTotalLength();

        if (declaredBytes > maxBytes)
            return false;

        juce::HeapBlock<char> buffer (readChunkBytes);
        juce::int64 receivedBytes = 0;

        for (;;)
        {
            if (! mayContinue())
                return false;

            const auto numRead = in.read (buffer.get(), readChunkBytes);

            if (numRead <= 0)
                break;

            receivedBytes += numRead;

            if (receivedBytes > maxBytes || ! out.write (buffer.get(), (size_t) numRead))
                return false;
        }

        // A connection that breaks off mid-body simply ends the stream; only the
        // transfer's error state tells it apart from a complete answer.
        if (auto* web = dynamic_cast<juce::WebInputStream*> (&in))
            if (web->isError())
                return false;

        return declaredBytes < 0 || receivedBytes == declaredBytes;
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
    auto stream = openHttpStream (url, maxVersionRedirects);

    if (stream == nullptr)
        return {};

    juce::MemoryOutputStream body;

    if (! copyWholeBody (*stream, body, juce::jmax (0, maxBytes)))
        return {};

    return juce::String::createStringFromData (body.getData(), (int) body.getDataSize());
}

std::optional<UpdateChecker::VersionInfo> UpdateChecker::parseVersionDocument (const juce::String& json,
                                                                              const juce::String& ownVersion)
{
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
    if (! folder.isDirectory())
        return downloadFailed;

    const auto target = folder.getChildFile (downloadFileName (address.toString (true)));

    if (target.getParentDirectory() != folder)
        return downloadFailed;

    auto stream = openHttpStream (address, maxDownloadRedirects);

    if (stream == nullptr)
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

        complete = copyWholeBody (*stream, out, std::numeric_limits<juce::int64>::max());
        out.flush();
        complete = complete && out.getStatus().wasOk();
    }

    if (complete && temporary.overwriteTargetFileWithTemporary())
        return downloadDone;

    return downloadFailed;
}

/*
 * Tests an update checker at three levels: plain functions on version text and addresses, blocking
 * transfers from http servers on the loopback interface, and the audio processor that runs the
 * check in the background. A test scripts a reply for a path, makes the call, then compares the
 * status, the folder's entries and often the server's request log. A download returns 2 when the
 * file is saved and 3 when it fails, and a failure must leave the folder as it was. Endless
 * replies come from a second, trickling server. Calls that could hang run on detached threads with
 * a time limit, so whatever they use is copied or has to outlive them.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "services/UpdateChecker.h"
#include "support/LocalHttpServer.h"
#include "support/ProcessorFixture.h"
#include "support/TestFolders.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace
{
const juce::String ownVersion { "1.1.3" };

/** Binary data with zero bytes in it, distinct for each seed. */
juce::MemoryBlock payload (size_t numBytes, int seed)
{
    juce::MemoryBlock block (numBytes);

    // With seed 1 the bytes run 1, 8, 15 and so on. As 251 is prime, the pattern repeats only
    // after 251 bytes, so a piece lost or moved by a power-of-two buffer size changes the content.
    for (size_t i = 0; i < numBytes; ++i)
        block[i] = (char) ((i * 7 + (size_t) seed) % 251);

    return block;
}

juce::String repeated (char c, int count)
{
    return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) c), count);
}

/** Runs a blocking call on its own thread and gives up on it after a generous time,
    so a call that hangs fails the test instead of stalling the whole run.
*/
template <typename Fn>
std::optional<std::invoke_result_t<Fn>> callWithin (std::chrono::seconds limit, Fn fn)
{
    using Result = std::invoke_result_t<Fn>;
    // The thread shares ownership of the task because it can outlive this function after a
    // timeout. For the same reason fn should capture by value, or capture only things that live
    // longer than a hung call.
    auto task = std::make_shared<std::packaged_task<Result()>> (std::move (fn));
    auto future = task->get_future();
    // Detached because joining would wait for the very call that may hang. The future of a
    // packaged_task does not block in its destructor either, as one from std::async could.
    std::thread ([task] { (*task)(); }).detach();

    if (future.wait_for (limit) != std::future_status::ready)
        return std::nullopt;

    // The result is ready at this point, so get() returns at once; an exception thrown by fn is
    // rethrown here, on the test's thread.
    return future.get();
}

/** The test server speaks plain http on the loopback interface. */
UpdateChecker::DownloadOptions loopbackOptions()
{
    UpdateChecker::DownloadOptions options;
    options.allowPlainHttp = true;
    return options;
}

/** An http server on 127.0.0.1 that answers every request with 200 and then sends its body
    slowly and without end, a few bytes per tenth of a second, until the client goes away.
*/
class TricklingServer : private juce::Thread
{
public:
    // A negative announcedLength leaves the Content-Length header out.
    TricklingServer (juce::int64 announcedLength, int bytesPerTick)
        : juce::Thread ("trickling server"), contentLength (announcedLength), tickBytes (bytesPerTick)
    {
        // Port 0 lets the system pick a free port. Binding comes before the thread starts, so
        // run() finds a listening socket and address() is usable as soon as the constructor
        // returns.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~TricklingServer() override
    {
        // The thread uses the members below, so it must have ended before they are destroyed. Both
        // of its loops watch the exit flag, and -1 waits for it without a limit.
        signalThreadShouldExit();
        listener.close();
        stopThread (-1);
    }

    // The path is appended as it is, so it needs its own leading slash; an empty path gives the
    // bare host address.
    juce::String address (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    // Counts connections that sent request bytes. It is atomic because tests poll it while the
    // server thread raises it.
    int requestCount() const { return requests.load(); }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // The 100 ms limit brings the loop back to the exit flag when nobody connects. Clients
            // are served one after another, so a second one waits until trickle() returns for the
            // first.
            if (listener.waitUntilReady (true, 100) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client != nullptr)
                trickle (*client);
        }
    }

    void trickle (juce::StreamingSocket& client)
    {
        char request[4096];

        // One successful read counts as the whole request; its text is not looked at, so any path
        // gets the same answer.
        if (client.waitUntilReady (true, 5000) != 1 || client.read (request, sizeof (request), false) <= 0)
            return;

        // Raised before the reply is sent, so a test that sees the count change knows the client
        // is now waiting for or receiving the answer.
        ++requests;

        juce::String head ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n");

        // Without this header the client cannot know how long the body is, and only the closing of
        // the connection would mark its end.
        if (contentLength >= 0)
            head << "Content-Length: " << contentLength << "\r\n";

        head << "\r\n";

        if (client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8()) < 0)
            return;

        const std::vector<char> chunk ((size_t) tickBytes, 'x');

        while (! threadShouldExit() && client.isConnected())
        {
            if (client.write (chunk.data(), (int) chunk.size()) < 0)
                return;

            // A closed client shows up as readable with nothing to read.
            if (client.waitUntilReady (true, 100) == 1)
            {
                // The wait just passed also sets the pace: with a silent client it lasts 100 ms,
                // so 20 bytes per tick come to about 200 bytes a second. Data the client does send
                // is read and dropped.
                char spare[64];

                if (client.read (spare, sizeof (spare), false) <= 0)
                    return;
            }
        }
    }

    juce::StreamingSocket listener;
    const juce::int64 contentLength;
    const int tickBytes;
    std::atomic<int> requests { 0 };
};

// Binds to a port chosen by the system and releases it again, which gives a number that was free a
// moment ago and on which this process no longer listens.
int unusedPort()
{
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    const auto port = probe.getBoundPort();
    probe.close();
    return port;
}

//==============================================================================
class UpdateCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isListening());

        base = TestFolders::createUnique ("QuillmoraUpdateCheckerTest");
        // Lies two levels below base, so a saved name that climbed out with ".." would land in a
        // folder the tests can list.
        folder = base.getChildFile ("outer").getChildFile ("downloads");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        base.deleteRecursively();
    }

    /** Every entry in the folder, hidden ones included, sorted by name. */
    static juce::StringArray entries (const juce::File& dir)
    {
        juce::StringArray names;

        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        // The order in which a directory is listed differs between systems, and the tests compare
        // with fixed lists.
        names.sort (false);
        return names;
    }

    // An unreadable or missing file gives an empty block, which then differs from the non-empty
    // body a test expects.
    static juce::MemoryBlock contents (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // Runs the transfer on the calling thread, so the folder is in its final state once the status
    // is returned.
    int download (const juce::String& path) const
    {
        return UpdateChecker::downloadUpdate (folder, juce::URL (server.address (path)), loopbackOptions());
    }

    // The framework builds a new fixture for each test, so replies and the request log start
    // afresh.
    LocalHttpServer server;
    juce::File base, folder;
};
}

//==============================================================================
TEST (UpdateCheckerVersionTest, VersionDocumentIsComparedWithTheOwnVersion)
{
    struct Case
    {
        const char* json;
        // No value means the document must be refused altogether, which is different from accepted
        // but not newer.
        std::optional<bool> newer;
    };

    // Parts compare as numbers: 1.1.10 beats 1.1.3, although it would sort first as text. Missing
    // parts count as zero, so "2" is 2.0.0. "v9.9.9" has no number at its start and reads as
    // 0.0.0, which is valid but older, whereas a version that is not a string makes the whole
    // document invalid.
    const Case cases[] = {
        { R"({"version": "1.2.0"})", true },
        { R"({"version": "1.1.3"})", false },
        { R"({"version": "1.1.10"})", true },
        { R"({"version": "1.1.4"})", true },
        { R"({"version": "1.1.2"})", false },
        { R"({"version": "2"})", true },
        { R"({"version": "0.9.9"})", false },
        { R"({"version": "1.2"})", true },
        { R"({"version": "v9.9.9"})", false },
        { R"({"version": 2})", std::nullopt },
        { R"({"version": null})", std::nullopt },
        { R"({"windows_url": "http://x/a.exe"})", std::nullopt },
        { R"({"version": "1.2.0")", std::nullopt },
        { "not json at all", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto info = UpdateChecker::parseVersionDocument (c.json, ownVersion);

        // Fatal, because the comparison below reads both optionals and needs them to agree on
        // having a value.
        ASSERT_EQ (info.has_value(), c.newer.has_value());

        if (info.has_value())
        {
            EXPECT_EQ (info->newer, *c.newer);
        }
    }
}

TEST (UpdateCheckerVersionTest, VersionsAreScannedLikeThreeDottedIntegers)
{
    struct Case
    {
        const char* remote;
        const char* own;
        bool newer;
    };

    // The oversized number must not wrap: 99999999999 reduced to 32 bits is 1215752191, which
    // would lose against 2147483646. Text without a leading number, such as "garbage" or the empty
    // string, counts as 0.0.0, and a negative first part ranks below zero.
    const Case cases[] = {
        { "1.x.9", "1.0.3", false }, // reading stops at "x": 1.0.0, the 9 is never read
        { "1..9", "1.0.3", false },
        { " 1. 2.0", "1.1.9", true }, // blanks before a number are skipped
        { "1.2.0-beta", "1.1.9", true },
        { "-1.5.0", "0.0.0", false },
        { "+2.0.0", "1.9.9", true },
        { "99999999999.0.0", "2147483646.0.0", true },
        { "1.2.3", "garbage", true },
        { "", "0.0.1", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.remote) + " vs " + c.own);
        EXPECT_EQ (UpdateChecker::isNewerVersion (c.remote, c.own), c.newer);
    }
}

TEST (UpdateCheckerVersionTest, DownloadAddressesAreTakenOnlyFromStrings)
{
    const auto info = UpdateChecker::parseVersionDocument (
        R"({"version": "1.2.0", "windows_url": "https://dl.example/Setup.exe", "macos_url": 5})", ownVersion);

    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->windowsUrl, "https://dl.example/Setup.exe");
    // A value of the wrong type costs only this one address; the version and the other address
    // remain usable.
    EXPECT_EQ (info->macosUrl, "");
}

TEST (UpdateCheckerVersionTest, EndpointAddressComesFromTheHostSetting)
{
    // A blank host gives an empty address, which checkForUpdate answers with no result. A slash at
    // the end of the host is not doubled when the path is joined on.
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "   ", "" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/api/version?product=1&platform=windows" },
        { "https://updates.example/", "https://updates.example/api/version?product=1&platform=windows" },
    };

    for (const auto& [host, expected] : cases)
        EXPECT_EQ (UpdateChecker::versionEndpointAddress (host), expected) << "host \"" << host << "\"";
}

TEST (UpdateCheckerVersionTest, DownloadFileNameIsAPlainNameFromTheLastPathSegment)
{
    // The query and fragment go first, so slashes inside them do not count as separators. Escapes
    // are decoded before the name is cleaned: "..%20" becomes two dots and a blank, nothing usable
    // is left, and the fallback name applies. Backslashes separate like slashes, characters
    // Windows forbids are dropped, and its device name CON gets an underscore in front.
    const std::pair<const char*, const char*> cases[] = {
        { "https://dl.example/files/My%20Setup.exe", "My Setup.exe" },
        { "https://dl.example/files/Setup.exe?token=a/b&x=1", "Setup.exe" },
        { "https://dl.example/files/Setup.exe#part/../../x", "Setup.exe" },
        { "https://dl.example/files/../../evil.exe?x=1", "evil.exe" },
        { "https://dl.example/files/..", UpdateChecker::fallbackDownloadName },
        { "https://dl.example/files/..%20", UpdateChecker::fallbackDownloadName },
        { "https://dl.example/files/", UpdateChecker::fallbackDownloadName },
        { "https://dl.example/files/.profile", "profile" },
        { "https://dl.example/files/..\\..\\evil.exe", "evil.exe" },
        { "https://dl.example/files/a:b<c>.exe", "abc.exe" },
        { "https://dl.example/files/Setup.exe.%20.", "Setup.exe" },
        { "https://dl.example/files/CON.exe", "_CON.exe" },
        { "Setup.exe", "Setup.exe" },
    };

    for (const auto& [address, expected] : cases)
        EXPECT_EQ (UpdateChecker::downloadFileName (address), expected) << address;
}

//==============================================================================
TEST_F (UpdateCheckerTest, CheckAsksTheEndpointWithGetAndReportsTheNewerRelease)
{
    server.serve ("/api/version?product=1&platform=windows",
                  LocalHttpServer::Response::text (
                      R"({"version": "1.2.0", "windows_url": "https://dl.example/Win.exe", "macos_url": "https://dl.example/Mac.pkg"})"));

    const auto info = UpdateChecker::checkForUpdate (UpdateChecker::versionEndpointAddress (server.address()), ownVersion);

    ASSERT_TRUE (info.has_value());
    EXPECT_TRUE (info->newer);
    EXPECT_EQ (info->windowsUrl, "https://dl.example/Win.exe");
    EXPECT_EQ (info->macosUrl, "https://dl.example/Mac.pkg");
    // Comparing the entire log also shows that a single request was made and that the installer
    // addresses were only reported, not fetched.
    EXPECT_EQ (server.getRequests(), juce::StringArray ("GET /api/version?product=1&platform=windows"));

    EXPECT_FALSE (UpdateChecker::checkForUpdate ({}, ownVersion).has_value());
}

TEST_F (UpdateCheckerTest, FetchAcceptsOnlyCompleteSuccessfulBodiesWithinTheCap)
{
    // Small enough to test both sides of the boundary: 64 bytes are accepted and 65 refused. With
    // no announced length, the limit can only be applied to the bytes as they arrive.
    constexpr int cap = 64;
    using R = LocalHttpServer::Response;

    auto withoutLength = [] (R r) {
        r.sendContentLength = false;
        return r;
    };

    // Closes the connection early while the header still announces the full size: in the case
    // below, 10 bytes are promised and 4 sent, so the part received must not pass for a whole
    // body.
    auto cutAfter = [] (R r, int sentBytes) {
        r.closeAfterBodyBytes = sentBytes;
        return r;
    };

    // Chunked framing written by hand.
    auto chunked = [] (const char* framedBody) {
        auto r = R::text (framedBody);
        // A chunked body carries its own lengths and must not come with a Content-Length. In the
        // case below, the first chunk announces 5 bytes and a chunk of size 0 ends the body.
        r.sendContentLength = false;
        r.headers.set ("Transfer-Encoding", "chunked");
        return r;
    };

    struct Case
    {
        const char* name;
        R response;
        juce::String expected; // "" when the body must be refused
    };

    const Case cases[] = {
        { "plain 200", R::text ("hello"), "hello" },
        { "404 page", R::text ("no such page", 404), "" },
        { "500 page", R::text ("broken", 500), "" },
        { "cut short", cutAfter (R::text ("0123456789"), 4), "" },
        { "exactly the cap", R::text (repeated ('a', cap)), repeated ('a', cap) },
        { "over the cap", R::text (repeated ('b', cap + 1)), "" },
        { "exactly the cap, no length", withoutLength (R::text (repeated ('c', cap))), repeated ('c', cap) },
        { "over the cap, no length", withoutLength (R::text (repeated ('d', cap + 1))), "" },
        { "chunked", chunked ("5\r\nhello\r\n0\r\n\r\n"), "hello" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Replies are registered by path, so each name becomes a path of its own, for example
        // "/exactly-the-cap-no-length".
        const auto path = "/" + juce::String (c.name).replace (" ", "-").replace (",", "");
        server.serve (path, c.response);

        EXPECT_EQ (UpdateChecker::fetchUrlText (juce::URL (server.address (path)), cap), c.expected);
    }
}

TEST_F (UpdateCheckerTest, RedirectsAreFollowedUpToTheLimit)
{
    struct Case
    {
        bool download;
        int redirects;
        bool succeeds;
    };

    // Each limit is tried at its exact value, which must work, and at one more, which must fail.
    // The two kinds of request have separate limits.
    const Case cases[] = {
        { false, UpdateChecker::maxVersionRedirects, true },
        { false, UpdateChecker::maxVersionRedirects + 1, false },
        { true, UpdateChecker::maxDownloadRedirects, true },
        { true, UpdateChecker::maxDownloadRedirects + 1, false },
    };

    const auto body = payload (1000, 3);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.download ? "download with " : "fetch with ") + juce::String (c.redirects) + " redirects");

        // The suffix keeps the chains apart even if a fetch and a download case have the same
        // number of redirects.
        const auto prefix = "/chain" + juce::String (c.redirects) + (c.download ? "d" : "f");
        const auto finalPath = prefix + "/Final.bin";

        // With 2 redirects in a fetch case, /chain2f/hop0 leads to /chain2f/hop1, and that leads
        // to /chain2f/Final.bin.
        for (int i = 0; i < c.redirects; ++i)
            server.serve (prefix + "/hop" + juce::String (i),
                          LocalHttpServer::Response::redirect (i + 1 < c.redirects ? prefix + "/hop" + juce::String (i + 1) : finalPath));

        server.serve (finalPath, LocalHttpServer::Response::bytes (body));
        const auto start = c.redirects > 0 ? prefix + "/hop0" : finalPath;

        if (c.download)
        {
            // The saved name comes from the address asked for, not the one redirected to.
            const auto saved = folder.getChildFile ("hop0");
            // An earlier case saves under this same name. If its file stayed, the check that a
            // failed download leaves nothing would find it.
            saved.deleteFile();

            EXPECT_EQ (download (start), c.succeeds ? 2 : 3);
            EXPECT_EQ (saved.existsAsFile(), c.succeeds);

            if (c.succeeds)
            {
                EXPECT_EQ (contents (saved), body);
            }
        }
        else
        {
            // The body is binary, so its text is not compared, only whether anything came back.
            // Its first byte is 3, not zero, so the text does not end before it begins.
            const auto text = UpdateChecker::fetchUrlText (juce::URL (server.address (start)));
            EXPECT_EQ (text.isNotEmpty(), c.succeeds);
        }
    }
}

TEST_F (UpdateCheckerTest, ClosedPortFailsPromptly)
{
    const auto address = "http://127.0.0.1:" + juce::String (unusedPort()) + "/api/version";
    // A local copy for the lambda below: capturing the member would capture the fixture itself,
    // which could be gone while a call that timed out is still running.
    const auto downloads = folder;

    const auto text = callWithin (std::chrono::seconds (60), [address] { return UpdateChecker::fetchUrlText (juce::URL (address)); });
    const auto status = callWithin (std::chrono::seconds (60), [address, downloads] { return UpdateChecker::downloadUpdate (downloads, juce::URL (address), loopbackOptions()); });

    ASSERT_TRUE (text.has_value()) << "the request did not give up";
    ASSERT_TRUE (status.has_value()) << "the download did not give up";
    EXPECT_EQ (*text, "");
    EXPECT_EQ (*status, 3);
    EXPECT_TRUE (entries (folder).isEmpty());
}

TEST_F (UpdateCheckerTest, EscapedBlanksBecomeBlanksInTheSavedName)
{
    const auto body = payload (70000, 1);
    server.serve ("/dl/My%20Setup.exe", LocalHttpServer::Response::bytes (body));

    // The escape stays in the address that is requested, which has to match the served path; only
    // the name on disk is decoded.
    EXPECT_EQ (download ("/dl/My%20Setup.exe"), 2);
    EXPECT_EQ (entries (folder), juce::StringArray ("My Setup.exe"));
    EXPECT_EQ (contents (folder.getChildFile ("My Setup.exe")), body);
}

TEST_F (UpdateCheckerTest, SecondShorterDownloadReplacesTheFirst)
{
    const auto first = payload (50000, 1);
    // Much shorter than the first body: writing over the old file without cutting it would leave
    // 48766 of its 50000 bytes at the end.
    const auto second = payload (1234, 2);

    server.serve ("/one/Setup.exe", LocalHttpServer::Response::bytes (first));
    server.serve ("/two/Setup.exe", LocalHttpServer::Response::bytes (second));

    ASSERT_EQ (download ("/one/Setup.exe"), 2);
    ASSERT_EQ (download ("/two/Setup.exe"), 2);

    EXPECT_EQ (entries (folder), juce::StringArray ("Setup.exe"));
    EXPECT_EQ (contents (folder.getChildFile ("Setup.exe")), second);
}

TEST_F (UpdateCheckerTest, FailedDownloadLeavesTheEarlierFileUntouched)
{
    const auto earlier = payload (3000, 9);
    const auto target = folder.getChildFile ("Setup.exe");

    auto notFound = LocalHttpServer::Response::text ("<html>missing</html>", 404);
    auto cutShort = LocalHttpServer::Response::bytes (payload (40000, 4));
    // The header announces 40000 bytes and the connection closes after half of them.
    cutShort.closeAfterBodyBytes = 20000;
    auto serverError = LocalHttpServer::Response::bytes (payload (100, 5));
    serverError.status = 500;

    // Without a length only the broken chunk framing shows that the body is incomplete:
    // one chunk of 0x9c40 = 40000 bytes is announced and half of it is sent.
    juce::MemoryBlock framed ("9c40\r\n", 6);
    framed.append (payload (40000, 7).getData(), 40000);
    auto cutChunk = LocalHttpServer::Response::bytes (framed);
    cutChunk.sendContentLength = false;
    cutChunk.headers.set ("Transfer-Encoding", "chunked");
    // The 6 bytes are the chunk's size line with its CR LF, which count towards the bytes sent.
    cutChunk.closeAfterBodyBytes = 6 + 20000;

    const std::pair<const char*, LocalHttpServer::Response> cases[] = {
        { "/missing/Setup.exe", notFound },
        { "/short/Setup.exe", cutShort },
        { "/error/Setup.exe", serverError },
        { "/chunk/Setup.exe", cutChunk },
    };

    for (const auto& [path, response] : cases)
    {
        SCOPED_TRACE (path);
        // Written anew for each case, so damage done by one response cannot affect the check of
        // the next.
        ASSERT_TRUE (target.replaceWithData (earlier.getData(), earlier.getSize()));
        server.serve (path, response);

        EXPECT_EQ (download (path), 3);
        // One entry means that no partial download was left beside the earlier file.
        EXPECT_EQ (entries (folder), juce::StringArray ("Setup.exe"));
        EXPECT_EQ (contents (target), earlier);
    }
}

TEST_F (UpdateCheckerTest, AddressClimbingOutStaysInTheFolder)
{
    const auto body = payload (500, 6);

    // curl resolves the dot segments before it sends the request.
    server.serve ("/evil.exe", LocalHttpServer::Response::bytes (body));

    EXPECT_EQ (download ("/files/../../evil.exe?x=1"), 2);
    EXPECT_EQ (entries (folder), juce::StringArray ("evil.exe"));
    EXPECT_EQ (contents (folder.getChildFile ("evil.exe")), body);
    // Lists the two folders above the destination, where a name that kept its dot segments would
    // have put the file.
    EXPECT_EQ (entries (base), juce::StringArray ("outer"));
    EXPECT_EQ (entries (folder.getParentDirectory()), juce::StringArray ("downloads"));
}

TEST_F (UpdateCheckerTest, OnlyWebAddressesAreRead)
{
    const auto local = base.getChildFile ("version.json");
    // The content would be a valid, newer version document, so an empty result shows that the file
    // address itself was refused.
    ASSERT_TRUE (local.replaceWithText (R"({"version": "9.0.0"})"));
    const auto address = juce::URL (local);

    EXPECT_EQ (UpdateChecker::fetchUrlText (address), "");
    EXPECT_EQ (UpdateChecker::downloadUpdate (folder, address), 3);
    EXPECT_TRUE (entries (folder).isEmpty());
}

TEST_F (UpdateCheckerTest, PoolJobAskedToStopAbandonsTheDownload)
{
    struct DownloadJob : public juce::ThreadPoolJob
    {
        DownloadJob (juce::File f, juce::URL a, bool s)
            : juce::ThreadPoolJob ("download"), destination (std::move (f)), address (std::move (a)), stopFirst (s)
        {
        }

        JobStatus runJob() override
        {
            // Set from inside the job before the download begins, so the outcome does not depend
            // on when another thread asks for the stop.
            if (stopFirst)
                signalJobShouldExit();

            // No abort flag goes into the options, so the stop can reach the download only through
            // the pool job running it.
            result = UpdateChecker::downloadUpdate (destination, address, loopbackOptions());
            return jobHasFinished;
        }

        juce::File destination;
        juce::URL address;
        bool stopFirst;
        // Starts at 0, which is neither result the test expects, so a job that never ran would be
        // noticed.
        std::atomic<int> result { 0 };
    };

    const auto body = payload (200000, 8);
    server.serve ("/pool/Setup.exe", LocalHttpServer::Response::bytes (body));

    for (const bool stopFirst : { false, true })
    {
        SCOPED_TRACE (stopFirst ? "asked to stop" : "left alone");
        folder.getChildFile ("Setup.exe").deleteFile();

        juce::ThreadPool pool (1);
        DownloadJob job (folder, juce::URL (server.address ("/pool/Setup.exe")), stopFirst);
        // Passing false leaves ownership with this scope. The job lives on the stack, so it must
        // be finished before the iteration ends, which the wait below is for.
        pool.addJob (&job, false);
        ASSERT_TRUE (pool.waitForJobToFinish (&job, 60000));

        EXPECT_EQ (job.result.load(), stopFirst ? 3 : 2);
        EXPECT_EQ (entries (folder), stopFirst ? juce::StringArray() : juce::StringArray ("Setup.exe"));
    }
}

//==============================================================================
namespace
{
template <typename Condition>
bool becomesTrueWithin (int milliseconds, Condition condition)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    // The condition is tested before the clock, so it is evaluated at least once even with a limit
    // of zero. It runs on the calling thread and should read only values that are fit for sharing,
    // such as atomics.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

// Returns while the version check may still be running in the background, so callers poll or wait
// before they judge its result. An empty host means there is no endpoint to ask.
std::unique_ptr<QuillMoraAudioProcessor> preparedProcessor (const juce::File& base, const juce::String& endpointHost)
{
    auto options = ProcessorFixture::testOptions (base);
    options.versionCheckEnabled = true;
    options.versionEndpointHost = endpointHost;

    auto processor = std::make_unique<QuillMoraAudioProcessor> (options);
    processor->prepareToPlay (48000.0, 512);
    return processor;
}
}

TEST_F (UpdateCheckerTest, ProcessorAnnouncesANewerReleaseAndDownloadsOnlyOverHttps)
{
    const auto installer = payload (70000, 5);
    server.serve ("/api/version?product=1&platform=windows",
                  LocalHttpServer::Response::text (R"({"version": "1.2.0", "windows_url": ")" + server.address ("/dl/Quillmora%20Setup.exe")
                                                   + R"(", "macos_url": "https://dl.example/Mac.pkg"})"));
    server.serve ("/dl/Quillmora%20Setup.exe", LocalHttpServer::Response::bytes (installer));

    auto processor = preparedProcessor (base, server.address());
    // The flag is set by background work. The addresses are read only after it is seen, and the
    // assertion ends the test if it never comes.
    ASSERT_TRUE (becomesTrueWithin (15000, [&] { return processor->updateAvailable.load(); }));
    EXPECT_EQ (processor->getMacosUrl().toString (true), "https://dl.example/Mac.pkg");
    EXPECT_EQ (processor->getDownloadFolder(), "");

    // A cancelled dialog or a plain file starts nothing.
    processor->onUpdateFolderChosen (juce::File(), processor->getWindowsUrl());
    processor->onUpdateFolderChosen (folder.getChildFile ("missing"), processor->getWindowsUrl());
    EXPECT_EQ (processor->downloadStatus.load(), 0);

    // The installer address came over plain http: it is refused without a request.
    processor->onUpdateFolderChosen (folder, processor->getWindowsUrl());
    EXPECT_EQ (processor->getDownloadFolder(), folder.getFullPathName());
    // Values below 2 mean not started or not finished. Waiting for either end state, and not just
    // for the expected 3, makes a wrong success fail at once instead of running into the time
    // limit.
    ASSERT_TRUE (becomesTrueWithin (15000, [&] { return processor->downloadStatus.load() >= 2; }));
    EXPECT_EQ (processor->downloadStatus.load(), 3);
    EXPECT_TRUE (entries (folder).isEmpty());
    // The log holds the version request alone, so the installer was turned down before any
    // connection for it was made.
    EXPECT_EQ (server.getRequests(), juce::StringArray ("GET /api/version?product=1&platform=windows"));
}

TEST_F (UpdateCheckerTest, ProcessorStaysQuietForTheSameVersionAndWithoutAnEndpoint)
{
    server.serve ("/api/version?product=1&platform=windows",
                  LocalHttpServer::Response::text (R"({"version": "1.1.3", "windows_url": "https://dl.example/Win.exe"})"));

    {
        auto processor = preparedProcessor (base, server.address());
        // Without this wait, a false flag would prove nothing, since the check might not have
        // finished yet.
        ASSERT_TRUE (processor->waitForUpdateJobs (15000));
        EXPECT_EQ (server.getRequests().size(), 1);
        EXPECT_FALSE (processor->updateAvailable.load());
    }

    auto processor = preparedProcessor (base, {});
    EXPECT_EQ (processor->getVersionEndpointUrl(), "");
    processor->chooseUpdateFolder(); // nothing to download: no dialog
    // Destroyed before the requests are counted, so no background job of this processor can add
    // one afterwards.
    processor.reset();

    EXPECT_EQ (server.getRequests().size(), 1);
}

//==============================================================================
TEST_F (UpdateCheckerTest, DownloadRefusesAddressesAndBodiesItMustNotFetch)
{
    const auto body = payload (5000, 3);
    server.serve ("/dl/Setup.exe", LocalHttpServer::Response::bytes (body));

    auto noLength = LocalHttpServer::Response::bytes (body);
    noLength.sendContentLength = false;
    server.serve ("/nolength/Setup.exe", noLength);

    struct Case
    {
        const char* name;
        juce::String address;
        bool allowPlainHttp;
        juce::int64 maximumBytes;
        // Tells the two kinds of refusal apart: an address is judged before anything is sent,
        // while a size is known only once the server has answered.
        bool reachesServer;
    };

    // The body has 5000 bytes, so a maximum of 4999 is exceeded by one. In one case the header
    // already shows this, in the other only counting the received bytes does. The ftp address is
    // refused even though plain http is allowed there.
    const Case cases[] = {
        { "plain http without the test option", server.address ("/dl/Setup.exe"), false, UpdateChecker::maxDownloadBytes, false },
        { "ftp", "ftp://127.0.0.1:" + juce::String (server.getPort()) + "/dl/Setup.exe", true, UpdateChecker::maxDownloadBytes, false },
        { "announced length over the cap", server.address ("/dl/Setup.exe"), true, 4999, true },
        { "body over the cap, no length", server.address ("/nolength/Setup.exe"), true, 4999, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The log keeps growing over the cases, so only the increase tells whether this one
        // reached the server.
        const auto requestsBefore = server.getRequests().size();

        UpdateChecker::DownloadOptions options;
        options.allowPlainHttp = c.allowPlainHttp;
        options.maximumBytes = c.maximumBytes;

        EXPECT_EQ (UpdateChecker::downloadUpdate (folder, juce::URL (c.address), options), 3);
        EXPECT_TRUE (entries (folder).isEmpty());
        EXPECT_EQ (server.getRequests().size() > requestsBefore, c.reachesServer);
    }

    // The same body within the cap arrives whole.
    auto options = loopbackOptions();
    // The limit is inclusive: a body of exactly 5000 bytes passes.
    options.maximumBytes = 5000;
    EXPECT_EQ (UpdateChecker::downloadUpdate (folder, juce::URL (server.address ("/nolength/Setup.exe")), options), 2);
    EXPECT_EQ (contents (folder.getChildFile ("Setup.exe")), body);
}

TEST_F (UpdateCheckerTest, AServerThatNeverFinishesCannotHoldTheTransfer)
{
    // 1 KB per tenth of a second: fast enough for the connection's own low-speed limit, far too
    // slow for the 100 MB it announces.
    TricklingServer slow (100 << 20, 1024);
    // More than the default cap is announced: refused before a single body byte is waited for.
    TricklingServer huge (UpdateChecker::maxDownloadBytes + 1, 1024);

    std::atomic<bool> abortFlag { false };

    struct Case
    {
        const char* name;
        TricklingServer& server;
        int deadlineMs;
        bool raiseAbort;
    };

    // Only the first case brings a short deadline; the others keep the checker's default and are
    // meant to end through the flag or the announced length. At about 10 KB a second, the 100 MB
    // body would take close to three hours, so none of them can end by completing.
    const Case cases[] = {
        { "deadline", slow, 1500, false },
        { "abort flag", slow, UpdateChecker::downloadDeadlineMs, true },
        { "announced length over the default cap", huge, UpdateChecker::downloadDeadlineMs, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The flag is shared by the cases, and a value left over from one would stop the next
        // download at its start.
        abortFlag = false;
        const auto requestsBefore = c.server.requestCount();

        auto options = loopbackOptions();
        options.deadlineMs = c.deadlineMs;
        options.abort = &abortFlag;

        std::thread raiser;

        // Waits for the request to arrive and then 300 ms more, so the flag goes up while the body
        // is being received. It captures by reference, which is fine because the thread is joined
        // within the same iteration.
        if (c.raiseAbort)
            raiser = std::thread ([&] {
                while (c.server.requestCount() == requestsBefore)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));

                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                abortFlag = true;
            });

        // Copies for the helper thread. The options still hold a pointer to abortFlag, which
        // therefore lives outside the loop.
        const auto destination = folder;
        const auto address = juce::URL (c.server.address ("/dl/Setup.exe"));
        const auto status = callWithin (std::chrono::seconds (30), [destination, address, options] {
            return UpdateChecker::downloadUpdate (destination, address, options);
        });

        // Must come before the fatal assertion below: leaving the scope with a thread that is
        // still joinable would end the whole program.
        if (raiser.joinable())
            raiser.join();

        ASSERT_TRUE (status.has_value()) << "the download did not stop";
        EXPECT_EQ (*status, 3);
        // Exactly one more request also rules out that the stopped transfer was tried again.
        EXPECT_EQ (c.server.requestCount(), requestsBefore + 1);
        EXPECT_TRUE (entries (folder).isEmpty()) << "the partial file must go";
    }
}

TEST_F (UpdateCheckerTest, PoolJobAskedToStopEndsAStalledTransferAtOnce)
{
    // 200 bytes a second: the version document's cap alone would take over a minute to reach.
    TricklingServer slow (-1, 20);
    const auto address = juce::URL (slow.address ("/api/version"));

    for (const bool download : { false, true })
    {
        SCOPED_TRACE (download ? "download" : "version document");
        const auto requestsBefore = slow.requestCount();

        juce::ThreadPool pool (1);
        std::atomic<bool> finished { false };
        const auto destination = folder;

        pool.addJob ([&finished, download, destination, address] {
            if (download)
                UpdateChecker::downloadUpdate (destination, address, loopbackOptions());
            else
                UpdateChecker::fetchUrlText (address);

            finished = true;
        });

        // Stopping earlier could catch the job before it had connected, and then the end of a
        // running transfer would not be tested.
        while (slow.requestCount() == requestsBefore)
            juce::Thread::sleep (10);

        juce::Thread::sleep (300);
        // Shows that the transfer does not end by itself in this time, so its end further down can
        // be put down to the stop.
        EXPECT_FALSE (finished.load());

        // What the processor's destructor does: ask the running job to stop, wait without a limit.
        const auto stopped = callWithin (std::chrono::seconds (30), [&pool] { return pool.removeAllJobs (true, -1); });
        ASSERT_TRUE (stopped.has_value()) << "the job did not stop";
        // The pool returns only after the running job has left its function, so the flag has to be
        // set by now.
        EXPECT_TRUE (finished.load());
        EXPECT_TRUE (entries (folder).isEmpty());
    }
}

TEST_F (UpdateCheckerTest, ProcessorDestroyedDuringAStalledVersionCheckEndsIt)
{
    TricklingServer slow (-1, 20);

    auto options = ProcessorFixture::testOptions (base);
    options.versionCheckEnabled = true;
    // An empty path gives just the scheme, host and port, to which the processor adds the
    // endpoint's path.
    options.versionEndpointHost = slow.address ({});

    auto processor = std::make_unique<QuillMoraAudioProcessor> (options);
    processor->prepareToPlay (48000.0, 512);

    // Holds the test until the version check is in progress; destroying the processor before that
    // would leave nothing to interrupt.
    while (slow.requestCount() == 0)
        juce::Thread::sleep (10);

    // Ownership passes to the helper thread, which runs the destructor. If that hangs, the test
    // can still go on and fail, whereas a unique_ptr kept here would block at the end of the
    // scope. The lambda returns true only because callWithin needs a value to hand back.
    auto* raw = processor.release();
    const auto destroyed = callWithin (std::chrono::seconds (30), [raw] { delete raw; return true; });
    ASSERT_TRUE (destroyed.has_value()) << "the processor's destructor waited for the server";
}

TEST (UpdateCheckerVersionTest, DocumentsBeyondTheParsersLimitsAreRefusedBeforeParsing)
{
    // For example, depth 3 around "1" gives [[[1]]].
    const auto nest = [] (int depth, const char* inner) {
        return repeated ('[', depth) + inner + repeated (']', depth);
    };

    // Builds a valid document of exactly totalBytes. The fixed parts take 31 characters, so a
    // total of 100 gets 69 fillers; with ASCII text, characters and bytes are the same count.
    const auto padded = [] (int totalBytes) {
        const juce::String head (R"({"version": "1.2.0", "pad": ")"), tail ("\"}");
        return head + repeated ('x', totalBytes - head.length() - tail.length()) + tail;
    };

    struct Case
    {
        const char* name;
        juce::String json;
        bool parsed;
    };

    // The enclosing object is one level of nesting, so maxJsonDepth - 1 arrays inside it just
    // reach the limit. Whole numbers pass with 18 digits and fail with 19, exponents pass with 9
    // and fail with 10. Brackets and digits inside a string do not count, and an escaped quote
    // does not end one. A scan that took the double quote within single quotes for the start of a
    // string would miss the long number after it.
    const Case cases[] = {
        { "half a million open brackets", repeated ('[', 500000), false },
        { "deep array under a version", R"({"version": "1.2.0", "x": )" + nest (UpdateChecker::maxJsonDepth, "1") + "}", false },
        { "nesting at the limit", R"({"version": "1.2.0", "x": )" + nest (UpdateChecker::maxJsonDepth - 1, "1") + "}", true },
        { "brackets inside strings do not count", R"({"version": "1.2.0", "x": ")" + repeated ('[', 1000) + R"(\"]"})", true },
        { "closing more than was opened", R"(]]]]{"version": "1.2.0"})", false },
        { "number too long for the parser", R"({"version": "1.2.0", "x": [1, 8888888888888888888888888888888888 1.5e3]})", false },
        { "number too long before a fraction", R"({"version": "1.2.0", "x": 1234567890123456789.5})", false },
        { "longest number the parser takes", R"({"version": "1.2.0", "x": 123456789012345678})", true },
        { "exponent too long for the parser", R"({"version": "1.2.0", "x": [1.6e2222222222222, 2.05e3]})", false },
        { "signed exponent too long", R"({"version": "1.2.0", "x": 1E-2222222222})", false },
        { "minus before a string", R"({"version": -"4000000000000000000000000"})", false },
        { "single-quoted string hiding a double quote", R"({"version": "1.2.0", "x": ['"', 99999999999999999999999]})", false },
        { "negative numbers", R"({"version": "1.2.0", "x": [-1, - 2, -3.5e-7]})", true },
        { "longest exponent the parser takes", R"({"version": "1.2.0", "x": 1.5e-123456789})", true },
        { "long digit runs inside strings are text", R"({"version": "1.2.0", "x": "88888888888888888888888888"})", true },
        { "document at the size cap", padded (UpdateChecker::defaultMaxTextBytes), true },
        { "document over the size cap", padded (UpdateChecker::defaultMaxTextBytes + 1), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only acceptance is compared. Half a million open brackets would cost a recursive parser
        // one nested call each, so such text has to be turned away before it gets there.
        EXPECT_EQ (UpdateChecker::parseVersionDocument (c.json, ownVersion).has_value(), c.parsed);
    }
}

/*
 * Answers HTTP requests on the loopback address with responses that a test has registered
 * beforehand. The constructor binds the listener and starts the thread; run then accepts one
 * client at a time and hands it to answer, which reads the request head, logs its method and
 * target, looks up a response and sends it. The response map and the request log are shared
 * between that thread and the test's, so both are touched only under the lock.
 */
#include "LocalHttpServer.h"

#include <csignal>

namespace
{
constexpr int pollIntervalMs = 50;
constexpr juce::uint32 requestTimeoutMs = 10000;
constexpr size_t maxRequestHeaderBytes = 65536;

juce::String reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}

//==============================================================================
LocalHttpServer::Response LocalHttpServer::Response::text (const juce::String& body, int status)
{
    Response response;
    response.status = status;
    // The byte count leaves out the terminating zero, so the body holds just the text.
    response.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    response.headers.set ("Content-Type", "text/plain; charset=utf-8");
    return response;
}

LocalHttpServer::Response LocalHttpServer::Response::bytes (const juce::MemoryBlock& body)
{
    Response response;
    response.body = body;
    response.headers.set ("Content-Type", "application/octet-stream");
    return response;
}

LocalHttpServer::Response LocalHttpServer::Response::redirect (const juce::String& location)
{
    Response response;
    response.status = 302;
    response.headers.set ("Location", location);
    return response;
}

//==============================================================================
LocalHttpServer::LocalHttpServer()
    : juce::Thread ("LocalHttpServer")
{
#if ! JUCE_WINDOWS
    // A client that hangs up early must make our write fail, not end the test program.
    std::signal (SIGPIPE, SIG_IGN);
#endif

    // Port 0 lets the system pick a free one. If binding fails the thread never starts, and
    // isListening tells the test so.
    if (listener.createListener (0, "127.0.0.1"))
        startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    signalThreadShouldExit();
    // The thread has to end before the listener closes, since run still polls it. The loops on
    // that thread look at the exit flag about every 50 ms, so 20 s leaves ample room.
    stopThread (20000);
    listener.close();
}

bool LocalHttpServer::isListening() const
{
    return listener.isConnected() && isThreadRunning();
}

int LocalHttpServer::getPort() const
{
    return listener.getBoundPort();
}

juce::String LocalHttpServer::address (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (getPort()) + path;
}

void LocalHttpServer::serve (const juce::String& target, const Response& response)
{
    const juce::ScopedLock sl (lock);

    // Copy-assigning an empty MemoryBlock hands memcpy a null pointer, so replace by construction.
    responses.erase (target);
    responses.emplace (target, response);
}

juce::StringArray LocalHttpServer::getRequests() const
{
    const juce::ScopedLock sl (lock);
    return requests;
}

LocalHttpServer::Response LocalHttpServer::findResponse (const juce::String& target) const
{
    const juce::ScopedLock sl (lock);

    // The full target goes first, so a response for "/a?b=1" wins over one for "/a", while
    // "/a?b=2" falls back to "/a". Returning a copy lets the caller send it without holding the
    // lock.
    for (const auto& key : { target, target.upToFirstOccurrenceOf ("?", false, false) })
    {
        const auto found = responses.find (key);

        if (found != responses.end())
            return found->second;
    }

    return Response::text ("not found", 404);
}

//==============================================================================
void LocalHttpServer::run()
{
    while (! threadShouldExit())
    {
        // Polling rather than blocking in accept() lets the destructor stop us promptly.
        const auto ready = listener.waitUntilReady (true, pollIntervalMs);

        // An error comes back at once, unlike a timeout, so without this pause the loop would
        // spin.
        if (ready < 0)
            wait (pollIntervalMs);

        if (ready <= 0)
            continue;

        if (std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() })
            answer (*client);
    }
}

void LocalHttpServer::answer (juce::StreamingSocket& client)
{
    std::string request;
    const auto deadline = juce::Time::getMillisecondCounter() + requestTimeoutMs;

    // The whole text is searched again because the blank line may arrive split over two reads. A
    // client that sends too much or outlasts the deadline is dropped without an answer.
    while (request.find ("\r\n\r\n") == std::string::npos)
    {
        if (threadShouldExit() || request.size() > maxRequestHeaderBytes
            || juce::Time::getMillisecondCounter() > deadline)
            return;

        const auto ready = client.waitUntilReady (true, pollIntervalMs);

        if (ready < 0)
            return;

        if (ready == 0)
            continue;

        char buffer[4096];
        const auto numRead = client.read (buffer, (int) sizeof (buffer), false);

        if (numRead <= 0)
            return;

        request.append (buffer, (size_t) numRead);
    }

    const auto requestLine = juce::String (request.substr (0, request.find ("\r\n")));
    const auto method = requestLine.upToFirstOccurrenceOf (" ", false, false);
    // "GET /a?b=1 HTTP/1.1" gives the method "GET" and the target "/a?b=1".
    const auto target = requestLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);

    {
        // Logging comes before sending, so a client that has its answer already finds its request
        // in getRequests.
        const juce::ScopedLock sl (lock);
        requests.add (method + " " + target);
    }

    const auto response = findResponse (target);

    juce::String head;
    head << "HTTP/1.1 " << response.status << " " << reasonPhrase (response.status) << "\r\n";

    for (const auto& key : response.headers.getAllKeys())
        head << key << ": " << response.headers[key] << "\r\n";

    if (response.sendContentLength)
        head << "Content-Length: " << (juce::int64) response.body.getSize() << "\r\n";

    head << "Connection: close\r\n\r\n";

    auto bodyBytes = response.body.getSize();

    // Only the bytes sent shrink: a body of 1000 bytes with a limit of 300 still announces 1000
    // when Content-Length is sent, and the client sees the connection end early.
    if (response.closeAfterBodyBytes >= 0)
        bodyBytes = juce::jmin (bodyBytes, (size_t) response.closeAfterBodyBytes);

    if (sendAll (client, head.toRawUTF8(), head.getNumBytesAsUTF8()))
        sendAll (client, response.body.getData(), bodyBytes);

    client.close();
}

bool LocalHttpServer::sendAll (juce::StreamingSocket& client, const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);
    bool waitedForRoom = false;

    while (numBytes > 0)
    {
        const auto written = client.write (bytes, (int) juce::jmin (numBytes, (size_t) 65536));

        if (written > 0)
        {
            bytes += written;
            numBytes -= (size_t) written;
            waitedForRoom = false;
            continue;
        }

        // Reading has left the socket non-blocking, so a full send buffer fails the
        // write: wait for room once, and take a second failure as a client that is gone.
        if (waitedForRoom)
            return false;

        // The wait runs in slices of 50 ms so that stopping the thread cuts it short.
        const auto deadline = juce::Time::getMillisecondCounter() + requestTimeoutMs;
        int ready = 0;

        while (ready == 0 && ! threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
            ready = client.waitUntilReady (false, pollIntervalMs);

        if (ready != 1)
            return false;

        waitedForRoom = true;
    }

    return true;
}

#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** A tiny HTTP/1.1 server on 127.0.0.1 for tests that must not leave the machine.

    It listens on a free port chosen by the system and answers each connection with
    one canned response, picked by the request target (path and query) or, failing
    that, by the path alone; anything unknown gets a 404. Every answer closes its
    connection. Connections are served one after another on the server's own thread,
    which stops cleanly when the server is destroyed.
*/
class LocalHttpServer : private juce::Thread
{
public:
    struct Response
    {
        int status = 200;
        juce::StringPairArray headers;
        juce::MemoryBlock body;

        /** When false the body simply ends when the connection closes. */
        bool sendContentLength = true;

        /** When >= 0, the connection is closed after this many body bytes, whatever
            Content-Length announced.
        */
        int closeAfterBodyBytes = -1;

        static Response text (const juce::String& body, int status = 200);
        static Response bytes (const juce::MemoryBlock& body);
        static Response redirect (const juce::String& location);
    };

    LocalHttpServer();
    ~LocalHttpServer() override;

    bool isListening() const;
    int getPort() const;

    /** "http://127.0.0.1:<port>" followed by the path. */
    juce::String address (const juce::String& path = {}) const;

    void serve (const juce::String& target, const Response& response);

    /** The request lines received so far, e.g. "GET /a?b=1". */
    juce::StringArray getRequests() const;

private:
    void run() override;
    void answer (juce::StreamingSocket& client);
    bool sendAll (juce::StreamingSocket& client, const void* data, size_t numBytes);
    Response findResponse (const juce::String& target) const;

    juce::StreamingSocket listener;
    juce::CriticalSection lock;
    std::map<juce::String, Response> responses;
    juce::StringArray requests;

    JUCE_DECLARE_NON_COPYABLE (LocalHttpServer)
};

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server for tests, on a loopback address and a port the system picks. Each path answers with a
// scripted response (status, headers in order, a body in pieces: whole, chunked, slow or held back until released,
// or raw bytes); every request is captured. One thread accepts, one serves each connection; keep-alive is honoured.
// Unknown paths get 404. Bytes that do not start a request (a TLS handshake) close the connection.
namespace httptest
{
struct Request
{
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of the field (names compare without case); empty when absent.
    std::string Header(const std::string& name) const;
    size_t HeaderCount(const std::string& name) const;
};

struct Response
{
    int status = 200;
    std::string reason; // empty: the standard phrase
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> body; // pieces, written one at a time
    // Adds "Content-Length" (the pieces' total) after the headers, unless chunked or one is given.
    bool contentLength = true;
    // Each piece goes as one chunk of a chunked body.
    bool chunked = false;
    // Pause before every piece but the first.
    int pieceDelayMs = 0;
    // The body waits for Release() (or the server's end) after the header.
    bool holdBody = false;
    // A "100 Continue" interim response goes first.
    bool interimContinue = false;
    // Closes the connection after the response.
    bool close = false;
    // When set, these bytes go out in place of everything above (the connection closes after them).
    std::string raw;

    static Response Text(int status, const std::string& body, const std::string& contentType = "text/plain");
};

class Server
{
public:
    typedef std::function<Response(const Request&)> Handler;

    explicit Server(std::string address = "127.0.0.1");
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds a free port and starts serving; false (with the reason in error) when the address cannot be bound.
    bool Start(std::string* error = nullptr);
    uint16_t Port() const { return m_Port; }
    const std::string& Address() const { return m_Address; }
    // "http://<address>:<port>" followed by the path.
    std::string Url(const std::string& path) const;

    // Matches the request's path without its query.
    void Route(const std::string& path, Response response);
    void Route(const std::string& path, Handler handler);

    // Lets held bodies go.
    void Release();
    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    // Connections accepted so far.
    size_t ConnectionCount() const { return m_Connections.load(); }

private:
    void AcceptLoop();
    void Serve(int socket);
    bool SendAll(int socket, const std::string& bytes);
    bool Pause(int milliseconds);

    std::string m_Address;
    uint16_t m_Port = 0;
    int m_Listener = -1;
    std::atomic<bool> m_Stop{ false };
    std::atomic<size_t> m_Connections{ 0 };
    std::thread m_Acceptor;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Released = false;
    std::vector<std::thread> m_Workers;
    std::vector<int> m_Sockets;
    std::map<std::string, Handler> m_Routes;
    std::vector<Request> m_Requests;
};
}

/*
 * Serves scripted HTTP responses over real sockets. Start binds the listener and launches
 * AcceptLoop, which gives each connection a worker thread running Serve; that loops over reading a
 * request, recording it, picking its handler and writing the answer. m_Mutex guards the routes,
 * the recorded requests, the open sockets and the release flag, and m_Wake wakes workers that are
 * pausing or holding a body. Handlers run on worker threads without the mutex held. The destructor
 * stops everything and joins every thread, so it can wait for a handler still running.
 */
#include "fakes/HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httptest
{
namespace
{
// Compares without case. The size check comes first because std::equal reads as many characters
// from b as a has; the casts are needed since tolower is undefined for negative char values.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const char* StandardReason(int status)
{
    switch (status)
    {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Keeps the status line complete for unlisted codes: 418 goes out as "418 Status".
    default: return "Status";
    }
}

// Strips blanks around a header value: for " 12 " first is 1 and last is 2, giving "12". A text of
// blanks only gives an empty string.
std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}
}

std::string Request::Header(const std::string& name) const
{
    for (const auto& field : headers)
        if (SameName(field.first, name))
            return field.second;
    return std::string();
}

size_t Request::HeaderCount(const std::string& name) const
{
    // Lets a test tell a repeated field from a single one, which Header hides by returning the
    // first.
    return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                             [&](const std::pair<std::string, std::string>& f) { return SameName(f.first, name); }));
}

Response Response::Text(int status, const std::string& body, const std::string& contentType)
{
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", contentType);
    // An empty body adds no piece, so the answer carries "Content-Length: 0".
    if (!body.empty())
        response.body.push_back(body);
    return response;
}

Server::Server(std::string address) : m_Address(std::move(address))
{
}

Server::~Server()
{
    // Set before the mutex is taken and before the notify, so a worker in a timed or held wait
    // either sees the flag or is already waiting and gets woken.
    m_Stop = true;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        // Unblocks workers sitting in recv or send. Serve removes a socket from the list before
        // closing it, so a descriptor number reused elsewhere is not hit.
        for (int socket : m_Sockets)
            shutdown(socket, SHUT_RDWR);
    }
    m_Wake.notify_all();
    if (m_Listener >= 0)
        shutdown(m_Listener, SHUT_RDWR);
    // The acceptor is joined first because it adds to m_Workers. The mutex is free by now, which
    // matters as workers lock it on their way out.
    if (m_Acceptor.joinable())
        m_Acceptor.join();
    for (std::thread& worker : m_Workers)
        worker.join();
    if (m_Listener >= 0)
        close(m_Listener);
}

bool Server::Start(std::string* error)
{
    m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname below reads the choice back for Port and Url.
    address.sin_port = 0;
    if (m_Listener < 0 || inet_pton(AF_INET, m_Address.c_str(), &address.sin_addr) != 1 ||
        bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_Listener, 16) != 0)
    {
        if (error != nullptr)
            *error = "cannot listen on " + m_Address + ": " + std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof(address);
    getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    // The socket is already listening, so clients can connect as soon as Start returns, even
    // before the acceptor first runs.
    m_Acceptor = std::thread([this]() { AcceptLoop(); });
    return true;
}

std::string Server::Url(const std::string& path) const
{
    return "http://" + m_Address + ":" + std::to_string(m_Port) + path;
}

void Server::Route(const std::string& path, Response response)
{
    // The explicit Handler selects the other overload. The response is captured by value, so later
    // changes to the caller's object have no effect.
    Route(path, Handler([response](const Request&) { return response; }));
}

void Server::Route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces an earlier route for the path; a request already being answered keeps the handler
    // it copied.
    m_Routes[path] = std::move(handler);
}

void Server::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Stays set for the server's lifetime, so responses with holdBody that come later do not
        // wait at all.
        m_Released = true;
    }
    m_Wake.notify_all();
}

std::vector<Request> Server::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

size_t Server::RequestCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests.size();
}

void Server::AcceptLoop()
{
    while (!m_Stop)
    {
        pollfd listener = { m_Listener, POLLIN, 0 };
        // The 50 ms limit makes the loop look at m_Stop again even when nobody connects.
        if (poll(&listener, 1, 50) <= 0)
            continue;
        const int socket = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        ++m_Connections;
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Checked under the mutex: either the socket is listed before the destructor walks the
        // list and gets shut down there, or the stop is seen here and it is closed at once.
        if (m_Stop)
        {
            close(socket);
            break;
        }
        m_Sockets.push_back(socket);
        m_Workers.emplace_back([this, socket]() { Serve(socket); });
    }
}

bool Server::SendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // send may take only part: of 10 bytes it may accept 4, and the next round offers the
        // other 6. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Waits the time, or less when the server ends; false then.
bool Server::Pause(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The wait gives up the mutex, so other connections go on. A Release also wakes it, but the
    // predicate sends it back to sleep for the remaining time.
    m_Wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this]() { return m_Stop.load(); });
    return !m_Stop;
}

void Server::Serve(int socket)
{
    // Holds received bytes not yet used. It outlives a single request, so the start of the next
    // one, if it arrived early, is kept.
    std::string buffer;
    // Reads until the predicate holds; false when the peer closed or the server ends.
    auto readUntil = [&](const std::function<bool()>& done) {
        // Tested before any read, so a request already complete in the buffer needs no further
        // bytes from the peer.
        while (!done())
        {
            if (m_Stop)
                return false;
            pollfd peer = { socket, POLLIN, 0 };
            if (poll(&peer, 1, 50) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = recv(socket, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        return true;
    };

    for (;;)
    {
        bool notHttp = false;
        const bool haveHead = readUntil([&]() {
            // Methods start with a capital letter, whereas a TLS handshake starts with byte 0x16.
            // Without this check the worker would wait for a blank line that may never come.
            if (!buffer.empty() && !std::isupper(static_cast<unsigned char>(buffer[0])))
                notHttp = true;
            return notHttp || buffer.find("\r\n\r\n") != std::string::npos;
        });
        if (!haveHead || notHttp)
            break;
        const size_t headEnd = buffer.find("\r\n\r\n");
        const std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);

        Request request;
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t firstSpace = requestLine.find(' ');
        const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4: "/a?x=1".
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        while (lineEnd != std::string::npos)
        {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
        const std::string lengthText = request.Header("Content-Length");
        // Only Content-Length delimits a request body; without it, or with text that is not a
        // number, the length is 0.
        const size_t bodyLength = lengthText.empty() ? 0 : std::strtoul(lengthText.c_str(), nullptr, 10);
        if (!readUntil([&]() { return buffer.size() >= bodyLength; }))
            break;
        request.body = buffer.substr(0, bodyLength);
        buffer.erase(0, bodyLength);

        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Recorded before the answer is sent, so a client that has its response can count on
            // finding the request in Requests.
            m_Requests.push_back(request);
            const std::string path = request.target.substr(0, request.target.find('?'));
            auto it = m_Routes.find(path);
            // Copied out so that it runs after the lock ends; a handler may then call Route,
            // Requests or Release without deadlocking.
            if (it != m_Routes.end())
                handler = it->second;
        }
        const Response response = handler ? handler(request) : Response::Text(404, "no route");

        if (!response.raw.empty())
        {
            SendAll(socket, response.raw);
            break;
        }
        std::string header;
        // Goes out together with the final header, after the request body has been read.
        if (response.interimContinue)
            header += "HTTP/1.1 100 Continue\r\n\r\n";
        header += "HTTP/1.1 " + std::to_string(response.status) + " " +
                  (response.reason.empty() ? StandardReason(response.status) : response.reason) + "\r\n";
        bool hasLength = false;
        for (const auto& field : response.headers)
        {
            header += field.first + ": " + field.second + "\r\n";
            hasLength = hasLength || SameName(field.first, "Content-Length");
        }
        size_t total = 0;
        for (const std::string& piece : response.body)
            total += piece.size();
        // With chunked and contentLength both off and no length given, the client can only tell
        // the body's end by the connection closing, so such a response needs close.
        if (response.chunked)
            header += "Transfer-Encoding: chunked\r\n";
        else if (response.contentLength && !hasLength)
            header += "Content-Length: " + std::to_string(total) + "\r\n";
        if (response.close)
            header += "Connection: close\r\n";
        header += "\r\n";
        if (!SendAll(socket, header))
            break;

        // The header is already sent, so the client can see the status while the body waits.
        if (response.holdBody)
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Wake.wait(lock, [this]() { return m_Released || m_Stop.load(); });
        }
        bool ok = true;
        for (size_t i = 0; ok && i < response.body.size(); ++i)
        {
            if (i > 0 && response.pieceDelayMs > 0 && !Pause(response.pieceDelayMs))
                ok = false;
            if (!ok)
                break;
            if (response.chunked)
            {
                char size[32];
                // Chunk sizes are hexadecimal: "hello" becomes "5", a piece of 16 bytes "10". Size
                // 0 marks the end of the body, so pieces must not be empty here.
                std::snprintf(size, sizeof(size), "%zx\r\n", response.body[i].size());
                ok = SendAll(socket, size + response.body[i] + "\r\n");
            }
            else
                ok = SendAll(socket, response.body[i]);
        }
        // The closing chunk is sent only after every piece went out, so a broken-off body stays
        // recognizably incomplete.
        if (ok && response.chunked)
            ok = SendAll(socket, "0\r\n\r\n");
        if (!ok || response.close || SameName(request.Header("Connection"), "close"))
            break;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Unlisting and closing happen under one lock, which keeps the destructor from shutting down a
    // closed descriptor.
    m_Sockets.erase(std::remove(m_Sockets.begin(), m_Sockets.end(), socket), m_Sockets.end());
    shutdown(socket, SHUT_RDWR);
    close(socket);
}
}

/*
 * Downloads one address into memory with a libcurl easy handle, blocking the calling thread until
 * the transfer ends. The write callback collects the body in a sink on the stack and stops the
 * transfer at the size limit; curl's code, the sink's flag and the HTTP status then become one
 * result.
 */
#include "Platform/Foundation/NSURLFetch.h"

#include "Platform/Foundation/CurlLibrary.h"

namespace
{
struct NSURLFetchSink
{
    std::vector<uint8_t>* body;
    size_t limit;
    bool overflow;
};

size_t NSURLFetchWrite(char* data, size_t size, size_t count, void* user)
{
    NSURLFetchSink* sink = static_cast<NSURLFetchSink*>(user);
    const size_t bytes = size * count;
    if (sink->body->size() + bytes > sink->limit)
    {
        sink->overflow = true;
        // Taking fewer bytes than offered makes libcurl abort with a write error; the flag lets
        // the caller report the size instead.
        return 0;
    }
    sink->body->insert(sink->body->end(), data, data + bytes);
    return bytes;
}
}

NSURLFetchResult NSURLFetchSynchronously(const std::string& url, size_t maxBytes)
{
    NSURLFetchResult result;
    CURL* easy = Curl().easy_init();
    if (easy == nullptr)
    {
        result.error = "the transport could not be started";
        return result;
    }
    NSURLFetchSink sink{&result.body, maxBytes, false};
    Curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
    Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &NSURLFetchWrite);
    Curl().easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    // Keeps libcurl from using signals for its timeouts, which do not suit background threads.
    Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    Curl().easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
    const CURLcode code = Curl().easy_perform(easy);
    Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    Curl().easy_cleanup(easy);
    if (code != CURLE_OK)
    {
        result.error = sink.overflow ? "the response is too large" : Curl().easy_strerror(code);
        result.body.clear();
        return result;
    }
    // An HTTP error is still CURLE_OK to curl, so the status needs its own check.
    if (result.status >= 400)
    {
        result.error = "HTTP status " + std::to_string(result.status);
        result.body.clear();
        return result;
    }
    result.ok = true;
    return result;
}

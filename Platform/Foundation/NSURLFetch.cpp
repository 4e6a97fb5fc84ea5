#include "Platform/Foundation/NSURLFetch.h"

#include <curl/curl.h>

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
        return 0;
    }
    sink->body->insert(sink->body->end(), data, data + bytes);
    return bytes;
}
}

NSURLFetchResult NSURLFetchSynchronously(const std::string& url, size_t maxBytes)
{
    NSURLFetchResult result;
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
    {
        result.error = "the transport could not be started";
        return result;
    }
    NSURLFetchSink sink{&result.body, maxBytes, false};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &NSURLFetchWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 120L);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK)
    {
        result.error = sink.overflow ? "the response is too large" : curl_easy_strerror(code);
        result.body.clear();
        return result;
    }
    if (result.status >= 400)
    {
        result.error = "HTTP status " + std::to_string(result.status);
        result.body.clear();
        return result;
    }
    result.ok = true;
    return result;
}

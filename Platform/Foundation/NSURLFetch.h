#pragma once

// A blocking download of one address over the libcurl transport, for background threads: -[NSString
// stringWithContentsOfURL:encoding:error:] and +[NSData dataWithContentsOfURL:]. HTTPS keeps the transport's
// default certificate checks; redirects are not followed.
#include <cstdint>
#include <string>
#include <vector>

struct NSURLFetchResult
{
    bool ok = false;
    long status = 0;
    std::vector<uint8_t> body;
    std::string error;
};

// ok when the transfer completed with an HTTP status below 400; body holds at most maxBytes (a longer body fails).
NSURLFetchResult NSURLFetchSynchronously(const std::string& url, size_t maxBytes = 16u << 20);

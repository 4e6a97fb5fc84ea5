#include "Platform/Foundation/CurlLibrary.h"

#include "Platform/Foundation/SharedLibrary.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
CURLcode MissingGlobalInit(long) { return CURLE_FAILED_INIT; }
CURL* MissingEasyInit() { return nullptr; }
CURLcode MissingEasySetopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode MissingEasyPerform(CURL*) { return CURLE_FAILED_INIT; }
CURLcode MissingEasyGetinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
void MissingEasyCleanup(CURL*) {}
const char* MissingEasyStrerror(CURLcode) { return "the transport library is missing"; }
CURLM* MissingMultiInit() { return nullptr; }
CURLMcode MissingMultiHandle(CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode MissingMultiPerform(CURLM*, int* running)
{
    if (running != nullptr)
        *running = 0;
    return CURLM_BAD_HANDLE;
}
CURLMcode MissingMultiPoll(CURLM*, curl_waitfd*, unsigned int, int, int* ready)
{
    if (ready != nullptr)
        *ready = 0;
    return CURLM_BAD_HANDLE;
}
CURLMsg* MissingMultiInfoRead(CURLM*, int* queued)
{
    if (queued != nullptr)
        *queued = 0;
    return nullptr;
}
curl_slist* MissingSlistAppend(curl_slist*, const char*) { return nullptr; }
void MissingSlistFreeAll(curl_slist*) {}

const CurlLibrary kMissing = {
    MissingGlobalInit,    MissingEasyInit,     MissingEasySetopt,  MissingEasyPerform,   MissingEasyGetinfo,
    MissingEasyCleanup,   MissingEasyStrerror, MissingMultiInit,   MissingMultiHandle,   MissingMultiHandle,
    MissingMultiPerform,  MissingMultiPoll,    MissingMultiInfoRead, MissingSlistAppend, MissingSlistFreeAll,
};

CurlLibrary Open()
{
    void* library = OpenSharedLibrary("libcurl.so.4", "libcurl", "URL connections fail.");
    if (library == nullptr)
        return kMissing;
    CurlLibrary curl;
    const bool complete = ResolveSharedSymbol(library, "curl_global_init", curl.global_init) &&
                          ResolveSharedSymbol(library, "curl_easy_init", curl.easy_init) &&
                          ResolveSharedSymbol(library, "curl_easy_setopt", curl.easy_setopt) &&
                          ResolveSharedSymbol(library, "curl_easy_perform", curl.easy_perform) &&
                          ResolveSharedSymbol(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                          ResolveSharedSymbol(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                          ResolveSharedSymbol(library, "curl_easy_strerror", curl.easy_strerror) &&
                          ResolveSharedSymbol(library, "curl_multi_init", curl.multi_init) &&
                          ResolveSharedSymbol(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                          ResolveSharedSymbol(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                          ResolveSharedSymbol(library, "curl_multi_perform", curl.multi_perform) &&
                          ResolveSharedSymbol(library, "curl_multi_poll", curl.multi_poll) &&
                          ResolveSharedSymbol(library, "curl_multi_info_read", curl.multi_info_read) &&
                          ResolveSharedSymbol(library, "curl_slist_append", curl.slist_append) &&
                          ResolveSharedSymbol(library, "curl_slist_free_all", curl.slist_free_all);
    if (!complete)
    {
        ErrorString("libcurl lacks an entry point URL connections use; URL connections fail.");
        return kMissing;
    }
    return curl;
}
}

const CurlLibrary& Curl()
{
    static const CurlLibrary curl = Open();
    return curl;
}

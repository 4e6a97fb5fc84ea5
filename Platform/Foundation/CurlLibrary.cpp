#include "Platform/Foundation/CurlLibrary.h"

#include <dlfcn.h>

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

template <typename Function>
bool Resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

CurlLibrary Open()
{
    // Kept open for the life of the process: handles and callbacks may outlive any one caller.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* reason = dlerror();
        ErrorString(Format("Could not open libcurl: %s; URL connections fail.", reason != nullptr ? reason : "?").c_str());
        return kMissing;
    }
    CurlLibrary curl;
    const bool complete = Resolve(library, "curl_global_init", curl.global_init) &&
                          Resolve(library, "curl_easy_init", curl.easy_init) &&
                          Resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                          Resolve(library, "curl_easy_perform", curl.easy_perform) &&
                          Resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                          Resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                          Resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
                          Resolve(library, "curl_multi_init", curl.multi_init) &&
                          Resolve(library, "curl_multi_add_handle", curl.multi_add_handle) &&
                          Resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
                          Resolve(library, "curl_multi_perform", curl.multi_perform) &&
                          Resolve(library, "curl_multi_poll", curl.multi_poll) &&
                          Resolve(library, "curl_multi_info_read", curl.multi_info_read) &&
                          Resolve(library, "curl_slist_append", curl.slist_append) &&
                          Resolve(library, "curl_slist_free_all", curl.slist_free_all);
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

/*
 * Gives the program libcurl as a table of function pointers resolved at run time. If the library
 * or one of its entry points is absent, the table is filled with substitutes that report failure,
 * so callers can call through it without checking pointers.
 */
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
// Fills both the add and the remove slot, which share this signature.
CURLMcode MissingMultiHandle(CURLM*, CURL*) { return CURLM_BAD_HANDLE; }
CURLMcode MissingMultiPerform(CURLM*, int* running)
{
    // The count is zeroed so that a caller looping until nothing runs does not read an unset
    // value.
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

// Initialized by position, so the entries must follow the field order of CurlLibrary.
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
    bool complete = true;
// For easy_init this looks up "curl_easy_init" and stores it in curl.easy_init. After the first
// failure the && skips the remaining look-ups.
#define KORVA_CURL_RESOLVE(name) complete = complete && ResolveSharedSymbol(library, "curl_" #name, curl.name);
    KORVA_CURL_RESOLVE(global_init) KORVA_CURL_RESOLVE(easy_init) KORVA_CURL_RESOLVE(easy_setopt)
    KORVA_CURL_RESOLVE(easy_perform) KORVA_CURL_RESOLVE(easy_getinfo) KORVA_CURL_RESOLVE(easy_cleanup)
    KORVA_CURL_RESOLVE(easy_strerror) KORVA_CURL_RESOLVE(multi_init) KORVA_CURL_RESOLVE(multi_add_handle)
    KORVA_CURL_RESOLVE(multi_remove_handle) KORVA_CURL_RESOLVE(multi_perform) KORVA_CURL_RESOLVE(multi_poll)
    KORVA_CURL_RESOLVE(multi_info_read) KORVA_CURL_RESOLVE(slist_append) KORVA_CURL_RESOLVE(slist_free_all)
#undef KORVA_CURL_RESOLVE
    if (!complete)
    {
        ErrorString("libcurl lacks an entry point URL connections use; URL connections fail.");
        // A partly filled table is dropped whole, so real and substitute functions are never
        // mixed.
        return kMissing;
    }
    return curl;
}
}

const CurlLibrary& Curl()
{
    // Opened on the first call, and once even if several threads arrive together. The outcome is
    // kept for the life of the process, so a failed load is not tried again.
    static const CurlLibrary curl = Open();
    return curl;
}

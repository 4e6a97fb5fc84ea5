#pragma once

// Web request: reference counting and the completion callback that coroutines wait on. The transfer itself is not
// here yet: whoever drives a request marks its download done. Header-only while this folder builds into the
// foundation, below the delayed calls the callback polls through.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Utilities/KorvaStr.h"

class Object;

class WWW
{
public:
    typedef void RequestCallback(Object* object, void* userData);
    typedef void CleanupCallback(void* userData);

    WWW() {}
    virtual ~WWW() {}

    void Retain() { __atomic_add_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST); }
    // The last reference deletes the request.
    void Release()
    {
        if (__atomic_sub_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST) == 0)
            delete this;
    }
    int GetRefCount() const { return __atomic_load_n(&m_RefCount, __ATOMIC_SEQ_CST); }

    // The address asked for, and its security policy (1: allowed).
    const char* GetUrl() const { return m_Url.c_str(); }
    void SetUrl(const char* url) { m_Url = url != nullptr ? url : ""; }
    int GetSecurityPolicy() const { return m_SecurityPolicy; }
    void SetSecurityPolicy(int policy) { m_SecurityPolicy = policy; }

    virtual bool IsDownloadingDone() { return m_DownloadingDone; }
    void SetDownloadingDone(bool done) { m_DownloadingDone = done; }

    // Calls callback(object, userData) once, in the first frame pass after the download is done, then
    // cleanup(userData); the request keeps a reference until then.
    void CallWhenDone(RequestCallback* callback, Object* object, void* userData, CleanupCallback* cleanup);

private:
    WWW(const WWW&) = delete;
    WWW& operator=(const WWW&) = delete;

    volatile int m_RefCount = 1;
    bool m_DownloadingDone = false;
    KorvaStr m_Url;
    int m_SecurityPolicy = 1;
};

// One pending completion callback: polled by a repeating delayed call on the object until the request is done.
struct WWWDelayCall
{
    WWW* m_WWW;
    WWW::RequestCallback* m_Callback;
    Object* m_Object;
    void* m_UserData;
    WWW::CleanupCallback* m_Cleanup;

    static void Callback(Object* object, void* userData)
    {
        WWWDelayCall* record = static_cast<WWWDelayCall*>(userData);
        if (!record->m_WWW->IsDownloadingDone())
            return;
        record->m_Callback(object, record->m_UserData);
        // The repeating call is already queued again: cancelling it runs Cleanup, which frees the record.
        if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
            manager->CancelCallDelayed(PPtr<Object>(object), &WWWDelayCall::Callback, &WWWDelayCall::MatchForCancel,
                                       record);
    }

    static void Cleanup(void* userData)
    {
        WWWDelayCall* record = static_cast<WWWDelayCall*>(userData);
        record->m_WWW->Release();
        if (record->m_Cleanup != nullptr)
            record->m_Cleanup(record->m_UserData);
        KORVA_DELETE(record, kMemNetwork);
    }

    static bool MatchForCancel(void* callbackUserData, void* cancelUserData)
    {
        return callbackUserData == cancelUserData;
    }
};

inline void WWW::CallWhenDone(RequestCallback* callback, Object* object, void* userData, CleanupCallback* cleanup)
{
    WWWDelayCall* record = KORVA_NEW(WWWDelayCall, kMemNetwork);
    record->m_WWW = this;
    Retain();
    record->m_Callback = callback;
    record->m_Object = object;
    record->m_UserData = userData;
    record->m_Cleanup = cleanup;
    // A negative repeat rate keeps it due in every frame pass until it is cancelled.
    CallDelayed(&WWWDelayCall::Callback, PPtr<Object>(object), 0.0f, record, -1.0f, &WWWDelayCall::Cleanup,
                DelayedCallManager::kCallInFrame | DelayedCallManager::kCallNotThisFrame);
}

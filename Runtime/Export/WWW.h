#pragma once

// The engine's download request: one HTTP GET or POST, reference-counted and polled from the main thread. The
// platform class performs the transfer; this base holds the web stream that turns downloaded bundle data into
// files, the error text, the response headers, the cache identity and the completion callback of coroutines.
#include <cstdint>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorvaStr.h"

class AudioClip;
class KorvaWebStream;
class Object;

class WWW
{
public:
    typedef std::map<KorvaStr, KorvaStr> Headers;
    typedef void RequestCallback(Object* object, void* userData);
    typedef void CleanupCallback(void* userData);

    enum
    {
        kSecurityPolicyAllowed = 1,
        kTypePlatformRequest = 1,
        kTypeCachedBundleRequest = 2
    };

    // A new platform request with reference count 1. Null data or a length that is not positive makes a GET.
    // URLs of more than 3 characters beginning with "http" carry "X-Korva-Version: 1.0.3". A header whose name or
    // value holds CR, LF or NUL is dropped (logged by name). `unused` has no meaning on this platform.
    static WWW* Create(const char* url, const void* postData, int postLength, const Headers& headers, bool unused,
                       bool cached, const Hash128& hash, uint32_t crc);

    void Retain();
    // The last reference deletes the request.
    void Release();
    int GetRefCount() const { return __atomic_load_n(&m_RefCount, __ATOMIC_SEQ_CST); }

    virtual const uint8_t* GetData() = 0;
    virtual const uint8_t* GetPartialData() = 0;
    virtual size_t GetSize() = 0;
    virtual size_t GetPartialSize() = 0;
    virtual double GetETA() = 0;
    virtual void LockPartialData() = 0;
    virtual void UnlockPartialData() = 0;
    virtual void Cancel() = 0;
    virtual float GetProgress() = 0;
    virtual float GetUploadProgress() = 0;
    // The error text, or null without one.
    virtual const char* GetError();
    virtual void SetError(const KorvaStr& error);
    virtual const char* GetUrl() = 0;
    virtual KorvaStr GetResponseHeaders();
    virtual bool HasDownloadedOrMayBlock() = 0;
    virtual void BlockUntilDone() = 0;
    virtual int GetSecurityPolicy() { return kSecurityPolicyAllowed; }
    virtual int GetType() = 0;
    virtual KorvaWebStream* GetKorvaWebStream() { return m_KorvaWebStream; }
    virtual bool IsCached();
    virtual void SetThreadPriority(ThreadPriority priority);
    virtual ~WWW();
    virtual bool IsDownloadingDone() = 0;
    // Called by the platform request whenever data arrived or the download ended; see FeedKorvaWebStreamBase.
    virtual void FeedKorvaWebStream(bool done) = 0;
    virtual uint32_t GetEstimatedDownloadSize() = 0;

    // The stream's error with " URL: " and the URL appended, stored once the stream has one; null while there is
    // neither an error of the request nor of its stream.
    const char* GetCachedErrorString();
    ThreadPriority GetThreadPriority() const { return m_ThreadPriority; }

    // Calls callback(object, userData) once, on the first delayed-call run after the request is complete (its web
    // stream finished, or without one the download done), then cleanup(userData) when given; the request keeps a
    // reference until then.
    void CallWhenDone(RequestCallback* callback, Object* object, void* userData, CleanupCallback* cleanup);

    // The audio clip streaming from this request (not owned; the clip sets and clears it).
    AudioClip* GetAudioClip() const { return m_AudioClip; }
    void SetAudioClip(AudioClip* clip) { m_AudioClip = clip; }

protected:
    WWW(bool cached, const Hash128& hash, uint32_t crc);

    // The common feeding step: decides from the first bytes whether the download is a web stream, creates it, and
    // hands it every byte not fed yet.
    void FeedKorvaWebStreamBase(bool done);
    // The stream's complete size once it parsed its header, else 0.
    uint32_t GetEstimatedDownloadSizeBase();

    KorvaWebStream* m_KorvaWebStream;
    bool m_StreamDecided;
    int m_FedBytes;
    AudioClip* m_AudioClip;
    KorvaStr m_Error;
    bool m_Cached;
    Hash128 m_Hash;
    uint32_t m_CRC;
    ThreadPriority m_ThreadPriority;
    KorvaStr m_ResponseHeaders;

private:
    WWW(const WWW&) = delete;
    WWW& operator=(const WWW&) = delete;

    volatile int m_RefCount;
};

// Seconds left at the rate so far: (total - received, at least 0) / (received / elapsed), elapsed at least 0.1 s.
double CalculateEta(int64_t received, int64_t total, double startTime);

// One pending completion callback: polled by a repeating delayed call on the object until the request is complete.
struct WWWDelayCall
{
    WWW* m_WWW;
    WWW::RequestCallback* m_Callback;
    Object* m_Object;
    void* m_UserData;
    WWW::CleanupCallback* m_Cleanup;

    static void Callback(Object* object, void* userData);
    static void Cleanup(void* userData);
    static bool MatchForCancel(void* callbackUserData, void* cancelUserData);
};

/*
 * Tracks one web request by reference count and, when the downloaded bytes begin with a web stream
 * header, feeds them to a stream object as they arrive. Each feed first settles whether the bytes
 * are such a stream, then passes on what came since the last feed. Waiting for completion is a
 * repeating delayed call that holds its own reference to the request, polls until the stream or
 * the plain download is done, runs the callback and cancels itself.
 */
#include "Runtime/Export/WWW.h"

#include <algorithm>

#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "Runtime/Input/TimeManager.h"

WWW::WWW(bool cached, const Hash128& hash, uint32_t crc)
    : m_KorvaWebStream(nullptr), m_StreamDecided(false), m_FedBytes(0), m_AudioClip(nullptr), m_Cached(cached),
      m_Hash(hash), m_CRC(crc), m_ThreadPriority(kNormalPriority), m_RefCount(1)
{
}

WWW::~WWW()
{
    if (m_KorvaWebStream != nullptr)
        m_KorvaWebStream->Release();
    m_KorvaWebStream = nullptr;
}

void WWW::Retain()
{
    __atomic_add_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST);
}

void WWW::Release()
{
    if (__atomic_sub_fetch(&m_RefCount, 1, __ATOMIC_SEQ_CST) == 0)
        delete this;
}

const char* WWW::GetError()
{
    return GetCachedErrorString();
}

void WWW::SetError(const KorvaStr& error)
{
    m_Error = error;
}

KorvaStr WWW::GetResponseHeaders()
{
    return m_ResponseHeaders;
}

bool WWW::IsCached()
{
    if (m_KorvaWebStream != nullptr)
        return !m_KorvaWebStream->GetURL().empty();
    return m_Cached;
}

void WWW::SetThreadPriority(ThreadPriority priority)
{
    // Stored even without a stream, because the feed applies it to the stream it creates later.
    m_ThreadPriority = priority;
    if (m_KorvaWebStream != nullptr)
        m_KorvaWebStream->SetThreadPriority(priority);
}

const char* WWW::GetCachedErrorString()
{
    // The stream's error is copied only while m_Error is empty, so an error set earlier wins. The
    // returned pointer refers to m_Error's own text and lasts only until that string changes.
    if (m_Error.empty() && m_KorvaWebStream != nullptr && m_KorvaWebStream->HasError())
    {
        m_Error = m_KorvaWebStream->GetError();
        m_Error += " URL: ";
        m_Error += GetUrl();
    }
    return m_Error.empty() ? nullptr : m_Error.c_str();
}

void WWW::FeedKorvaWebStreamBase(bool done)
{
    // An incomplete header leaves this undecided, and the next call parses again from the first
    // byte. An invalid one settles it with no stream, so later calls return early.
    if (!m_StreamDecided)
    {
        LockPartialData();
        const uint8_t* data = GetPartialData();
        const size_t size = GetPartialSize();
        KorvaWebStreamHeader header;
        const int result = data != nullptr && size > 0 ? ParseStreamHeader(header, data, data + size)
                                                       : kWebStreamHeaderNeedsMoreData;
        UnlockPartialData();
        if (result == kWebStreamHeaderInvalid)
            m_StreamDecided = true;
        else if (result == kWebStreamHeaderComplete)
        {
            if (m_Cached)
                m_KorvaWebStream = KORVA_NEW(KorvaWebStream, kMemFile)(GetUrl(), m_Hash, m_CRC);
            else
                m_KorvaWebStream = KORVA_NEW(KorvaWebStream, kMemFile)(nullptr, Hash128(), m_CRC);
            m_KorvaWebStream->SetThreadPriority(m_ThreadPriority);
            m_KorvaWebStream->Retain();
            m_StreamDecided = true;
        }
    }

    if (m_KorvaWebStream == nullptr)
        return;
    LockPartialData();
    const uint8_t* data = GetPartialData();
    const size_t size = GetPartialSize();
    // m_FedBytes is the offset of the first byte not yet fed: with 300 fed and 1000 present, 700
    // bytes go in from offset 300.
    if (data != nullptr && size >= size_t(m_FedBytes))
        m_KorvaWebStream->FeedDownloadData(data + m_FedBytes, size - size_t(m_FedBytes), done);
    m_FedBytes = int(GetPartialSize());
    UnlockPartialData();
}

uint32_t WWW::GetEstimatedDownloadSizeBase()
{
    if (m_KorvaWebStream != nullptr && m_KorvaWebStream->IsHeaderParsed())
        return m_KorvaWebStream->GetCompleteFileSize();
    return 0;
}

double CalculateEta(int64_t received, int64_t total, double startTime)
{
    // The 0.1 second floor keeps the rate finite just after the start. For 250 of 1000 bytes in 5
    // seconds the rate is 50 per second, leaving 15 seconds.
    const double elapsed = std::max(GetTimeSinceStartup() - startTime, 0.1);
    const double remaining = (double)std::max<int64_t>(total - received, 0);
    return remaining / ((double)received / elapsed);
}

void WWW::CallWhenDone(RequestCallback* callback, Object* object, void* userData, CleanupCallback* cleanup)
{
    WWWDelayCall* record = KORVA_NEW(WWWDelayCall, kMemNetwork);
    record->m_WWW = this;
    // Keeps the request alive while the record points at it; Cleanup gives this reference back.
    Retain();
    record->m_Callback = callback;
    record->m_Object = object;
    record->m_UserData = userData;
    record->m_Cleanup = cleanup;
    // A negative repeat rate keeps it due on every run until it is cancelled.
    CallDelayed(&WWWDelayCall::Callback, PPtr<Object>(object), 0.0f, record, -1.0f, &WWWDelayCall::Cleanup,
                DelayedCallManager::kCallInFrame | DelayedCallManager::kCallNotThisFrame);
}

void WWWDelayCall::Callback(Object* object, void* userData)
{
    WWWDelayCall* record = static_cast<WWWDelayCall*>(userData);
    WWW& request = *record->m_WWW;
    KorvaWebStream* stream = request.GetKorvaWebStream();
    const bool complete = stream != nullptr ? stream->IsFinished() : request.IsDownloadingDone();
    if (!complete)
        return;
    record->m_Callback(object, record->m_UserData);
    // The repeating call is queued again: cancelling it runs Cleanup, which frees the record.
    if (DelayedCallManager* manager = GetDelayedCallManagerPtr())
        manager->CancelCallDelayed(PPtr<Object>(object), &WWWDelayCall::Callback, &WWWDelayCall::MatchForCancel,
                                   record);
}

void WWWDelayCall::Cleanup(void* userData)
{
    WWWDelayCall* record = static_cast<WWWDelayCall*>(userData);
    record->m_WWW->Release();
    if (record->m_Cleanup != nullptr)
        record->m_Cleanup(record->m_UserData);
    KORVA_DELETE(record, kMemNetwork);
}

bool WWWDelayCall::MatchForCancel(void* callbackUserData, void* cancelUserData)
{
    // Compares record addresses, so cancelling one wait leaves others on the same object queued.
    return callbackUserData == cancelUserData;
}

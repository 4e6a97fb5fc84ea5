/*
 * Runs a web request over a connection that belongs to the shell and keeps its progress and
 * outcome. WWW::Create filters the headers and builds the object, whose constructor starts the
 * transfer and hands the shell its own pointer. The shell passes that pointer back to the extern
 * "C" report functions, which forward to the members that set the done flag, the error and the
 * sizes. The body is not stored here: the getters read it from the connection, so it stays
 * available until the destructor gives the connection up.
 */
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"

#include <cstdio>
#include <cstring>

#include "Classes/Korva/KorvaInterface.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/iPhonePlayer/AppleHelpers.h"
#include "Platform/Foundation/NSObject.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// The shell's connections. Weak: a program without the shell links, and its requests fail at once.
extern "C" {
void* KorvaStartWWWConnectionGet(void* udata, const void* headerDict, const char* url) __attribute__((weak));
void* KorvaStartWWWConnectionPost(void* udata, const void* headerDict, const char* url, const void* data,
                                  int length) __attribute__((weak));
void KorvaDestroyWWWConnection(void* connection) __attribute__((weak));
const void* KorvaGetWWWData(void* connection) __attribute__((weak));
unsigned KorvaGetWWWDataLength(void* connection) __attribute__((weak));
const char* KorvaGetWWWURL(void* connection) __attribute__((weak));
void KorvaShouldCancelWWW(void* connection) __attribute__((weak));
}

namespace iphonewww
{
const char kVersionHeader[] = "X-Korva-Version";
const char kVersion[] = "1.0.3";

bool HasLineBreakOrNul(const KorvaStr& text)
{
    // The length is given because a plain C string would end at the NUL and leave it out of the
    // search.
    return text.find_first_of(KorvaStr("\r\n\0", 3)) != KorvaStr::npos;
}

}

// A refused header is logged and left out, but the request still goes ahead with the others. A
// null URL becomes an empty one.
WWW* WWW::Create(const char* url, const void* postData, int postLength, const Headers& headers, bool, bool cached,
                 const Hash128& hash, uint32_t crc)
{
    Headers sent;
    for (const Headers::value_type& header : headers)
    {
        // A line break or NUL would add headers or split the request.
        if (iphonewww::HasLineBreakOrNul(header.first) || iphonewww::HasLineBreakOrNul(header.second))
        {
            // The name is logged with its control characters masked: a line break would split the
            // message and a NUL would cut it short at %s.
            KorvaStr name = header.first;
            for (char& c : name)
                if ((unsigned char)c < 0x20)
                    c = '?';
            ErrorString(Format("The web request header '%s' holds a line break or a zero byte; it is not sent.",
                               name.c_str())
                            .c_str());
            continue;
        }
        sent.insert(header);
    }
    const KorvaStr address = url != nullptr ? url : "";
    if (address.size() > 3 && address.compare(0, 4, "http") == 0)
        sent[iphonewww::kVersionHeader] = iphonewww::kVersion;
    return new iPhoneWWW(address.c_str(), postData, postLength, sent, cached, hash, crc);
}

iPhoneWWW::iPhoneWWW(const char* url, const void* postData, int postLength, const Headers& headers, bool cached,
                     const Hash128& hash, uint32_t crc)
    : WWW(cached, hash, crc), m_Connection(nullptr), m_StartTime(0.0), m_ETA(0.0), m_UploadProgress(0.0),
      m_ExpectedLength(0), m_Done(false), m_ResponseReceived(false)
{
    DoInit(url, postData, postLength, headers);
}

// Leaves the object either with a connection or already done with an error, so a caller polling
// for the end does not wait for a transfer that never began. Data with a positive length is never
// sent as a GET: without the shell's POST function, the request fails instead.
void iPhoneWWW::DoInit(const char* url, const void* postData, int postLength, const Headers& headers)
{
    m_StartTime = GetTimeSinceStartup();
    m_Url = url != nullptr ? url : "";
    std::shared_ptr<NSDictionary> dictionary = CreateDictFromMap(headers);
    if (postData != nullptr && postLength > 0)
    {
        if (KorvaStartWWWConnectionPost != nullptr)
            m_Connection = KorvaStartWWWConnectionPost(this, dictionary.get(), url, postData, postLength);
    }
    else if (KorvaStartWWWConnectionGet != nullptr)
        m_Connection = KorvaStartWWWConnectionGet(this, dictionary.get(), url);
    if (m_Connection == nullptr)
    {
        m_Done = true;
        m_TransferError = "The web request could not be started: no connection.";
    }
}

// The connection is given up here and not when the transfer ends, since GetData, GetSize and
// GetUrl still read from it after completion.
iPhoneWWW::~iPhoneWWW()
{
    if (m_Connection != nullptr && KorvaDestroyWWWConnection != nullptr)
        KorvaDestroyWWWConnection(m_Connection);
    m_Connection = nullptr;
}

const uint8_t* iPhoneWWW::GetData()
{
    if (m_Connection == nullptr || KorvaGetWWWData == nullptr)
        return nullptr;
    return static_cast<const uint8_t*>(KorvaGetWWWData(m_Connection));
}

size_t iPhoneWWW::GetSize()
{
    if (m_Connection == nullptr || KorvaGetWWWDataLength == nullptr)
        return 0;
    return KorvaGetWWWDataLength(m_Connection);
}

// Only asks the shell to stop: m_Done stays false until a report sets it. After completion there
// is nothing to cancel and the call does nothing.
void iPhoneWWW::Cancel()
{
    if (!m_Done && m_Connection != nullptr && KorvaShouldCancelWWW != nullptr)
        KorvaShouldCancelWWW(m_Connection);
}

float iPhoneWWW::GetProgress()
{
    // Comes first so that a failed request, or one whose length was never announced, also ends at
    // 1.
    if (m_Done)
        return 1.0f;
    // No length is known before the response, and dividing by it would be meaningless. Later, 250
    // bytes of an expected 1000 give 0.25.
    if (m_ExpectedLength == 0)
        return 0.0f;
    return (float)GetSize() / (float)m_ExpectedLength;
}

float iPhoneWWW::GetUploadProgress()
{
    // A response counts as the end of the upload, so a GET, which has no body to send, also
    // reaches 1.
    return m_ResponseReceived ? 1.0f : (float)m_UploadProgress;
}

const char* iPhoneWWW::GetUrl()
{
    if (m_Connection == nullptr || KorvaGetWWWURL == nullptr)
        return m_Url.c_str();
    return KorvaGetWWWURL(m_Connection);
}

void iPhoneWWW::BlockUntilDone()
{
    if (m_KorvaWebStream != nullptr)
        m_KorvaWebStream->WaitForThreadDecompression();
}

uint32_t iPhoneWWW::GetEstimatedDownloadSize()
{
    return m_ExpectedLength != 0 ? (uint32_t)m_ExpectedLength : GetEstimatedDownloadSizeBase();
}

void iPhoneWWW::ReceivedResponse(unsigned expectedLength, const char* headers)
{
    m_ResponseReceived = true;
    m_ExpectedLength = (int)expectedLength;
    // Null leaves the headers as they were.
    if (headers != nullptr)
        m_PlatformResponseHeaders = headers;
}

// The arguments serve only the time estimate; the bytes themselves are in the connection. The
// false tells the web stream that more may follow, where the two ending reports below pass true.
void iPhoneWWW::ReceivedData(unsigned received, unsigned expected)
{
    m_ETA = CalculateEta(received, expected, m_StartTime);
    FeedKorvaWebStream(false);
}

void iPhoneWWW::SentData(int sent, int total)
{
    // A total of zero or less keeps the last figure and avoids a division by zero. The casts keep
    // the fraction: 512 of 2048 gives 0.25, where integers would give 0.
    if (total > 0)
        m_UploadProgress = (float)sent / (float)total;
}

void iPhoneWWW::FinishedLoadingData()
{
    m_Done = true;
    FeedKorvaWebStream(true);
}

void iPhoneWWW::FailedWithError(const char* error)
{
    m_Done = true;
    m_TransferError = error != nullptr ? error : "";
    FeedKorvaWebStream(true);
}

void iPhoneWWW::StatusError(int status, const char* statusText)
{
    m_Done = true;
    // Room for any int: the code comes from the peer.
    char code[16];
    // The longest case, "-2147483648: ", takes 13 characters and the terminator. A status of 404
    // with the text "Not Found" ends up as "404: Not Found".
    std::snprintf(code, sizeof(code), "%d: ", status);
    m_TransferError = code;
    if (statusText != nullptr)
        m_TransferError += statusText;
}

// The shell's reports about a request it was given at start.
extern "C" {
// The pointer is the one DoInit passed as an iPhoneWWW*, so the cast from void* must name that
// same class. The other reports rely on this too, and each ignores a null pointer.
void KorvaReportWWWStatusError(void* udata, int status, const char* error)
{
    if (udata != nullptr)
        static_cast<iPhoneWWW*>(udata)->StatusError(status, error);
}
void KorvaReportWWWReceivedResponse(void* udata, int, unsigned expectedDataLength, const char* respHeader)
{
    if (udata != nullptr)
        static_cast<iPhoneWWW*>(udata)->ReceivedResponse(expectedDataLength, respHeader);
}
void KorvaReportWWWReceivedData(void* udata, unsigned totalRead, unsigned expectedTotal)
{
    if (udata != nullptr)
        static_cast<iPhoneWWW*>(udata)->ReceivedData(totalRead, expectedTotal);
}
void KorvaReportWWWFinishedLoadingData(void* udata)
{
    if (udata != nullptr)
        static_cast<iPhoneWWW*>(udata)->FinishedLoadingData();
}
void KorvaReportWWWFailedWithError(void* udata, const char* error)
{
    if (udata != nullptr)
        static_cast<iPhoneWWW*>(udata)->FailedWithError(error);
}
void KorvaReportWWWSentData(void* udata, int totalWritten, int expectedTotal)
{
    if (udata != nullptr)
        static_cast<iPhoneWWW*>(udata)->SentData(totalWritten, expectedTotal);
}
}

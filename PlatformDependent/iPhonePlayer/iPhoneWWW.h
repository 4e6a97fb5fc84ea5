#pragma once

// The platform's web request over the shell's connection, and opening links in another application.
#include <functional>
#include <vector>

#include "Runtime/Export/WWW.h"
#include "Runtime/Utilities/KorvaStr.h"

class iPhoneWWW : public WWW
{
public:
    // Starts the transfer: a POST with data and a positive length, else a GET. Without the shell's connections
    // the request is done at once with an error.
    iPhoneWWW(const char* url, const void* postData, int postLength, const Headers& headers, bool cached,
              const Hash128& hash, uint32_t crc);
    ~iPhoneWWW() override;

    const uint8_t* GetData() override;
    const uint8_t* GetPartialData() override { return GetData(); }
    size_t GetSize() override;
    size_t GetPartialSize() override { return GetSize(); }
    double GetETA() override { return m_Done ? 0.0 : m_ETA; }
    // The shell changes the data only on the main thread.
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override;
    float GetProgress() override;
    float GetUploadProgress() override;
    // Transfer errors only.
    const char* GetError() override { return m_TransferError.empty() ? nullptr : m_TransferError.c_str(); }
    const char* GetUrl() override;
    KorvaStr GetResponseHeaders() override { return m_PlatformResponseHeaders; }
    bool HasDownloadedOrMayBlock() override { return m_Done; }
    // Waits for the web stream's decoding thread, not for the transfer.
    void BlockUntilDone() override;
    int GetType() override { return kTypePlatformRequest; }
    bool IsDownloadingDone() override { return m_Done; }
    void FeedKorvaWebStream(bool done) override { FeedKorvaWebStreamBase(done); }
    uint32_t GetEstimatedDownloadSize() override;

    // The shell's reports.
    void ReceivedResponse(unsigned expectedLength, const char* headers);
    void ReceivedData(unsigned received, unsigned expected);
    void SentData(int sent, int total);
    void FinishedLoadingData();
    void FailedWithError(const char* error);
    void StatusError(int status, const char* statusText);

private:
    void DoInit(const char* url, const void* postData, int postLength, const Headers& headers);

    void* m_Connection;
    // The URL asked for, answered while there is no connection.
    KorvaStr m_Url;
    KorvaStr m_PlatformResponseHeaders;
    KorvaStr m_TransferError;
    double m_StartTime;
    double m_ETA;
    double m_UploadProgress;
    int m_ExpectedLength;
    bool m_Done;
    bool m_ResponseReceived;
};

// Hands an http or https URL to the platform to open (another application or the browser). Any other scheme, a
// leading '-' and a text holding a control character are refused with a logged warning and open nothing.
void OpenURL(const KorvaStr& url);
// Tests: while on, every URL asked for is kept (off by default; switching off forgets them).
void RecordRequestedURLs(bool record);
// The URLs asked for while recording, oldest first.
const std::vector<KorvaStr>& GetRequestedURLs();
void ClearRequestedURLs();
// Tests: receives each URL that would go to the platform's opener, in its place; null restores the platform.
void SetURLOpenerForTests(std::function<void(const KorvaStr& url)> opener);

/*
 * Implements the WWW interface from three fields that the test sets. The done flag drives the
 * progress and both completion queries together, while the data getters keep answering null and
 * zero sizes even after completion.
 */
#pragma once

// A request without a transfer: the test sets its URL and says when its download is done.
#include "Runtime/Export/WWW.h"

class TestWWW : public WWW
{
public:
    TestWWW() : WWW(false, Hash128(), 0) {}

    // Null is stored as an empty string, so m_Url is never assigned from a null pointer.
    void SetUrl(const char* url) { m_Url = url != nullptr ? url : ""; }
    void SetDownloadingDone(bool done) { m_Done = done; }
    void SetSecurityPolicy(int policy) { m_SecurityPolicy = policy; }
    int GetSecurityPolicy() override { return m_SecurityPolicy; }

    const uint8_t* GetData() override { return nullptr; }
    const uint8_t* GetPartialData() override { return nullptr; }
    size_t GetSize() override { return 0; }
    size_t GetPartialSize() override { return 0; }
    double GetETA() override { return 0.0; }
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override {}
    float GetProgress() override { return m_Done ? 1.0f : 0.0f; }
    float GetUploadProgress() override { return 1.0f; }
    const char* GetUrl() override { return m_Url.c_str(); }
    bool HasDownloadedOrMayBlock() override { return m_Done; }
    // Returns at once and leaves m_Done unchanged, so a caller can still see an unfinished
    // download afterwards.
    void BlockUntilDone() override {}
    int GetType() override { return kTypePlatformRequest; }
    bool IsDownloadingDone() override { return m_Done; }
    // Forwards the caller's flag, not m_Done, so the two can differ.
    void FeedKorvaWebStream(bool done) override { FeedKorvaWebStreamBase(done); }
    uint32_t GetEstimatedDownloadSize() override { return GetEstimatedDownloadSizeBase(); }

private:
    KorvaStr m_Url;
    bool m_Done = false;
    int m_SecurityPolicy = kSecurityPolicyAllowed;
};

#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"

#include "Classes/Korva/KorvaInterface.h"

namespace
{
std::vector<KorvaStr>& RequestedURLs()
{
    static std::vector<KorvaStr>* urls = new std::vector<KorvaStr>();
    return *urls;
}
}

void OpenURL(const KorvaStr& url)
{
    RequestedURLs().push_back(url);
}

const std::vector<KorvaStr>& GetRequestedURLs()
{
    return RequestedURLs();
}

void ClearRequestedURLs()
{
    RequestedURLs().clear();
}

// The shell's web-request reports. No engine request object exists yet, so nothing listens to them.
extern "C" {
void KorvaReportWWWStatusError(void*, int, const char*)
{
}
void KorvaReportWWWReceivedResponse(void*, int, unsigned, const char*)
{
}
void KorvaReportWWWReceivedData(void*, unsigned, unsigned)
{
}
void KorvaReportWWWFinishedLoadingData(void*)
{
}
void KorvaReportWWWFailedWithError(void*, const char*)
{
}
void KorvaReportWWWSentData(void*, int, int)
{
}
}

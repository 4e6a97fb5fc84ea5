#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"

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

#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"

#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIApplication.h"
#include "Runtime/Utilities/LogAssert.h"

// Apart from the request: programs that open links need not link the shell's connections.
namespace iphoneopenurl
{
std::vector<KorvaStr>& RequestedURLs()
{
    static std::vector<KorvaStr>* urls = new std::vector<KorvaStr>();
    return *urls;
}

std::function<void(const KorvaStr&)>& URLOpenerForTests()
{
    static std::function<void(const KorvaStr&)>* opener = new std::function<void(const KorvaStr&)>();
    return *opener;
}

bool HasControlCharacter(const KorvaStr& text)
{
    for (char c : text)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            return true;
    return false;
}
}

void OpenURL(const KorvaStr& url)
{
    iphoneopenurl::RequestedURLs().push_back(url);
    // Only web addresses go to the opener, as its one argument: no option, no other scheme, no control character.
    const bool web = url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
    if (!web || iphoneopenurl::HasControlCharacter(url))
    {
        WarningString("OpenURL: only http and https addresses without control characters are opened.");
        return;
    }
    if (iphoneopenurl::URLOpenerForTests())
        iphoneopenurl::URLOpenerForTests()(url);
    else if (UIApplication* application = UIApplication::sharedApplication())
        application->openURL(std::make_shared<NSURL>(std::string(url.c_str())));
}

void SetURLOpenerForTests(std::function<void(const KorvaStr& url)> opener)
{
    iphoneopenurl::URLOpenerForTests() = std::move(opener);
}

const std::vector<KorvaStr>& GetRequestedURLs()
{
    return iphoneopenurl::RequestedURLs();
}

void ClearRequestedURLs()
{
    iphoneopenurl::RequestedURLs().clear();
}


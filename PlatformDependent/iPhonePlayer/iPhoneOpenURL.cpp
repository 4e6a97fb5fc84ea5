#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"

#include <cstring>

#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIApplication.h"
#include "Runtime/Utilities/LogAssert.h"

// Apart from the request: programs that open links need not link the shell's connections.
namespace iphoneopenurl
{
// The record of requested URLs is the tests': off in the player, where it would only grow.
struct RequestedURLRecord
{
    bool recording = false;
    std::vector<KorvaStr> urls;
};

RequestedURLRecord& Record()
{
    static RequestedURLRecord* record = new RequestedURLRecord();
    return *record;
}

std::function<void(const KorvaStr&)>& URLOpenerForTests()
{
    static std::function<void(const KorvaStr&)>* opener = new std::function<void(const KorvaStr&)>();
    return *opener;
}
}

void OpenURL(const KorvaStr& url)
{
    if (iphoneopenurl::Record().recording)
        iphoneopenurl::Record().urls.push_back(url);
    // Only web addresses go to the opener, as its one argument: no option, no other scheme, no control character.
    if (std::strlen(url.c_str()) != url.size() || !UIApplication::isOpenableURL(url.c_str()))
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

void RecordRequestedURLs(bool record)
{
    iphoneopenurl::Record().recording = record;
    if (!record)
        iphoneopenurl::Record().urls.clear();
}

const std::vector<KorvaStr>& GetRequestedURLs()
{
    return iphoneopenurl::Record().urls;
}

void ClearRequestedURLs()
{
    iphoneopenurl::Record().urls.clear();
}


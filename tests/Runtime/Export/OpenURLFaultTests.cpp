// Opening links: the function that starts the desktop's opener refuses what the opener must not be given, whoever
// calls it, and the engine keeps no record of the links a player opens.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Foundation/NSObject.h"
#include "Platform/UIKit/UIApplication.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "tests/LogCapture.h"

TEST(OpenURLFaults, TheOpenersOwnCallerRefusesWhatIsNotAWebAddress)
{
    struct Case
    {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"http://127.0.0.1/x", true},
        {"https://127.0.0.1/y?a=1&b=2", true},
        {"HTTP://127.0.0.1/", false},
        {"-x", false},
        {"--help", false},
        {"http://127.0.0.1/\x01", false},
        {"https://127.0.0.1/a\nb", false},
        {"https://127.0.0.1/\x7F", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"fb://profile/1", false},
        {"", false},
    };
    UIApplication application;
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.openable, UIApplication::isOpenableURL(c.url)) << c.url;
        if (c.openable || *c.url == 0)
            continue;
        // Refused before the host is asked (headless here, where nothing opens anyway): the refusal is logged.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(application.openURL(std::make_shared<NSURL>(std::string(c.url))));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("openURL: refused")) << c.url;
    }
}

TEST(OpenURLFaults, LinksAreRecordedOnlyWhileATestAsks)
{
    SetURLOpenerForTests([](const KorvaStr&) {});
    ClearRequestedURLs();
    for (int i = 0; i < 100; ++i)
        OpenURL("https://127.0.0.1/page");
    EXPECT_TRUE(GetRequestedURLs().empty());

    RecordRequestedURLs(true);
    OpenURL("https://127.0.0.1/a");
    {
        LogCapture quiet;
        OpenURL(KorvaStr("https://127.0.0.1/\0-x", 20));
    }
    ASSERT_EQ(2u, GetRequestedURLs().size());
    EXPECT_EQ(std::string("https://127.0.0.1/a"), GetRequestedURLs()[0].c_str());
    RecordRequestedURLs(false);
    EXPECT_TRUE(GetRequestedURLs().empty());
    SetURLOpenerForTests(nullptr);
}

// The hardware report's form: escaping, the driver cut, flags, hash and body for fixed inputs; and the small system
// answers with the application-information record.
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Misc/HardwareInfoReporter.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

// Declared by hand, so the parameter type has to match the definition's or the test program
// doesn't link.
int ScriptingStringToProperty(ICallString name);

namespace
{
// A space becomes "+", letters, digits and "-._~*()" stay, and the other bytes here become "%"
// with two lowercase hex digits. Escaping goes byte by byte: a lone 0xc3, which isn't valid UTF-8,
// still gives "%c3".
TEST(HardwareReportForm, EscapeFieldString)
{
    const struct
    {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"A & B", "A+%26+B"},
        {"@&;:<>=?\"'/\\!#%+", "%40%26%3b%3a%3c%3e%3d%3f%22%27%2f%5c%21%23%25%2b"},
        {std::string("\x1f\x7f\xc3", 3), "%1f%7f%c3"},
        {"Az09-._~*()", "Az09-._~*()"},
        {"", ""},
        {"640 x 960", "640+x+960"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.escaped, EscapeFieldString(KorvaStr(c.text.data(), c.text.size())).c_str()) << c.text;
}

// The driver is cut together with the space before it, so no double space is left: " Mesa 22.3.6"
// goes and "OpenGL ES 3.2 (git)" remains. Without that space, as in "driver suffix" or "xdriver
// suffix", the version stays whole, and so it does for an empty driver.
TEST(HardwareReportForm, DriverCut)
{
    const struct
    {
        const char* version;
        const char* driver;
        const char* cut;
    } cases[] = {
        {"prefix driver", "driver", "prefix"},
        {"OpenGL ES 3.2 Mesa 22.3.6 (git)", "Mesa 22.3.6", "OpenGL ES 3.2 (git)"},
        {"driver suffix", "driver", "driver suffix"},
        {"xdriver suffix", "driver", "xdriver suffix"},
        {"ab driver", "driver", "ab"},
        {"no match here", "driver", "no match here"},
        {"anything", "", "anything"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.cut, CutDriverFromVersion(c.version, c.driver).c_str()) << c.version;
}

HardwareReportValues FixedReportValues()
{
    HardwareReportValues values;
    values.os = "Linux 6.1";
    values.cpu = "x86_64";
    values.gfxName = "Mesa Test/Renderer";
    values.gfxVendor = "A & B";
    values.gfxDriver = "Mesa 22.3.6";
    // Uses the driver set on the line above, so the order of these two assignments matters.
    values.gfxVersion = CutDriverFromVersion("OpenGL ES 3.2 Mesa 22.3.6", values.gfxDriver);
    values.cpuCount = 8;
    values.ramMB = 16000;
    // The fraction is dropped, not rounded, in the form: 512.7 is sent as "vram=512".
    values.vramMB = 512.7f;
    values.screenWidth = 640;
    values.screenHeight = 960;
    values.platform = 8;
    values.hasBuildSettings = true;
    values.appId = "com.example.game";
    values.uuid = "0123456789abcdef";
    values.model = "x86_64";
    values.build = "1.2";
    return values;
}

// The body is compared whole, so a change in field order, escaping or number format fails here,
// not just a wrong value.
TEST(HardwareReportForm, BodyOfFixedInputs)
{
    // The hash as Python's hashlib gives it for the same salt and texts.
    const KorvaStr salt = "abcdefghijklmnopqrstuvwxyz01";
    HardwareReportValues values = FixedReportValues();
    EXPECT_STREQ("0ce6f52034e81fd418ad9707c1d7d86c", GetHardwareReportHash(values, salt).c_str());
    EXPECT_STREQ("os=Linux+6.1&cpu=x86_64&gfxname=Mesa+Test%2fRenderer&gfxvendor=A+%26+B&gfxversion=OpenGL+ES+3.2"
                 "&gfxdriver=Mesa+22.3.6&cpucount=8&ram=16000&vram=512&screen=640+x+960&platform=8"
                 "&flags=1073743938&hash=0ce6f52034e81fd418ad9707c1d7d86c&appId=com.example.game"
                 "&uuid=0123456789abcdef&model=x86_64&korva=1.0.3&build=1.2",
                 BuildHardwareReportBody(values, salt).c_str());

    // Build settings account for the flag bit of value 2: 1073743938 (0x40000842) with them,
    // 1073743936 (0x40000840) without.
    values.hasBuildSettings = false;
    values.build = "0.0.0";
    const std::string body = BuildHardwareReportBody(values, salt).c_str();
    EXPECT_NE(std::string::npos, body.find("&flags=1073743936&"));
    // "&build=0.0.0" has 12 characters, so finding it 12 from the end proves that the build is the
    // last field.
    EXPECT_EQ(body.size() - 12, body.rfind("&build=0.0.0"));
    EXPECT_EQ(0x40000842u, GetHardwareReportFlags(true));
    // A slash is put in only where the base doesn't end with one.
    EXPECT_STREQ("https://stats.example/HWStats.cgi", GetHardwareReportURL("https://stats.example").c_str());
    EXPECT_STREQ("https://stats.example/s/HWStats.cgi", GetHardwareReportURL("https://stats.example/s/").c_str());
}

TEST(HardwareReportForm, ShutdownWithoutAReportDoesNothing)
{
    HardwareInfoReporter reporter;
    reporter.Shutdown();
    EXPECT_EQ(nullptr, reporter.GetRequest());
}

// Of the values tried, 3, 4 and 5 count as web players; the neighbours 2 and 6 pin both ends of
// that range, and -1 covers an invalid platform.
TEST(ApplicationSystemInfo, PlatformAnswers)
{
    EXPECT_EQ(8, systeminfo::GetRuntimePlatform());
    const struct
    {
        int platform;
        bool web;
    } cases[] = {{2, false}, {3, true}, {4, true}, {5, true}, {6, false}, {8, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.web, systeminfo::IsPlatformWebPlayer(c.platform)) << c.platform;
    EXPECT_TRUE(systeminfo::SupportsAccelerometer());
    EXPECT_TRUE(systeminfo::SupportsLocationService());
    // A null string is a valid argument here and gives -1.
    EXPECT_EQ(-1, ScriptingStringToProperty(ICallString{nullptr}));
}

// The record exists only between the initializations and the cleanup. The first check needs a
// process in which no earlier test left the initializations standing.
TEST(ApplicationSystemInfo, ApplicationInfoLivesWithTheRuntime)
{
    EXPECT_EQ(nullptr, ApplicationInfo::s_Instance);
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    ASSERT_NE(nullptr, ApplicationInfo::s_Instance);
    EXPECT_TRUE(ApplicationInfo::s_Instance->m_First.empty());
    EXPECT_TRUE(ApplicationInfo::s_Instance->m_Second.empty());
    RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    EXPECT_EQ(nullptr, ApplicationInfo::s_Instance);
}
}

// The hardware report of a started player: the form posted once over the shell's connection (the shell device
// double records it), the conditions that stop it, and the release of its request.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Misc/HardwareInfoReporter.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/PreferenceHelpers.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Utilities/Argv.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/ShellDeviceDouble.h"

namespace
{
// 28 characters, a length the report accepts; the "short salt" case below drops one of them and is
// refused.
const char kReportSalt[] = "0123456789abcdefghijklmnopqr";
// The base is a loopback address, for which plain http is accepted, and ends with a slash, so the
// posted URL gets no second one.
const char kReportBase[] = "http://127.0.0.1:8431/stats/";

// Gives the field names in the order sent: "a=1&b=2" yields a, then b. A pair without "=" is kept
// whole as its own key.
std::vector<std::string> FormKeys(const std::string& body)
{
    std::vector<std::string> keys;
    size_t at = 0;
    // With "<=" an empty body, or one ending in "&", still yields one last empty key, so a stray
    // separator shows up in the comparison.
    while (at <= body.size())
    {
        const size_t end = body.find('&', at);
        const std::string pair = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        keys.push_back(pair.substr(0, pair.find('=')));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return keys;
}

std::string FormValue(const std::string& body, const std::string& key)
{
    const std::string marker = key + "=";
    // The "&" in front stops a key from matching the tail of a longer one, such as "name" in
    // "gfxname=". The first field has no "&", so the next line tests the start of the body
    // separately. In "os=A&cpu=B" the key cpu is found at 4, moved to 5, and its value starts at
    // 9.
    size_t at = body.rfind("&" + marker);
    at = body.compare(0, marker.size(), marker) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos)
        return "<none>";
    const size_t start = at + marker.size();
    const size_t end = body.find('&', start);
    return body.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class HardwareReportPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        shelldouble::Reset();
        // Clears the recorded body, so a form posted by an earlier test can't pass for one of this
        // test's.
        shelldouble::Config().wwwBody.clear();
    }

    // The data folder with the settings asset, as the builder writes it for "<base> <salt>".
    void PrepareWithSettings(const std::string& settings)
    {
        // The builder takes these settings from shared state, so they must be set before
        // BuildGameResources runs and are reset afterwards to keep them out of later builds.
        SetHardwareReportSettings(settings);
        PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile&) { BuildGameResources(builder); });
        SetHardwareReportSettings("");
    }
};

// Calls are recorded with their arguments, so a prefix ending in "(" counts a function's calls
// whatever was passed. rfind with position 0 matches at the start only.
size_t CountPrefixed(const std::string& prefix)
{
    size_t count = 0;
    for (const std::string& call : shelldouble::Calls())
        count += call.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

TEST_F(HardwareReportPlayerTest, TheFirstStartPostsOneFormAndTheNextSendsNothing)
{
    PrepareWithSettings(std::string(kReportBase) + " " + kReportSalt);
    ASSERT_TRUE(StartPlayer());

    // Fatal on failure, because the checks below read the headers and body that this one call
    // records.
    ASSERT_EQ(1u, CountPrefixed("KorvaStartWWWConnectionPost(http://127.0.0.1:8431/stats/HWStats.cgi,"));
    EXPECT_TRUE(GetGlobalBoolPreference("StatsDone", false));
    const std::map<std::string, std::string> headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                                        {"X-Korva-Version", "1.0.3"}};
    EXPECT_EQ(headers, shelldouble::Config().wwwHeaders);
    const std::string body = shelldouble::Config().wwwBody;
    // Compared as a list, so the order of the fields counts as well as their presence.
    EXPECT_EQ((std::vector<std::string>{"os", "cpu", "gfxname", "gfxvendor", "gfxversion", "gfxdriver", "cpucount",
                                        "ram", "vram", "screen", "platform", "flags", "hash", "appId", "uuid", "model",
                                        "korva", "build"}),
              FormKeys(body));
    const shelldouble::Settings& device = shelldouble::Config();
    EXPECT_EQ(EscapeFieldString((device.systemName + " " + device.systemVersion).c_str()).c_str(),
              FormValue(body, "os"));
    // Compared unescaped, which holds as long as the double's identifier and model have no
    // characters that need escaping.
    EXPECT_EQ(device.uniqueIdentifier, FormValue(body, "uuid"));
    EXPECT_EQ(device.model, FormValue(body, "model"));
    EXPECT_EQ("8", FormValue(body, "platform"));
    EXPECT_EQ("1.0.3", FormValue(body, "korva"));
    // Gathering again after the post must give the same values, so nothing that changes from call
    // to call may enter the report.
    EXPECT_EQ(GetHardwareReportHash(GatherHardwareReportValues(), kReportSalt).c_str(), FormValue(body, "hash"));
    EXPECT_EQ(BuildHardwareReportBody(GatherHardwareReportValues(), kReportSalt).c_str(), body);
    ASSERT_NE(nullptr, GetHardwareInfoReporter().GetRequest());

    // A later start over the same preferences: nothing more. The request goes once at shutdown.
    GetHardwareInfoReporter().Shutdown();
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaDestroyWWWConnection()"));
    // The request is already gone here, so it is the stored "StatsDone" flag that stops a second
    // post. The Shutdown that follows finds no request and destroys nothing more.
    GetHardwareInfoReporter().ReportHardwareInfo();
    EXPECT_EQ(1u, CountPrefixed("KorvaStartWWWConnectionPost("));
    GetHardwareInfoReporter().Shutdown();
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaDestroyWWWConnection()"));
}

// A missing settings asset must not use up the one report: the flag stays unset, so a later start
// that has settings can still send it.
TEST_F(HardwareReportPlayerTest, ABuildWithoutSettingsSendsNothingAndLeavesTheFlag)
{
    StartPlayerOrFail();
    EXPECT_EQ(0u, CountPrefixed("KorvaStartWWWConnectionPost("));
    EXPECT_TRUE(GetGlobalPreference("StatsDone").empty());
    EXPECT_EQ(nullptr, GetHardwareInfoReporter().GetRequest());
}

TEST_F(HardwareReportPlayerTest, ConditionsThatStopTheReport)
{
    // Started without a settings asset, so the report made at startup sends nothing and leaves the
    // flag unset for the cases below.
    StartPlayerOrFail();
    ASSERT_EQ(0u, CountPrefixed("KorvaStartWWWConnectionPost("));

    // The settings asset, put in the resources while the player runs.
    TextAsset* settings =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    // In the asset the base and the salt stand on separate lines, while the builder takes them
    // separated by a space.
    const KorvaStr usable = KorvaStr(kReportBase) + "\n" + kReportSalt;
    // Erases before inserting, so listing the asset twice in a row still leaves a single entry.
    auto listSettings = [settings](bool listed) {
        GetResourceManager().GetContainer().erase("settings/hardwarereport");
        if (listed)
            GetResourceManager().GetContainer().insert({"settings/hardwarereport", PPtr<Object>(settings)});
    };
    // The cases capture these arrays by reference, so they have to outlive the loop.
    const char* batch[] = {"player", "-batchmode"};
    const char* plain[] = {"player"};

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> restore;
    };
    // Each case breaks one condition and its restore mends it again. A restore that did too little
    // would let later cases pass for the wrong reason, but it would also stop the request expected
    // after the loop.
    const std::vector<Case> cases = {
        {"analytics off", [] { GetPlayerSettings().submitAnalytics = false; },
         [] { GetPlayerSettings().submitAnalytics = true; }},
        {"already done", [] { SetGlobalBoolPreference("StatsDone", true); },
         [] { SetGlobalPreference("StatsDone", ""); }},
        {"automated", [&batch] { SetupArgv(2, batch); }, [&plain] { SetupArgv(1, plain); }},
        {"no settings asset", [&listSettings] { listSettings(false); }, [&listSettings] { listSettings(true); }},
        {"plain http elsewhere",
         [settings] { settings->SetScriptDontDirty(KorvaStr("http://example.org/\n") + kReportSalt); },
         [settings, usable] { settings->SetScriptDontDirty(usable); }},
        {"short salt",
         [settings] { settings->SetScriptDontDirty(KorvaStr(kReportBase) + "\n" + KorvaStr(kReportSalt).substr(1)); },
         [settings, usable] { settings->SetScriptDontDirty(usable); }},
    };
    // From here every condition for sending is met, so what stops the report in a case is the one
    // thing its arrange step changed.
    settings->SetScriptDontDirty(usable);
    listSettings(true);
    for (const Case& c : cases)
    {
        c.arrange();
        // Read after arrange, since the "already done" case sets the flag itself; a stopped report
        // must leave the flag as it found it.
        const KorvaStr flagBefore = GetGlobalPreference("StatsDone");
        GetHardwareInfoReporter().ReportHardwareInfo();
        // The count runs over the whole test, so it has to stay at 0 through all the cases.
        EXPECT_EQ(0u, CountPrefixed("KorvaStartWWWConnectionPost(")) << c.name;
        EXPECT_EQ(flagBefore, GetGlobalPreference("StatsDone")) << c.name;
        c.restore();
    }

    // Otherwise the flag is set before the request starts: a request that never ends leaves it set.
    GetHardwareInfoReporter().ReportHardwareInfo();
    EXPECT_EQ(1u, CountPrefixed("KorvaStartWWWConnectionPost("));
    EXPECT_TRUE(GetGlobalBoolPreference("StatsDone", false));
    WWW* request = GetHardwareInfoReporter().GetRequest();
    ASSERT_NE(nullptr, request);
    // Taken off the list before it is destroyed, so the resource container keeps no entry for a
    // dead object.
    listSettings(false);
    DestroySingleObject(settings);
}
}

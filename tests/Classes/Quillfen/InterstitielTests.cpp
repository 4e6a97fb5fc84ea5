// The cross-promotion's list, its choice of entry with the counts in the user defaults, the list download from a
// local server, the address rule, and the social button's opener.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Classes/Quillfen/AdWebLinks.h"
#include "Classes/Quillfen/Interstitiel.h"
#include "Classes/Quillfen/QuillfenNative.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Platform/UIKit/UIApplication.h"
#include "Platform/UIKit/UIScreen.h"
#include "fakes/HttpTestServer.h"

namespace
{
using Strings = std::vector<std::string>;

std::string PromoEntry(const std::string& id, const std::string& repeat, const std::string& link,
                       const std::string& storeID, const std::string& app)
{
    return "Id:" + id + ";\n Repeat:" + repeat + ";\n Link:" + link + ";\n Itunesid:" + storeID +
           ";\n Image:http://promo.example/" + id + ".png;\n Appname:" + app + ";\n";
}

// A missing key or a value that is no NSString reads as "(none)", so a wrong entry shows up as a
// failed comparison and not as a null dereference.
std::string PromoText(const NSDictionary& entry, const char* key)
{
    const NSString* value = entry.objectOfClassForKey<NSString>(key);
    return value != nullptr ? value->string() : "(none)";
}

// The stored state of an entry as "Display/Repeat", or "-" when none is stored.
std::string PromoStored(NSUserDefaults& defaults, const std::string& id)
{
    // Entries are kept one per key, "ad_" followed by the identifier exactly as the list gave it.
    // PromoStore writes under the same key, so both helpers must change together if the prefix
    // does.
    std::shared_ptr<NSDictionary> stored = defaults.dictionaryForKey("ad_" + id);
    return stored != nullptr ? PromoText(*stored, "Display") + "/" + PromoText(*stored, "Repeat") : "-";
}

// Puts an entry into the defaults as if it had been chosen in an earlier run. Both counts are
// stored as text, and Appname is not among the stored fields.
void PromoStore(NSUserDefaults& defaults, const std::string& id, const std::string& display, const std::string& repeat)
{
    auto entry = std::make_shared<NSDictionary>();
    // The first element spells out std::pair and so fixes the element type; the bare braces after
    // it are converted to that type.
    for (auto [key, value] : {std::pair{"Id", id}, {"Repeat", repeat}, {"Link", "https://store.example/" + id},
                              {"Itunesid", std::string("77")}, {"Image", "https://promo.example/" + id + ".png"},
                              {"Display", display}})
        entry->setObject(key, std::make_shared<NSString>(value));
    defaults.setObject(entry, "ad_" + id);
}

// Stands in for the installed-app check where a test is about parsing or saving: with this answer
// no new entry is passed over as already installed.
bool PromoNothingInstalled(const std::string&)
{
    return false;
}

class InterstitielTest : public testing::Test
{
protected:
    // Points the process-wide state (defaults, installed schemes, device idiom, reachability) at
    // known values, so a test depends neither on the one before it nor on the machine's network.
    void SetUp() override
    {
        // The process id and the test name keep tests running at the same time out of each other's
        // folder. A leftover folder with the same name is deleted first, because old counts in it
        // would change the choice.
        m_Folder = std::filesystem::temp_directory_path() /
                   ("korva-promo-" + std::to_string(getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder);
        NSUserDefaults::setStandardStorePath((m_Folder / "defaults.json").string());
        UIApplication::setInstalledURLSchemes({});
        // Called for its side effect: it takes out addresses opened earlier, so the next call
        // returns just those this test opens.
        UIApplication::takeOpenedURLs();
        UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
        SCNetworkReachabilityOverride(true, kSCNetworkReachabilityFlagsReachable);
    }
    void TearDown() override
    {
        // The threads are joined before anything else is undone, since a fetch still running could
        // use the settings and the defaults that the next lines clear.
        Interstitiel::FinishBackgroundThreads();
        SCNetworkReachabilityClearOverride();
        NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
        // The info dictionary belongs to the process and outlives the fixture, so the settings put
        // there by the tests are cleared by hand.
        for (const char* key : {"QuillfenServerAddress", "QuillfenAppName", "QuillfenFacebookPageID",
                                "QuillfenFacebookPageAddress"})
            info->setObject(key, nullptr);
        // The store is moved off the folder before the folder is deleted.
        NSUserDefaults::setStandardStorePath("");
        std::filesystem::remove_all(m_Folder);
    }

    // Asks for the standard defaults on each call and keeps no reference, because the tests reset
    // that object midway.
    NSUserDefaults& Defaults() { return *NSUserDefaults::standardUserDefaults(); }

    std::filesystem::path m_Folder;
};

// Entries are tried in list order. A stored entry is due while its Display is below its Repeat; a
// new one needs a link and an app that is not installed. The chosen entry's Display goes up by one
// and is saved, while entries passed over keep their state.
TEST_F(InterstitielTest, TheFirstDueEntryIsChosenAndCounted)
{
    struct Case
    {
        const char* name;
        std::string list;
        // The state is split at the slash: "2/3" means shown twice out of three times.
        std::vector<std::pair<std::string, std::string>> storedBefore; // id, "display/repeat"
        Strings installed;
        const char* chosen; // null: none
        // Only the identifiers named here are compared, so a row can leave the state of other
        // entries unchecked.
        std::vector<std::pair<std::string, std::string>> storedAfter;
    };
    const std::string a = PromoEntry("A", "2", "https://store.example/a", "11", "appa");
    // The empty store identifier is deliberate: B must still be eligible without one.
    const std::string b = PromoEntry("B", "3", "https://store.example/b", "", "appb");
    // For B with Repeat 3, a stored 2 is below 3, so B is shown and saved as 3/3; next time 3 is
    // not below 3 and B is skipped. With Repeat 0 a new entry is still shown once and saved as
    // 1/0, after which 1 is not below 0. In the last row A is chosen although "appa" is installed,
    // because a stored entry skips that check.
    const std::vector<Case> cases = {
        {"new, linked, not installed", a + b, {}, {}, "A", {{"A", "1/2"}, {"B", "-"}}},
        {"first used up, second new", a + b, {{"A", "2/2"}}, {}, "B", {{"A", "2/2"}, {"B", "1/3"}}},
        {"stored 2 of 3 shown as 3", a + b, {{"B", "2/3"}, {"A", "2/2"}}, {}, "B", {{"B", "3/3"}}},
        {"stored 3 of 3 skipped, nothing left", a + b, {{"A", "2/2"}, {"B", "3/3"}}, {}, nullptr, {{"B", "3/3"}}},
        {"installed app skipped and not stored", a + b, {}, {"appa"}, "B", {{"A", "-"}, {"B", "1/3"}}},
        {"empty link skipped and not stored", PromoEntry("C", "5", "", "9", "appc") + b, {}, {}, "B",
         {{"C", "-"}, {"B", "1/3"}}},
        {"repeat 0 shown once", PromoEntry("Z", "0", "https://z", "", "appz"), {}, {}, "Z", {{"Z", "1/0"}}},
        {"repeat 0 then never", PromoEntry("Z", "0", "https://z", "", "appz"), {{"Z", "1/0"}}, {}, nullptr,
         {{"Z", "1/0"}}},
        {"stored entry shown without the link check", a, {{"A", "0/2"}}, {"appa"}, "A", {{"A", "1/2"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both the object in memory and its file have to go, or the counts of the previous row
        // would carry over into this one.
        NSUserDefaults::resetStandardUserDefaults();
        std::filesystem::remove(m_Folder / "defaults.json");
        for (const auto& [id, state] : c.storedBefore)
        {
            const size_t slash = state.find('/');
            PromoStore(Defaults(), id, state.substr(0, slash), state.substr(slash + 1));
        }
        UIApplication::setInstalledURLSchemes(c.installed);
        // The check answers from the schemes set just above, so "appa" in a row makes a new entry
        // A count as installed.
        std::shared_ptr<NSDictionary> chosen = Interstitiel::ChooseEntry(
            c.list, Defaults(), [](const std::string& url) { return UIApplication::canOpenURL(url); });
        if (c.chosen == nullptr)
            EXPECT_EQ(nullptr, chosen);
        else
        {
            // A null result ends the whole test here, remaining rows included, because the next
            // line dereferences the entry.
            ASSERT_NE(nullptr, chosen);
            EXPECT_EQ(c.chosen, PromoText(*chosen, "Id"));
        }
        for (const auto& [id, state] : c.storedAfter)
            EXPECT_EQ(state, PromoStored(Defaults(), id)) << id;
    }

    // What is stored reaches the file: a new store over it reads the same entry back.
    NSUserDefaults::resetStandardUserDefaults();
    std::filesystem::remove(m_Folder / "defaults.json");
    ASSERT_NE(nullptr, Interstitiel::ChooseEntry(a, Defaults(), &PromoNothingInstalled));
    // A second store object is opened on the same path, so the values below must come from the
    // disk. This holds only if ChooseEntry has saved by the time it returns.
    NSUserDefaults reread((m_Folder / "defaults.json").string());
    std::shared_ptr<NSDictionary> stored = reread.dictionaryForKey("ad_A");
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ("A", PromoText(*stored, "Id"));
    EXPECT_EQ("2", PromoText(*stored, "Repeat"));
    EXPECT_EQ("https://store.example/a", PromoText(*stored, "Link"));
    EXPECT_EQ("11", PromoText(*stored, "Itunesid"));
    EXPECT_EQ("http://promo.example/A.png", PromoText(*stored, "Image"));
    EXPECT_EQ("1", PromoText(*stored, "Display"));
}

// A record counts only when all its markers are found, in their exact case, and every value has
// its closing semicolon. Text between the fields is ignored. A broken record must leave no partial
// entry in the defaults.
TEST_F(InterstitielTest, MalformedListsStoreNothingWrong)
{
    const std::string good = PromoEntry("G", "1", "https://g", "", "appg");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"no marker", "hello; world;"},
        {"identifier without its ;", "Id:X"},
        {"missing marker", "Id:X; Repeat:1; Link:https://x; Image:i; Appname:x;"},
        {"missing final ;", "Id:X; Repeat:1; Link:https://x; Itunesid:; Image:i; Appname:x"},
        {"markers in another case", "id:X; repeat:1; link:https://x; itunesid:; image:i; appname:x;"},
        {"a megabyte without markers", std::string(1 << 20, 'x')},
        {"a megabyte of ;", std::string(1 << 20, ';')},
        {"junk and line breaks between fields",
         "<xml>\r\nId:J;<br/>\n\nRepeat:1;junk;Link:https://j;;;Itunesid:;x Image:i;\nAppname:j;</xml>"},
    };
    for (const auto& [name, list] : cases)
    {
        SCOPED_TRACE(name);
        NSUserDefaults::resetStandardUserDefaults();
        std::filesystem::remove(m_Folder / "defaults.json");
        std::shared_ptr<NSDictionary> chosen = Interstitiel::ChooseEntry(list, Defaults(), &PromoNothingInstalled);
        // The expected result hangs on the row's name: a name starting with "junk" expects entry
        // J, all others expect no choice. Renaming a row can therefore change what it tests.
        const std::string expected = std::string(name).rfind("junk", 0) == 0 ? "J" : "";
        EXPECT_EQ(expected, chosen != nullptr ? PromoText(*chosen, "Id") : "");
        // Counts the whole store and not one key, so an entry saved under an unexpected identifier
        // would also be noticed.
        EXPECT_EQ(expected.empty() ? size_t(0) : size_t(1), Defaults().dictionaryRepresentation()->count());
    }
    // A byte that is no ASCII neither crashes the choice nor the save (the file takes text only).
    NSUserDefaults::resetStandardUserDefaults();
    std::filesystem::remove(m_Folder / "defaults.json");
    // The single byte B6 is not valid UTF-8 by itself, yet the entry is still chosen and the
    // defaults file still gets written.
    EXPECT_NE(nullptr, Interstitiel::ChooseEntry("Id:\xB6;Repeat:1;Link:https://x;Itunesid:;Image:i;Appname:x;",
                                                 Defaults(), &PromoNothingInstalled));
    EXPECT_TRUE(std::filesystem::exists(m_Folder / "defaults.json"));

    // Values are not trimmed.
    NSUserDefaults::resetStandardUserDefaults();
    std::filesystem::remove(m_Folder / "defaults.json");
    std::shared_ptr<NSDictionary> spaced =
        Interstitiel::ChooseEntry("Id: S ;Repeat: 2;Link: https://s;Itunesid:;Image:i;Appname:s;", Defaults(),
                                  &PromoNothingInstalled);
    ASSERT_NE(nullptr, spaced);
    EXPECT_EQ(" S ", PromoText(*spaced, "Id"));
    EXPECT_EQ(" https://s", PromoText(*spaced, "Link"));
    // The spaces are part of the key as well, "ad_ S ", and the stored Repeat stays " 2", which
    // gives "1/ 2".
    EXPECT_EQ("1/ 2", PromoStored(Defaults(), " S "));
}

TEST_F(InterstitielTest, ListAddressesAndTheTransportRule)
{
    // The trailing slash must not be doubled when the path is joined on, and the space in the
    // application name has to be escaped as %20.
    const Interstitiel::Settings settings{"https://promo.example/", "Ball Run"};
    EXPECT_EQ("https://promo.example/iphone/pushnotification/interstitiel/interstitiel.xml?app=Ball%20Run",
              Interstitiel::ListAddress(settings, false));
    EXPECT_EQ("https://promo.example/iphone/pushnotification/interstitiel/interstitiel_ipad.xml?app=Ball%20Run",
              Interstitiel::ListAddress(settings, true));
    // Without a server the result is an empty address and not a bare path.
    EXPECT_EQ("", Interstitiel::ListAddress({"", "x"}, false));

    const std::vector<std::pair<const char*, bool>> addresses = {
        {"https://promo.example/list", true},  {"HTTPS://promo.example", true},
        {"http://promo.example/list", false},  {"http://127.0.0.1:8080/list", true},
        {"http://127.9.9.9/x", true},          {"http://localhost/x", true},
        {"http://[::1]:80/x", true},           {"http://127.0.0.1.evil.example/x", false},
        {"http://user@127.0.0.1/x", true},     {"http://10.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},          {"file:///etc/passwd", false},
        {"promo.example/list", false},         {"http://128.0.0.1/", false},
    };
    for (const auto& [address, allowed] : addresses)
        EXPECT_EQ(allowed, Interstitiel::IsAllowedAddress(address)) << address;
}

TEST_F(InterstitielTest, TheBackgroundChoiceFetchesTheListForTheDevice)
{
    httptest::Server server;
    ASSERT_TRUE(server.Start());
    const std::string list = PromoEntry("A", "1", "https://store.example/a", "11", "appa") +
                             PromoEntry("B", "2", "https://store.example/b", "", "appb");
    server.Route("/iphone/pushnotification/interstitiel/interstitiel.xml", httptest::Response::Text(200, list));
    server.Route("/iphone/pushnotification/interstitiel/interstitiel_ipad.xml",
                 httptest::Response::Text(200, PromoEntry("P", "1", "https://p", "", "appp")));
    NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
    // The interstitial takes its server and application name from these settings, so they are in
    // place before the first one is made.
    info->setObject("QuillfenServerAddress", std::make_shared<NSString>(server.Url("")));
    info->setObject("QuillfenAppName", std::make_shared<NSString>("ballgame"));

    auto interstitial = std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667));
    // chooseAd does the download and the choice on the calling thread, so openAd and adDico can be
    // checked straight after it.
    ASSERT_TRUE(interstitial->chooseAd());
    EXPECT_TRUE(interstitial->openAd());
    EXPECT_EQ("A", PromoText(*interstitial->adDico(), "Id"));
    ASSERT_EQ(1u, server.RequestCount());
    EXPECT_EQ("/iphone/pushnotification/interstitiel/interstitiel.xml?app=ballgame", server.Requests()[0].target);
    // Restarts: the first up to its count, then the second up to its count, then nothing.
    Strings shown;
    // A has Repeat 1 and was used up by the call above, so the four runs give B, B and then
    // nothing twice. Each run makes a new object; the counts carry over through the defaults
    // alone.
    for (int run = 0; run < 4; ++run)
    {
        auto again = std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667));
        shown.push_back(again->chooseAd() ? PromoText(*again->adDico(), "Id") : "-");
    }
    EXPECT_EQ((Strings{"B", "B", "-", "-"}), shown);

    // The tablet list on a tablet.
    UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    auto tablet = std::make_shared<Interstitiel>(CGRectMake(0, 0, 768, 1024));
    ASSERT_TRUE(tablet->chooseAd());
    EXPECT_EQ("P", PromoText(*tablet->adDico(), "Id"));
    UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);

    // Through the background thread, which keeps the interstitial until it is done.
    NSUserDefaults::resetStandardUserDefaults();
    // A and B are both used up by now, so without clearing the counts the background fetch would
    // find nothing to show.
    std::filesystem::remove(m_Folder / "defaults.json");
    auto background = std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667));
    background->StartFetching();
    // Joining (as the shell does before the engine's clean-up) returns once the thread's work is done.
    Interstitiel::FinishBackgroundThreads();
    // The views are not built on the fetching thread: their construction waits in the main queue
    // until the run loop is turned.
    EXPECT_TRUE(NSRunLoop::mainRunLoop()->hasQueuedBlocks());
    EXPECT_TRUE(background->openAd());
    // The thread handed the views to the main queue with its reference; once they are built only the test's is left.
    NSRunLoop::mainRunLoop()->runOneTurn();
    EXPECT_NE(nullptr, background->generalView());
    // Polls for at most 500 times 10 ms, about 5 seconds, and stops as soon as the test holds the
    // last reference.
    for (int wait = 0; wait < 500 && background.use_count() != 1; ++wait)
        usleep(10000);
    EXPECT_EQ(1, background.use_count());
}

// Every row must end the same way: no choice, no entry, nothing stored. The request count tells
// whether the fetch was given up before or after asking the server.
TEST_F(InterstitielTest, NothingIsShownOrStoredWhenTheListCannotBeHad)
{
    httptest::Server server;
    ASSERT_TRUE(server.Start());
    // The body is a valid list on purpose: if the status 500 were ignored, entry A would be chosen
    // and the row would fail.
    server.Route("/iphone/pushnotification/interstitiel/interstitiel.xml",
                 httptest::Response::Text(500, PromoEntry("A", "1", "https://a", "", "appa")));
    // The byte E9 makes the downloaded text non-ASCII, and the list is refused as a whole.
    // ChooseEntry itself accepts such a byte, so the refusal has to come before the choice.
    server.Route("/latin/iphone/pushnotification/interstitiel/interstitiel.xml",
                 httptest::Response::Text(200, PromoEntry("\xE9", "1", "https://a", "", "appa")));
    NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
    struct Case
    {
        const char* name;
        std::string server;
        bool reachable;
        // Requests this row alone adds at the local server.
        size_t requests;
    };
    const Case cases[] = {
        {"unreachable", server.Url(""), false, 0},
        {"HTTP error", server.Url(""), true, 1},
        {"no list on the server", server.Url("/nothing"), true, 1},
        {"a list that is no ASCII text", server.Url("/latin"), true, 1},
        {"plain http to another host", "http://promo.example", true, 0},
        {"no server set", "", true, 0},
    };
    size_t before = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        info->setObject("QuillfenServerAddress", std::make_shared<NSString>(c.server));
        // Flags of 0 mean not reachable; the first argument stays the same for all rows.
        SCNetworkReachabilityOverride(true, c.reachable ? kSCNetworkReachabilityFlagsReachable : 0);
        auto interstitial = std::make_shared<Interstitiel>(CGRectMake(0, 0, 375, 667));
        EXPECT_FALSE(interstitial->chooseAd());
        EXPECT_FALSE(interstitial->openAd());
        EXPECT_EQ(nullptr, interstitial->adDico());
        EXPECT_EQ(0u, Defaults().dictionaryRepresentation()->count());
        // The server's counter runs on over all rows, so the count from the end of the previous
        // row is subtracted.
        EXPECT_EQ(c.requests, server.RequestCount() - before);
        before = server.RequestCount();
    }
}

TEST_F(InterstitielTest, PictureScaleAndLayout)
{
    struct ScaleCase
    {
        bool tablet;
        CGFloat screenWidth;
        int pixels;
        CGFloat scale;
    };
    // Scale 3 needs a phone, a wide enough screen and a wide enough picture together; failing one
    // of them gives 2. At scale 2 the 1050 pixel picture would take 525 points, more than the 375
    // of the screen. A width of 0 pixels also gives 2, so the result can still be used as a
    // divisor.
    const ScaleCase scales[] = {{false, 375, 1050, 3}, {false, 320, 1050, 2}, {false, 320, 200, 2},
                                {true, 768, 1050, 2},  {false, 414, 778, 2},  {false, 375, 0, 2}};
    for (const ScaleCase& c : scales)
        EXPECT_DOUBLE_EQ(c.scale, Interstitiel::PictureScale(c.tablet, c.screenWidth, c.pixels))
            << c.screenWidth << " " << c.pixels;
    // 1050 px at scale 3: 350 points wide.
    EXPECT_DOUBLE_EQ(350, 1050 / Interstitiel::PictureScale(false, 375, 1050));

    const CGSize mark = CGSizeMake(30, 20);
    const CGSize close = CGSizeMake(25, 25);
    struct LayoutCase
    {
        const char* name;
        CGSize container, picture;
        bool clamp;
        CGRect expectedPicture, expectedMark, expectedClose;
    };
    // First row: the picture starts at (375 - 350) / 2 = 12.5 and ends at 362.5, so the mark's x
    // is 362.5 - 5 - 30 = 327.5, expected as 327 because the corner items fall on whole points.
    // Second row: the picture ends at 500 in a view 480 high, so the mark's y is clamped from 475
    // to 480 - 5 - 20 = 455. The third row is the same without the clamp and keeps 475.
    const LayoutCase layouts[] = {
        {"centred, corners 5 points in", {375, 667}, {350, 500}, true, {12.5, 83.5, 350, 500}, {327, 558, 30, 20},
         {17, 553, 25, 25}},
        {"a picture taller than the view: clamped to 5 above the bottom", {320, 480}, {300, 520}, true,
         {10, -20, 300, 520}, {275, 455, 30, 20}, {15, 450, 25, 25}},
        {"a re-layout keeps the corner below the bottom", {320, 480}, {300, 520}, false, {10, -20, 300, 520},
         {275, 475, 30, 20}, {15, 470, 25, 25}},
    };
    for (const LayoutCase& c : layouts)
    {
        SCOPED_TRACE(c.name);
        const Interstitiel::Layout layout = Interstitiel::ComputeLayout(c.container, c.picture, mark, close, c.clamp);
        for (const auto& [got, want] : {std::pair{layout.picture, c.expectedPicture}, {layout.mark, c.expectedMark},
                                        {layout.close, c.expectedClose}})
        {
            EXPECT_DOUBLE_EQ(want.origin.x, got.origin.x);
            EXPECT_DOUBLE_EQ(want.origin.y, got.origin.y);
            EXPECT_DOUBLE_EQ(want.size.width, got.size.width);
            EXPECT_DOUBLE_EQ(want.size.height, got.size.height);
        }
    }
}

TEST_F(InterstitielTest, OpenersStoreLinksAndTheSocialButton)
{
    // Installed schemes come from the setting; web pages always open.
    EXPECT_TRUE(UIApplication::canOpenURL("https://x"));
    EXPECT_FALSE(UIApplication::canOpenURL("fb://"));
    EXPECT_FALSE(UIApplication::canOpenURL("no scheme"));
    UIApplication::setInstalledURLSchemes({"fb"});
    EXPECT_TRUE(UIApplication::canOpenURL("FB://profile"));

    NSDictionary* info = NSBundle::mainBundle()->infoDictionary();
    info->setObject("QuillfenFacebookPageID", std::make_shared<NSString>("1234"));
    info->setObject("QuillfenFacebookPageAddress", std::make_shared<NSString>("https://social.example/quillfen"));
    // With the fb scheme installed the button opens the profile in the app by its page identifier.
    // Without it the web address is used, and with that setting gone too nothing is opened.
    FacebookLikeBtn();
    EXPECT_EQ(Strings{"fb://profile/1234"}, UIApplication::takeOpenedURLs());
    UIApplication::setInstalledURLSchemes({});
    FacebookLikeBtn();
    EXPECT_EQ(Strings{"https://social.example/quillfen"}, UIApplication::takeOpenedURLs());
    info->setObject("QuillfenFacebookPageAddress", nullptr);
    FacebookLikeBtn();
    EXPECT_TRUE(UIApplication::takeOpenedURLs().empty());

    // The store item of a store link: the text before the first "&", after "=", unescaped, as an integer.
    const std::vector<std::pair<std::string, int>> identifiers = {
        {"123", 123}, {"%31%32%33", 123}, {" 42abc", 42}, {"", 0}, {"x9", 0}, {"-7", -7}, {"99999999999", 2147483647}};
    // Unescaping comes first: "%31%32%33" becomes "123" and then 123. The number may follow
    // leading spaces and ends at the first other character, so " 42abc" gives 42. Text without a
    // leading number gives 0, and a value too large for int stops at 2147483647.
    for (const auto& [text, value] : identifiers)
    {
        std::string unescaped;
        ASSERT_TRUE(NSStringByReplacingPercentEscapesASCII(text, unescaped)) << text;
        EXPECT_EQ(value, NSStringIntValue(unescaped)) << text;
    }
    // Links met in the web view.
    const std::string host = "itunes.store.example";
    struct LinkCase
    {
        std::string url;
        Quillfen::WebLinkDecision::Action action;
        int item;
    };
    // On the store's host, the part before the first "&" must contain "=" to open the store sheet.
    // In the first row that part ends in "id=123", which gives item 123; "id=abc" still opens the
    // sheet, with item 0. In "ball&id=123" the "=" comes too late, so the link goes to the system.
    // Another host is loaded in the view whatever its query says.
    const std::vector<LinkCase> links = {
        {"https://itunes.store.example/app/ball?id=123&mt=8", Quillfen::WebLinkDecision::kStoreSheet, 123},
        {"https://itunes.store.example/app/ball?id=%31%32%33&mt=8", Quillfen::WebLinkDecision::kStoreSheet, 123},
        {"https://itunes.store.example/app/ball?id=abc&mt=8", Quillfen::WebLinkDecision::kStoreSheet, 0},
        {"https://itunes.store.example/app/ball&id=123", Quillfen::WebLinkDecision::kSystem, 0},
        {"https://itunes.store.example/app/ball", Quillfen::WebLinkDecision::kSystem, 0},
        {"https://www.example/page?id=123&mt=8", Quillfen::WebLinkDecision::kLoad, 0},
    };
    for (const LinkCase& link : links)
    {
        const Quillfen::WebLinkDecision decision = Quillfen::DecideWebViewLink(link.url, host);
        EXPECT_EQ(link.action, decision.action) << link.url;
        EXPECT_EQ(link.item, decision.storeItem) << link.url;
    }
    // The first link would open the store sheet, but with no store host given it is loaded like an
    // ordinary page.
    EXPECT_EQ(Quillfen::WebLinkDecision::kLoad, Quillfen::DecideWebViewLink(links[0].url, "").action);

    // Starts out filled so that the test can see the output being emptied on failure.
    std::string rejected = "kept";
    // Two reasons to refuse in one text: E9 is outside ASCII, and the last "%" has no digits after
    // it. The "%zz" below covers digits that are not hexadecimal.
    EXPECT_FALSE(NSStringByReplacingPercentEscapesASCII("%E9t%", rejected));
    EXPECT_EQ("", rejected);
    EXPECT_FALSE(NSStringByReplacingPercentEscapesASCII("%zz", rejected));
}
}

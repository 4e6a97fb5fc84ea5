// The controller's menus over the play scene built in code: the button movements, the shop and info screens with
// the camera flights, the sound switch, the store and social links, the game-service screens, the score share and
// the gem count's place; and the layout helpers of the menus.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Classes/Quillfen/QuillfenNative.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/UIKit/UIApplication.h"
#include "Game/Kits/Easing.h"
#include "Game/Menus/MenuLayout.h"
#include "Game/Play/Effects.h"
#include "Game/Play/SoundController.h"
#include "KorvaEngine/Audio.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Screen.h"
#include "KorvaEngine/Sprite.h"
#include "LogCapture.h"
#include "MenuTestSupport.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "Platform/Services/Services.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/TextRendering/TextMesh.h"

namespace KE = KorvaEngine;
using KE::Ref;
using Strings = std::vector<std::string>;

namespace
{
const KE::Vector3 kHome(-6.0f, 6.0f, -4.0f);
const KE::Vector3 kShop(-14.0f, 0.0f, 4.0f);
const KE::Vector3 kInfo(10.0f, -4.0f, -10.0f);

void ExpectNear(const KE::Vector3& expected, const KE::Vector3& actual, const std::string& what)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-4f) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-4f) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-4f) << what;
}

Strings URLs()
{
    Strings urls;
    for (const KorvaStr& url : GetRequestedURLs())
        urls.emplace_back(url.c_str());
    ClearRequestedURLs();
    return urls;
}

std::set<Object*> Textures()
{
    std::vector<Object*> textures;
    Object::FindObjectsOfType(ClassID(Texture2D), &textures, false);
    return std::set<Object*>(textures.begin(), textures.end());
}

class ControllerMenuTest : public MenuTest
{
protected:
    void SetUp() override
    {
        MenuTest::SetUp();
        RecordRequestedURLs(true);
        UIApplication::setInstalledURLSchemes({});
        UIApplication::takeOpenedURLs();
        NSBundle::mainBundle()->infoDictionary()->setObject(
            "QuillfenFacebookPageAddress", std::make_shared<NSString>("https://social.example/quillfen"));
        KE::AudioListener::set_volume(1.0f);
    }
    void TearDown() override
    {
        RecordRequestedURLs(false);
        MenuTest::TearDown();
    }

    Ref<KE::GameObject> CameraObject() { return m_Camera->gameObject(); }

    // The move on the object: target, time, curve and whether the target is local.
    void ExpectMove(const Ref<KE::GameObject>& go, const KE::Vector3& to, float time, Game::EaseType ease,
                    bool local, const std::string& what)
    {
        Game::iTween* tween = Tween(go);
        ASSERT_NE(nullptr, tween) << what;
        ExpectNear(to, tween->toPosition, what);
        EXPECT_FLOAT_EQ(time, tween->time) << what;
        EXPECT_EQ(static_cast<int32_t>(ease), tween->ease) << what;
        EXPECT_EQ(local, tween->isLocal) << what;
    }
};

// Menu in at start-up and out at the start of a run; the game-over buttons in and out; each button starts 0.2 s
// after the one before it and the coroutine waits after the last one too.
TEST_F(ControllerMenuTest, ButtonMovementsStaggerTheButtonsWithTheirPlacesTimesAndCurves)
{
    BuildScene();
    MakeShopPrefab(4);
    Ref<KE::GameObject> touch(C().touchToStartGO);
    touch->SetActive(false);
    Step(); // Start: menu in
    EXPECT_TRUE(touch->activeSelf());
    const Ref<KE::GameObject> title(C().titleGO);
    ExpectMove(title, KE::Vector3(0, 4.42f, 1), 1.0f, Game::EaseType::easeInOutCubic, true, "title in");
    ExpectMove(Element(C().menuButtons, 0), KE::Vector3(0, -1.79f, 0), 1.0f, Game::EaseType::easeInOutCubic, true,
               "button 0 in");
    EXPECT_EQ(nullptr, Tween(Element(C().menuButtons, 1)));
    Run(0.2f);
    ExpectMove(Element(C().menuButtons, 1), KE::Vector3(0, -1.79f, 0), 1.0f, Game::EaseType::easeInOutCubic, true,
               "button 1 in");
    EXPECT_EQ(nullptr, Tween(Element(C().menuButtons, 2)));
    Run(1.5f);
    ExpectNear(KE::Vector3(0, 4.42f, 1), title->transform()->localPosition(), "title after menu in");
    for (int i = 0; i < 3; ++i)
        ExpectNear(KE::Vector3(0, -1.79f, 0), Element(C().menuButtons, i)->transform()->localPosition(),
                   "button " + std::to_string(i) + " after menu in");

    C().StartMoving();
    EXPECT_FALSE(touch->activeSelf());
    Step();
    ExpectMove(title, KE::Vector3(0, 20, 1), 0.7f, Game::EaseType::easeInOutCubic, true, "title out");
    ExpectMove(Element(C().menuButtons, 0), KE::Vector3(0, -20, 0), 0.7f, Game::EaseType::easeInOutCubic, true,
               "button 0 out");
    Run(1.5f);
    for (int i = 0; i < 3; ++i)
        ExpectNear(KE::Vector3(0, -20, 0), Element(C().menuButtons, i)->transform()->localPosition(),
                   "button " + std::to_string(i) + " after menu out");

    // Back in, the blink loop starts again (it begins from grey).
    Ref<KE::TextMesh> touchText = touch->GetComponent<KE::TextMesh>();
    touchText->set_color(KE::Color(1, 0, 0, 1));
    C().StartCoroutine("MoveButtonsIn");
    EXPECT_TRUE(touch->activeSelf());
    Step();
    EXPECT_EQ(50, reinterpret_cast<TextRenderingPrivate::TextMesh*>(touchText->m_CachedPtr)->GetColor().r);
    Run(1.5f);

    struct Case
    {
        const char* coroutine;
        KE::Vector3 place;
        Game::EaseType ease;
    };
    const Case cases[] = {{"MoveGameOverButtonsIn", KE::Vector3(0, 2.85f, 1), Game::EaseType::easeInOutCubic},
                          {"MoveGameOverButtonsOut", KE::Vector3(20, 2.85f, 1), Game::EaseType::easeOutCubic}};
    for (const Case& c : cases)
    {
        C().StartCoroutine(c.coroutine);
        ExpectMove(Element(C().gameOverButtons, 0), c.place, 1.0f, c.ease, true, c.coroutine);
        EXPECT_EQ(nullptr, Tween(Element(C().gameOverButtons, 1))) << c.coroutine;
        Run(0.2f);
        ExpectMove(Element(C().gameOverButtons, 1), c.place, 1.0f, c.ease, true, c.coroutine);
        Run(1.2f);
        for (int i = 0; i < 2; ++i)
            ExpectNear(c.place, Element(C().gameOverButtons, i)->transform()->localPosition(), c.coroutine);
    }
}

// A start while the menu is still coming in: the later moves win and every button ends outside.
TEST_F(ControllerMenuTest, StartDuringMenuInLeavesTheButtonsOut)
{
    StartScene();
    Run(0.1f);
    C().StartMoving();
    Run(2.0f);
    for (int i = 0; i < 3; ++i)
        ExpectNear(KE::Vector3(0, -20, 0), Element(C().menuButtons, i)->transform()->localPosition(),
                   "button " + std::to_string(i));
    ExpectNear(KE::Vector3(0, 20, 1), Ref<KE::GameObject>(C().titleGO)->transform()->localPosition(), "title");
}

// The menu-only operations do nothing during a run; the shop also not while it is showing.
TEST_F(ControllerMenuTest, MenuOnlyOperationsDoNothingWhileRunningOrWhileTheShopShows)
{
    StartScene();
    Services::Outcomes signedIn;
    signedIn.signedIn = true;
    Services::SetOutcomes(signedIn);
    C().rateURL = brannoc::NewString("store://rate");
    struct Case
    {
        const char* operation;
        bool moving;
        bool shopShowing;
    };
    const Case cases[] = {
        {"OpenShop", true, false},     {"OpenShop", false, true},      {"Info", true, false},
        {"RateBtn", true, false},      {"Leaderboards", true, false},  {"Achievements", true, false},
    };
    for (const Case& c : cases)
    {
        const std::string what = std::string(c.operation) + (c.moving ? " moving" : " shop showing");
        C().moving = c.moving;
        C().shopShowing = c.shopShowing;
        Run(1.2f);
        TakeSounds();
        TakeJournal();
        const KE::Vector3 camera = CameraObject()->transform()->position();
        C().SendMessage(c.operation);
        Run(1.2f);
        EXPECT_TRUE(TakeSounds().empty()) << what;
        EXPECT_TRUE(TakeJournal().empty()) << what;
        EXPECT_TRUE(URLs().empty()) << what;
        EXPECT_TRUE(Roots("ShopScreen(Clone)").empty()) << what;
        EXPECT_EQ(c.shopShowing, C().shopShowing) << what;
        ExpectNear(camera, CameraObject()->transform()->position(), what + " camera");
        EXPECT_EQ("", Text(C().infoText)) << what;
    }
}

// Shop: out of the menu, camera to the shop, screen made, badge gone for good; back: gems reloaded, menu in,
// camera home, screen gone after 1 s, during which a new opening does nothing.
TEST_F(ControllerMenuTest, ShopOpensAndClosesWithTheFlightsTheBadgeAndTheOneSecondLock)
{
    StartScene();
    Run(1.5f);
    Ref<KE::GameObject> label(C().newLabel);
    C().OpenShop();
    EXPECT_TRUE(C().shopShowing);
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_FALSE(Ref<KE::GameObject>(C().startCollider)->activeSelf());
    EXPECT_FALSE(Ref<KE::GameObject>(C().touchToStartGO)->activeSelf());
    EXPECT_EQ(1, SavedInt("ShowedNewLabel"));
    ASSERT_TRUE(ActivateShop());
    ExpectMove(CameraObject(), kShop, 1.0f, Game::EaseType::easeOutExpo, false, "to the shop");
    Step();
    EXPECT_FALSE(label) << "the new-item badge stays";
    Run(1.0f);
    ExpectNear(kShop, CameraObject()->transform()->position(), "camera at the shop");

    SaveInt("Gems", 12);
    C().BackFromShop();
    EXPECT_EQ(12, C().gemsTotal);
    EXPECT_EQ("12", Text(C().gemsCountText));
    EXPECT_NEAR(-0.21f, Ref<KE::TextMesh>(C().gemsCountText)->transform()->localPosition().x, 1e-6f);
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_TRUE(Ref<KE::GameObject>(C().startCollider)->activeSelf());
    Run(0.5f);
    C().OpenShop();
    EXPECT_TRUE(TakeSounds().empty());
    Run(0.4f);
    EXPECT_TRUE(C().shopShowing);
    EXPECT_EQ(1u, Roots("ShopScreen(Clone)").size());
    Run(0.2f);
    EXPECT_FALSE(C().shopShowing);
    EXPECT_TRUE(Roots("ShopScreen(Clone)").empty());
    ExpectNear(kHome, CameraObject()->transform()->position(), "camera home");
    EXPECT_TRUE(Ref<KE::GameObject>(C().touchToStartGO)->activeSelf());

    // Later openings keep the saved badge state.
    C().OpenShop();
    EXPECT_TRUE(C().shopShowing);
    EXPECT_EQ(1, SavedInt("ShowedNewLabel"));
}

// Info: the four texts with their separators, the flight out and back.
TEST_F(ControllerMenuTest, InfoShowsTheTextsAndFliesOutAndBack)
{
    StartScene();
    C().Info();
    EXPECT_EQ("Tap to turn\n Collect gems\n\nMade by us\nThanks", Text(C().infoText));
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_FALSE(Ref<KE::GameObject>(C().startCollider)->activeSelf());
    Run(1.1f);
    ExpectNear(kInfo, CameraObject()->transform()->position(), "camera at info");
    C().BackFromInfo();
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_TRUE(Ref<KE::GameObject>(C().startCollider)->activeSelf());
    EXPECT_TRUE(Ref<KE::GameObject>(C().touchToStartGO)->activeSelf());
    Run(1.1f);
    ExpectNear(kHome, CameraObject()->transform()->position(), "camera home");
}

// The switch: listener volume, the on sign and the saved mute, then the click at the new volume.
TEST_F(ControllerMenuTest, SoundSwitchTogglesTheListenerTheSignAndTheSavedMute)
{
    StartScene();
    Ref<KE::GameObject> sign(C().volumeGO);
    C().SoundOnOff();
    EXPECT_FLOAT_EQ(0.0f, KE::AudioListener::volume());
    EXPECT_FALSE(C().volumeOn);
    EXPECT_FALSE(sign->activeSelf());
    EXPECT_EQ(1, SavedInt("SoundMuted"));
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    C().SoundOnOff();
    EXPECT_FLOAT_EQ(1.0f, KE::AudioListener::volume());
    EXPECT_TRUE(C().volumeOn);
    EXPECT_TRUE(sign->activeSelf());
    EXPECT_EQ(0, SavedInt("SoundMuted", 7));
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
}

// Muted at the last session: start-up mutes before anything plays and keeps the saved value.
TEST_F(ControllerMenuTest, SavedMuteAppliesAtStartUp)
{
    SaveInt("SoundMuted", 1);
    StartScene();
    EXPECT_FLOAT_EQ(0.0f, KE::AudioListener::volume());
    EXPECT_FALSE(C().volumeOn);
    EXPECT_FALSE(Ref<KE::GameObject>(C().volumeGO)->activeSelf());
    EXPECT_EQ(1, SavedInt("SoundMuted"));
}

// Store links: the addresses of the settings, with the click where the buttons make one.
TEST_F(ControllerMenuTest, StoreLinksOpenTheirAddresses)
{
    StartScene();
    C().rateURL = brannoc::NewString("store://plivet");
    C().moreAppsURL = brannoc::NewString("store://maker");
    C().promoGame1URL = brannoc::NewString("store://game1");
    C().promoGame2URL = brannoc::NewString("store://game2");
    struct Case
    {
        const char* operation;
        const char* url;
        bool click;
    };
    const Case cases[] = {{"RateBtn", "store://plivet", true},
                          {"OpenMoreApps", "store://maker", false},
                          {"PromoGameBtn1", "store://game1", true},
                          {"PromoGameBtn2", "store://game2", true}};
    for (const Case& c : cases)
    {
        C().SendMessage(c.operation);
        EXPECT_EQ(Strings{c.url}, URLs()) << c.operation;
        EXPECT_EQ(c.click ? Strings{"menuClick"} : Strings{}, TakeSounds()) << c.operation;
    }
}

// Like button: gone, saved, the native call once; not shown again at the next start or on the game-over screen.
TEST_F(ControllerMenuTest, LikeButtonIsUsedOnce)
{
    StartScene();
    Ref<KE::GameObject> button(C().facebookBtn);
    C().FacebookLike();
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    EXPECT_EQ(1, SavedInt("FacebookLike"));
    // Without the social app: its web page, through the system opener.
    EXPECT_EQ(Strings{"https://social.example/quillfen"}, UIApplication::takeOpenedURLs());
    Step();
    EXPECT_FALSE(button);

    // The controller's next start destroys the new button at once.
    Ref<KE::GameObject> next = NewObject("Like2");
    C().facebookBtn = next.Get();
    C().Start();
    Step();
    EXPECT_FALSE(next);
    EXPECT_TRUE(UIApplication::takeOpenedURLs().empty());
}

// Game-service screens when signed in; otherwise only the sign-in starts, without an error.
TEST_F(ControllerMenuTest, GameServiceScreensOrSignIn)
{
    struct Case
    {
        bool signedIn;
        const char* operation;
        Strings journal;
    };
    const Case cases[] = {
        {true, "Leaderboards", {"GameService.ShowLeaderboards"}},
        {true, "Achievements", {"GameService.ShowAchievements"}},
        {false, "Leaderboards", {"GameService.SignIn"}},
        {false, "Achievements", {"GameService.SignIn"}},
    };
    StartScene();
    Run(0.5f); // the ad client starts after 0.2 s
    for (const Case& c : cases)
    {
        Services::Outcomes outcomes;
        outcomes.signedIn = c.signedIn;
        Services::SetOutcomes(outcomes);
        Services::GameServiceSignIn();
        Steps(2);
        TakeJournal();
        LogCapture log;
        C().SendMessage(c.operation);
        Step();
        EXPECT_EQ(c.journal, TakeJournal()) << c.operation << " signed in " << c.signedIn;
        EXPECT_EQ(Strings{"menuClick"}, TakeSounds()) << c.operation;
        EXPECT_FALSE(log.HasError("")) << c.operation;
    }
}

// Share after a run: the shown score in the text, a screen-sized RGB24 picture without mipmaps, the caption; the
// picture goes afterwards.
TEST_F(ControllerMenuTest, ShareSendsTheTextThePictureAndTheCaption)
{
    StartScene();
    C().storeLink = brannoc::NewString("https://store.example/plivet");
    C().scoreCryptor = 40;
    C().score = 40 + 57;
    const std::set<Object*> before = Textures();
    C().ShareScore();
    EXPECT_TRUE(TakeSounds().empty());
    EXPECT_TRUE(TakeJournal().empty());
    std::set<int> seen;
    Strings journal;
    for (int frame = 0; frame < 4 && journal.empty(); ++frame)
    {
        Step();
        journal = TakeJournal();
        for (Object* texture : Textures())
            if (before.count(texture) == 0)
            {
                seen.insert(texture->GetInstanceID());
                auto* picture = static_cast<Texture2D*>(texture);
                EXPECT_EQ(TextureFormat::kTexFormatRGB24, picture->GetTextureFormat());
                EXPECT_FALSE(picture->HasMipMap());
            }
    }
    EXPECT_EQ(Strings{"menuClick"}, TakeSounds());
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ(0u, journal[0].find("Share \"I scored 57 points in https://store.example/plivet\" texture 768x1024 "))
        << journal[0];
    EXPECT_EQ(journal[0].size() - 9, journal[0].find(" \"Plivet\"")) << journal[0];
    Steps(2);
    EXPECT_EQ(before, Textures()) << "the picture was kept";
}

// The gem count's place by the number of digits.
TEST_F(ControllerMenuTest, GemCountPlaceByDigits)
{
    StartScene();
    Ref<KE::Transform> place = Ref<KE::TextMesh>(C().gemsCountText)->transform();
    place->set_localPosition(KE::Vector3(5.0f, 0.3f, -0.2f));
    const struct
    {
        int32_t gems;
        float x;
    } cases[] = {{0, -0.11f}, {9, -0.11f}, {10, -0.21f}, {100, -0.21f}, {12345, -0.21f}};
    for (const auto& c : cases)
    {
        C().gemsTotal = c.gems;
        C().SetGemsPos();
        ExpectNear(KE::Vector3(c.x, 0.3f, -0.2f), place->localPosition(), std::to_string(c.gems) + " gems");
    }
}

class MenuLayoutTest : public MenuTest
{
};

// Each corner by the flags, one unit in front of the camera, set twice 0.5 s apart, then never again.
TEST_F(MenuLayoutTest, AnchorFollowsTheChosenCornerTwice)
{
    BuildScene(640, 960);
    struct Case
    {
        bool left, top;
        float x, y;
    };
    const Case cases[] = {{true, true, 0, 960}, {true, false, 0, 0}, {false, true, 640, 960}, {false, false, 640, 0}};
    Ref<KE::Transform> camera = m_Camera->transform();
    for (const Case& c : cases)
    {
        const std::string what = std::string("left ") + (c.left ? "yes" : "no") + " top " + (c.top ? "yes" : "no");
        camera->set_position(KE::Vector3(0, 0, -10));
        Ref<KE::GameObject> go = NewObject("Anchored");
        go->SetActive(false);
        Ref<Game::AnchorToPosition> anchor = go->AddComponent<Game::AnchorToPosition>();
        anchor->anchorLeft = c.left;
        anchor->anchorTop = c.top;
        go->SetActive(true);
        Step();
        ExpectNear(m_Camera->ScreenToWorldPoint(KE::Vector3(c.x, c.y, 1)), go->transform()->position(), what);
        camera->set_position(KE::Vector3(2, 3, -10));
        Run(0.45f);
        EXPECT_NE(m_Camera->ScreenToWorldPoint(KE::Vector3(c.x, c.y, 1)).x, go->transform()->position().x) << what;
        Run(0.1f);
        ExpectNear(m_Camera->ScreenToWorldPoint(KE::Vector3(c.x, c.y, 1)), go->transform()->position(), what);
        camera->set_position(KE::Vector3(-4, 1, -10));
        Run(1.5f);
        EXPECT_NE(m_Camera->ScreenToWorldPoint(KE::Vector3(c.x, c.y, 1)).x, go->transform()->position().x) << what;
        KE::Object::DestroyImmediate(go.Get());
    }
}

// The column's local x from the screen's left edge after 0.5 s; y and z stay.
TEST_F(MenuLayoutTest, ItemAlignPlacesTheColumnByTheLeftEdge)
{
    BuildScene(640, 960);
    m_Camera->set_orthographic(true);
    m_Camera->transform()->set_position(KE::Vector3(1, 2, -10));
    for (bool right : {false, true})
    {
        Ref<KE::GameObject> go = NewObject("Column");
        go->SetActive(false);
        go->transform()->set_localPosition(KE::Vector3(9, 0.5f, 0.25f));
        go->AddComponent<Game::MenuItemAlign>()->alignRight = right;
        go->SetActive(true);
        Run(0.45f);
        ExpectNear(KE::Vector3(9, 0.5f, 0.25f), go->transform()->localPosition(), "before 0.5 s");
        Run(0.1f);
        const float w = (m_Camera->ScreenToWorldPoint(KE::Vector3(0, 0, 0)) - m_Camera->transform()->position()).x;
        EXPECT_LT(w, 0.0f);
        ExpectNear(KE::Vector3(right ? -1.65f - w : w + 1.65f, 0.5f, 0.25f), go->transform()->localPosition(),
                   right ? "right" : "left");
        KE::Object::DestroyImmediate(go.Get());
    }
}
}

namespace
{
std::vector<std::string> gLevelRequests;

ScriptingObject* RecordingLoadLevelAsync(ScriptingString* name, int32_t index, uint8_t additive, uint8_t mustComplete)
{
    gLevelRequests.push_back((name != nullptr ? Utf8(reinterpret_cast<BrannocString*>(name)) : "null") + "," +
                             std::to_string(index) + "," + std::to_string(additive) + "," +
                             std::to_string(mustComplete));
    return nullptr;
}

// The boot scene's script asks for the play scene by name, at once and not added to the boot scene.
TEST_F(MenuLayoutTest, BootSceneLoadsThePlaySceneByName)
{
    const void* real = brannoc_lookup_internal_call("KorvaEngine.Application::LoadLevelAsync");
    scripting_add_internal_call("KorvaEngine.Application::LoadLevelAsync", (const void*)&RecordingLoadLevelAsync);
    gLevelRequests.clear();
    Ref<KE::GameObject> boot = NewObject("Boot");
    boot->SetActive(false);
    boot->AddComponent<Game::Init>();
    boot->SetActive(true);
    Steps(3);
    scripting_add_internal_call("KorvaEngine.Application::LoadLevelAsync", real);
    EXPECT_EQ(std::vector<std::string>{"Scrandel,-1,0,1"}, gLevelRequests);
}
}

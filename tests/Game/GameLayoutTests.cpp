// The game in this process over the built data, headless, on each supported phone screen (and a tablet): the menu,
// the info screen, the shop and the game-over screen, each once its movements have settled. On each, the screen
// rectangle of every active text and button (its renderers' bounds through the main camera) lies inside the screen
// and apart from every other; nothing of the world that reaches the rectangle is nearer the camera; the frame shows
// the item's own colour at its centre. A tap on each button's centre fires that button. The frames of 320 x 568
// points stay in the test's output folder (menu.png, info.png, shop.png, gameover.png) for a person to look at,
// those of the other sizes in a folder each beside them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Classes/KorvaAppController.h"
#include "Classes/KorvaTrampoline.h"
#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/GameAssembly.h"
#include "Game/Menus/Shop.h"
#include "Game/Play/ScriptList.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "Platform/AudioKit/fmod.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/QuartzCore/CADisplayLink.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Platform/Services/Services.h"
#include "Platform/UIKit/UIApplicationHost.h"
#include "Platform/UIKit/UITouchDispatcher.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "GameLayoutCheck.h"

namespace
{
// The camera's stations: home, shop, info.
const Vector3f kCameraHome(-6.0f, 6.0f, -4.0f);
const Vector3f kCameraShop(-14.0f, 0.0f, 4.0f);
const Vector3f kCameraInfo(10.0f, -4.0f, -10.0f);
// The buttons every settled menu shows.
const std::vector<std::string> kMenuButtons = {"SoundButton", "RateButton", "LeaderboardButton", "InfoButton",
                                               "ShopButton"};

struct ScreenSize
{
    int width, height; // points
    float scale;       // pixels per point
};

void PrintTo(const ScreenSize& size, std::ostream* out)
{
    *out << size.width << " x " << size.height << " points at " << size.scale << " pixels a point";
}

using Rect = gamelayout::Rect;

std::string Describe(const Rect& r)
{
    std::ostringstream text;
    text << "[" << r.left << ".." << r.right << " x " << r.bottom << ".." << r.top << "]";
    return text.str();
}

struct Colour
{
    int r, g, b;
};

// A UI item: a button (its tap area and every renderer under it) or a text outside any button.
struct Item
{
    std::string name;
    Rect rect;
    std::vector<Colour> colours; // what its renderers draw
    Transform* button = nullptr; // a button's own object
    std::vector<std::pair<std::string, Rect> > parts; // a button's texts
};

// What one presented frame held: the pixels and the items, taken in the frame that was drawn.
struct Capture
{
    int width = 0, height = 0;
    std::string pixels; // RGBA, top row first
    std::vector<Item> items;
    std::vector<std::pair<std::string, Rect> > world; // renderers of the world
    Colour At(int x, int y) const // origin at the bottom left
    {
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(pixels.data()) + ((size_t)(height - 1 - y) * width + x) * 4;
        return {p[0], p[1], p[2]};
    }
};

bool IsUnder(Transform* transform, Transform* root)
{
    for (Transform* t = transform; t != nullptr; t = t->GetParent())
        if (t == root)
            return true;
    return false;
}

Camera* MainCamera()
{
    return static_cast<Camera*>(FindMainCamera());
}

// The renderer's bounds through the camera: its local box's corners, in pixels and depth.
Rect ScreenRect(Camera& camera, Renderer& renderer)
{
    AABB world;
    renderer.GetWorldAABB(world); // brings the transform info up to date
    const BaseRenderer::TransformInfo& info = renderer.GetTransformInfo();
    const Vector3f centre = info.localAABB.m_Center, extent = info.localAABB.m_Extent;
    Rect rect;
    for (int corner = 0; corner < 8; ++corner)
    {
        const Vector3f local(centre.x + ((corner & 1) ? extent.x : -extent.x),
                             centre.y + ((corner & 2) ? extent.y : -extent.y),
                             centre.z + ((corner & 4) ? extent.z : -extent.z));
        const Vector3f screen = camera.WorldToScreenPoint(info.worldMatrix.MultiplyPoint3(local));
        rect.left = std::min(rect.left, screen.x), rect.right = std::max(rect.right, screen.x);
        rect.bottom = std::min(rect.bottom, screen.y), rect.top = std::max(rect.top, screen.y);
        rect.nearest = std::min(rect.nearest, screen.z), rect.farthest = std::max(rect.farthest, screen.z);
    }
    return rect;
}

template <class T>
std::vector<T*> ObjectsOf(int classID)
{
    std::vector<Object*> found;
    Object::FindObjectsOfType(classID, &found, true);
    std::vector<T*> objects;
    for (Object* object : found)
        objects.push_back(static_cast<T*>(object));
    return objects;
}

bool Shown(Renderer& renderer)
{
    return renderer.GetEnabled() && renderer.GetGameObject().IsActive();
}

Colour ColourOf(Renderer& renderer)
{
    if (auto* text = renderer.GetGameObject().QueryComponent<TextRenderingPrivate::TextMesh>())
    {
        const ColorRGBA32 c = text->GetColor();
        return {c.r, c.g, c.b};
    }
    if (renderer.GetGameObject().QueryComponent<SpriteRenderer>() != nullptr)
    {
        const ColorRGBAf& c = static_cast<SpriteRenderer&>(renderer).GetColor();
        return {(int)std::lround(c.r * 255), (int)std::lround(c.g * 255), (int)std::lround(c.b * 255)};
    }
    return {-1000, -1000, -1000};
}

// Whether the object belongs to the screens (the menus in front of the camera, the shop and info screens).
bool IsScreenObject(Transform& transform, Transform* cameraTransform)
{
    if (IsUnder(&transform, cameraTransform))
        return true;
    Transform* root = &transform;
    while (root->GetParent() != nullptr)
        root = root->GetParent();
    const std::string name = root->GetGameObject().GetName();
    return name.rfind("ShopScreen", 0) == 0 || name.rfind("InfoScreen", 0) == 0;
}

// The items and the world's renderers as the camera shows them now.
void TakeItems(Capture& capture)
{
    Camera* camera = MainCamera();
    if (camera == nullptr)
        return;
    Transform* cameraTransform = camera->GetGameObject().QueryComponent<Transform>();
    std::vector<Renderer*> renderers = ObjectsOf<Renderer>(ClassID(Renderer));

    std::vector<Item> buttons;
    for (DizeVevozidez* script : ObjectsOf<DizeVevozidez>(ClassID(DizeVevozidez)))
    {
        if (script->GetScriptClassName() != "TapButton" || !script->GetEnabled() ||
            !script->GetGameObject().IsActive() || script->GetInstance() == nullptr)
            continue;
        Item item;
        item.name = script->GetGameObject().GetName();
        Transform* root = script->GetGameObject().QueryComponent<Transform>();
        item.button = root;
        for (Renderer* renderer : renderers)
            if (Shown(*renderer) && IsUnder(renderer->GetGameObject().QueryComponent<Transform>(), root))
            {
                const Rect rect = ScreenRect(*camera, *renderer);
                item.rect.Add(rect);
                item.colours.push_back(ColourOf(*renderer));
                if (renderer->GetGameObject().QueryComponent<TextRenderingPrivate::TextMesh>() != nullptr)
                    item.parts.push_back({renderer->GetGameObject().GetName(), rect});
            }
        if (!item.rect.Empty()) // the start area draws nothing
            buttons.push_back(item);
    }
    for (Renderer* renderer : renderers)
    {
        if (!Shown(*renderer))
            continue;
        Transform& transform = *renderer->GetGameObject().QueryComponent<Transform>();
        auto* text = renderer->GetGameObject().QueryComponent<TextRenderingPrivate::TextMesh>();
        if (!IsScreenObject(transform, cameraTransform))
        {
            capture.world.push_back({renderer->GetGameObject().GetName(), ScreenRect(*camera, *renderer)});
            continue;
        }
        if (text == nullptr || text->GetText().empty())
            continue;
        // Texts under a button belong to it.
        bool inButton = false;
        for (const Item& button : buttons)
            inButton |= IsUnder(&transform, button.button);
        if (inButton)
            continue;
        Item item;
        item.name = renderer->GetGameObject().GetName();
        item.rect = ScreenRect(*camera, *renderer);
        item.colours.push_back(ColourOf(*renderer));
        capture.items.push_back(item);
    }
    capture.items.insert(capture.items.begin(), buttons.begin(), buttons.end());
}

bool Near(const Colour& a, const Colour& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class GameLayout : public testing::TestWithParam<ScreenSize>
{
protected:
    void SetUp() override
    {
        char home[] = "/tmp/korva-layout-home-XXXXXX";
        ASSERT_NE(mkdtemp(home), nullptr);
        m_Home = home;
        setenv("XDG_DATA_HOME", (m_Home + "/data").c_str(), 1);
        setenv("HOME", m_Home.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const ScreenSize size = GetParam();
        // The frames of 320 x 568 points in the output folder, those of the other sizes in a folder each there.
        m_Output = KORVA_TEST_OUTPUT_DIR;
        if (size.width != 320 || size.height != 568)
            m_Output += "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
        std::filesystem::create_directories(m_Output);
        for (const char* file : {"menu.png", "info.png", "shop.png", "gameover.png"})
            std::filesystem::remove(m_Output + "/" + file);

        FMOD_Korva_SetDefaultOutput(FMOD_OUTPUTTYPE_NOSOUND);
        KorvaInitTrampoline();
        // The engine keeps the arguments for the life of the process.
        static char name[] = "game_layout", seedSwitch[] = "-random-seed", seed[] = "7";
        static char* argv[] = {name, seedSwitch, seed, nullptr};
        KorvaParseCommandLine(3, argv);
        RegisterKorvaEngineAssembly();
        RegisterGameAssembly();
        InitializeScriptingBackend();
        RegisterBrannocModules();
        RegisterFeatures();

        UILaunchSettings settings;
        settings.headless = true;
        settings.size = CGSizeMake(size.width, size.height);
        settings.scale = size.scale;
        m_Scale = size.scale;
        settings.bundle = KORVA_BUILD_DIR;
        std::string error;
        ASSERT_TRUE(UIApplicationHost::Start(settings, std::make_shared<KorvaAppController>(), error)) << error;
        UIApplicationHost::Launch();
        for (int turn = 0; turn < 10 && !_korvaAppReady; ++turn)
            NSRunLoop::mainRunLoop()->runOneTurn();
        ASSERT_TRUE(_korvaAppReady);
        // Frames without multisampling: on the software rasterizer it quadruples a frame's cost, and nothing checked
        // here (rectangles, the colour at an item's centre) depends on the edges. The view rebuilds its surface on
        // the next frame.
        QualitySettings& quality = GetQualitySettings();
        QualitySettings::QualitySettingsList levels = quality.GetQualitySettings();
        levels[quality.GetCurrentIndex()].antiAliasing = 0;
        quality.SetQualitySettings(levels, quality.GetCurrentIndex());
        eglhost::SetPresentHandler([this](CAEAGLLayer&, unsigned renderbuffer, int width, int height) {
            ++m_Frames;
            if (!m_CaptureNext)
                return;
            m_CaptureNext = false;
            m_Capture = Capture();
            m_Capture.width = width;
            m_Capture.height = height;
            eglhost::ReadRenderbufferPixels(renderbuffer, width, height, m_Capture.pixels);
            TakeItems(m_Capture);
        });
        m_Started = true;
    }

    void TearDown() override
    {
        if (m_Started)
        {
            UIApplicationHost::RequestTerminate();
            UIApplicationHost::Run();
            UIApplicationHost::Shutdown();
            eglhost::SetPresentHandler(nullptr);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_Home, ignored);
    }

    void RunFrames(int count)
    {
        const unsigned until = m_Frames + count;
        for (int turn = 0; turn < count * 20 && m_Frames < until; ++turn)
            NSRunLoop::mainRunLoop()->runOneTurn();
    }
    void RunSeconds(double seconds) { RunFrames((int)std::lround(seconds * 60)); }

    const Capture& CaptureFrame()
    {
        m_CaptureNext = true;
        RunFrames(1);
        return m_Capture;
    }

    // A tap of the point (pixels from the bottom left) through the key window, as a finger would give it.
    void Tap(float x, float y)
    {
        const CGPoint point = CGPointMake(x / m_Scale, (m_Capture.height - y) / m_Scale);
        m_Touches.Deliver(0, UITouchPhaseBegan, point, 1, CACurrentMediaTime());
        RunFrames(2);
        m_Touches.Deliver(0, UITouchPhaseEnded, point, 1, CACurrentMediaTime());
        RunFrames(2);
    }

    // The settled screen: every rectangle inside the screen and apart from the others, nothing of the world
    // nearer where it reaches one, the item's colour at its centre. The frame is kept as `file`, when given.
    // The items named in `mustShow` are checked wherever they lie: one off the screen, or missing, fails.
    const Capture& CheckScreen(const char* screen, const char* file, const std::vector<std::string>& mustShow)
    {
        return Check(screen, file, true, mustShow);
    }
    // While things move only the depth is checked: nothing of the world comes nearer than an item it reaches.
    void CheckDepth(const char* screen) { Check(screen, nullptr, false, {}); }

    const Capture& Check(const char* screen, const char* file, bool settled, const std::vector<std::string>& mustShow)
    {
        const Capture& capture = CaptureFrame();
        const float width = (float)capture.width, height = (float)capture.height;
        std::vector<gamelayout::NamedRect> named;
        for (const Item& item : capture.items)
            named.push_back({item.name, item.rect});
        std::vector<std::string> absent;
        std::vector<const Item*> shown;
        for (size_t index : gamelayout::ItemsToCheck(named, width, height, mustShow, absent))
            shown.push_back(&capture.items[index]);
        for (const std::string& name : absent)
            ADD_FAILURE() << screen << ": " << name << " is not on the screen at all";
        EXPECT_GT(shown.size(), 3u) << screen;
        for (const Item* item : shown)
        {
            for (const auto& world : capture.world)
                if (world.second.Overlaps(item->rect))
                    EXPECT_GT(world.second.nearest, item->rect.farthest)
                        << screen << ": " << world.first << " is nearer than " << item->name;
            if (!settled)
                continue;
            const Rect& r = item->rect;
            EXPECT_TRUE(gamelayout::Inside(r, width, height))
                << screen << ": " << item->name << " leaves the screen " << Describe(r);
            for (const Item* other : shown)
                if (other < item && r.Overlaps(other->rect))
                    ADD_FAILURE() << screen << ": " << item->name << " " << Describe(r) << " overlaps " << other->name
                                  << " " << Describe(other->rect);
            for (size_t i = 0; i < item->parts.size(); ++i)
                for (size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(item->parts[i].second.Overlaps(item->parts[j].second))
                        << screen << ": in " << item->name << ", " << item->parts[i].first << " overlaps "
                        << item->parts[j].first;
            // The centre of the rectangle, give or take a quarter of its size: some pixel of the item's colours
            // (a text's strokes are thin, so the whole middle is searched).
            bool seen = false;
            const int x0 = std::max(0, (int)(r.CentreX() - (r.right - r.left) / 4)),
                      x1 = std::min(capture.width - 1, (int)(r.CentreX() + (r.right - r.left) / 4)),
                      y0 = std::max(0, (int)(r.CentreY() - (r.top - r.bottom) / 4)),
                      y1 = std::min(capture.height - 1, (int)(r.CentreY() + (r.top - r.bottom) / 4));
            for (int y = y0; y <= y1 && !seen; ++y)
                for (int x = x0; x <= x1 && !seen; ++x)
                    for (const Colour& colour : item->colours)
                        seen |= Near(capture.At(x, y), colour, 50);
            EXPECT_TRUE(seen) << screen << ": " << item->name << " is not seen at its centre " << Describe(r);
        }
        if (file != nullptr)
        {
            const std::string& pixels = capture.pixels;
            eglhost::WritePNG(m_Output + "/" + file, capture.width, capture.height, pixels);
        }
        return capture;
    }

    const Item* Find(const Capture& capture, const std::string& name)
    {
        for (const Item& item : capture.items)
            if (item.name == name)
                return &item;
        return nullptr;
    }
    // Taps the named button of the last capture at its rectangle's centre.
    void TapButton(const std::string& name)
    {
        const Item* item = Find(m_Capture, name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_NE(item->button, nullptr) << name;
        Tap(item->rect.CentreX(), item->rect.CentreY());
    }

    Korva::GameObject* FindObject(const char* name)
    {
        for (Korva::GameObject* object : ObjectsOf<Korva::GameObject>(ClassID(GameObject)))
            if (std::string(object->GetName()) == name)
                return object;
        return nullptr;
    }
    Vector3f CameraPosition() { return MainCamera()->GetGameObject().QueryComponent<Transform>()->GetPosition(); }

    std::string m_Home, m_Output;
    bool m_Started = false, m_CaptureNext = false;
    unsigned m_Frames = 0;
    float m_Scale = 2.0f;
    Capture m_Capture;
    UITouchDispatcher m_Touches;
};

void ExpectAt(const Vector3f& expected, const Vector3f& actual, const char* what)
{
    EXPECT_NEAR(expected.x, actual.x, 0.01f) << what;
    EXPECT_NEAR(expected.y, actual.y, 0.01f) << what;
    EXPECT_NEAR(expected.z, actual.z, 0.01f) << what;
}
}

TEST_P(GameLayout, ScreensLaidOutAndButtonsFire)
{
    // The menu once the title, the buttons and the corner have come in.
    RunSeconds(2.6);
    CheckScreen("menu", "menu.png", kMenuButtons);

    // Menu buttons that keep the menu: sound off and on, rate, leaderboard.
    Korva::GameObject* volumeOn = FindObject("VolumeOn");
    ASSERT_NE(volumeOn, nullptr);
    TapButton("SoundButton");
    EXPECT_FALSE(volumeOn->IsActive()) << "sound";
    CaptureFrame();
    TapButton("SoundButton");
    EXPECT_TRUE(volumeOn->IsActive()) << "sound";
    RecordRequestedURLs(true);
    const size_t urls = GetRequestedURLs().size();
    CaptureFrame();
    TapButton("RateButton");
    EXPECT_EQ(urls + 1, GetRequestedURLs().size()) << "rate";
    RecordRequestedURLs(false);
    Services::ClearJournal();
    CaptureFrame();
    TapButton("LeaderboardButton");
    bool leaderboard = false;
    for (const std::string& line : Services::Journal())
        leaderboard |= line.rfind("GameService.", 0) == 0;
    EXPECT_TRUE(leaderboard) << "top";

    // Info and back.
    CaptureFrame();
    TapButton("InfoButton");
    RunSeconds(1.5);
    ExpectAt(kCameraInfo, CameraPosition(), "info");
    CheckScreen("info", "info.png", {"InfoBack"});
    TapButton("InfoBack");
    RunSeconds(1.2);
    ExpectAt(kCameraHome, CameraPosition(), "back from info");

    // The shop with gems for every skin: each entry tapped is bought and equipped.
    Game::CryptoPlayerPrefs::SetInt(brannoc::NewString("Gems"), 5000);
    RunSeconds(1.4);
    CaptureFrame();
    TapButton("ShopButton");
    RunSeconds(1.5);
    ExpectAt(kCameraShop, CameraPosition(), "shop");
    const Capture& shop = CheckScreen("shop", "shop.png", {"BackButton"});
    Game::ShopScript* shopScript = nullptr;
    for (DizeVevozidez* script : ObjectsOf<DizeVevozidez>(ClassID(DizeVevozidez)))
        if (script->GetScriptClassName() == "ShopScript" && script->GetGameObject().IsActive() &&
            script->GetInstance() != nullptr)
            shopScript = reinterpret_cast<Game::ShopScript*>(script->GetInstance());
    ASSERT_NE(shopScript, nullptr);
    const int32_t skins = Game::ArrayLength(shopScript->sphereSprites);
    std::vector<Item> entries;
    for (const Item& item : shop.items)
        if (item.name.rfind("ShopItem", 0) == 0)
            entries.push_back(item);
    EXPECT_EQ((size_t)skins, entries.size());
    // Entry i stands in row i / 2, on the left for an even i: read top to bottom, left to right, the entries come
    // in their numbers' order. Each tap on one buys it (the gems last) and equips it; the owned first one last.
    std::sort(entries.begin(), entries.end(), [](const Item& a, const Item& b) {
        if (std::fabs(a.rect.CentreY() - b.rect.CentreY()) > 1.0f)
            return a.rect.CentreY() > b.rect.CentreY();
        return a.rect.CentreX() < b.rect.CentreX();
    });
    std::vector<int32_t> equipped, expected;
    for (size_t i = 1; i <= entries.size(); ++i)
    {
        const Item& entry = entries[i % entries.size()];
        Tap(entry.rect.CentreX(), entry.rect.CentreY());
        equipped.push_back(shopScript->activeItem);
        expected.push_back((int32_t)(i % entries.size()));
    }
    EXPECT_EQ(expected, equipped) << "shop entries";
    CaptureFrame();
    TapButton("BackButton");
    RunSeconds(1.5);
    ExpectAt(kCameraHome, CameraPosition(), "back from shop");
    EXPECT_EQ(nullptr, FindObject("ShopScreen(Clone)")) << "the shop screen is gone";
    RunSeconds(1.2);
    // The menu again, with a four-digit gem balance.
    CheckScreen("menu with gems", nullptr, kMenuButtons);

    // A run: the start tap, no turn, the fall, the game-over screen once it has come in. Along the way the
    // buttons going out and the score stay in front of the floor. A rewarded video is at hand, so that the
    // video button joins the screen when the game offers it.
    Services::Outcomes outcomes = Services::GetOutcomes();
    outcomes.rewarded = Services::RewardedOutcome::Complete;
    Services::SetOutcomes(outcomes);
    {
        const Capture& menu = CaptureFrame();
        Tap(menu.width / 2.0f, menu.height / 2.0f);
    }
    for (int i = 0; i < 6; ++i)
    {
        RunSeconds(0.25);
        CheckDepth("run");
    }
    RunSeconds(7.5);
    const Capture& over = CheckScreen("game over", "gameover.png", {"PlayAgainButton", "LikeButton", "ShareButton"});
    EXPECT_NE(nullptr, Find(over, "PlayAgainButton"));
    EXPECT_NE(nullptr, Find(over, "LikeButton"));
    Services::ClearJournal();
    TapButton("ShareButton");
    RunFrames(4);
    bool shared = false;
    for (const std::string& line : Services::Journal())
        shared |= line.rfind("Share ", 0) == 0;
    EXPECT_TRUE(shared) << "share";
    if (Find(CaptureFrame(), "VideoAdButton") != nullptr)
    {
        TapButton("VideoAdButton");
        Korva::GameObject* video = FindObject("VideoAdButton");
        EXPECT_TRUE(video != nullptr && !video->IsActive()) << "video";
    }
    CaptureFrame();
    TapButton("LikeButton");
    EXPECT_EQ(nullptr, FindObject("LikeButton")) << "like";
    CaptureFrame();
    TapButton("PlayAgainButton");
    RunSeconds(2.6);
    CheckScreen("menu after a run", nullptr, kMenuButtons);
}

INSTANTIATE_TEST_SUITE_P(PhoneScreens, GameLayout,
                         // The phones at two pixels a point; the tablet at one, as the first tablets had it.
                         testing::Values(ScreenSize{320, 480, 2}, ScreenSize{320, 568, 2}, ScreenSize{375, 667, 2},
                                         ScreenSize{414, 736, 2}, ScreenSize{375, 812, 2},
                                         ScreenSize{768, 1024, 1}),
                         [](const testing::TestParamInfo<ScreenSize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

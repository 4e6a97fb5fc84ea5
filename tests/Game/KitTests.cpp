// The object pool, the two tween kits and their easing curves, in scenes built in code over simulated frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Game/Kits/Easing.h"
#include "Game/Kits/Kits.h"
#include "Game/Kits/LeanTween.h"
#include "Game/Kits/Pool.h"
#include "Game/Kits/iTween.h"
#include "KitTestSupport.h"
#include "KorvaEngine/Transform.h"
#include "ScriptFrameSupport.h"
#include "PlatformDependent/CommonWebPlugin/WebScripting.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "tests/LogCapture.h"

namespace KE = KorvaEngine;
using KE::Ref;
using KE::Vector3;

namespace Game
{
// Notes every "OnSpawned" it gets.
struct SpawnProbe : KE::DizeVevozidez
{
    // Null until RegisterKitTestClasses fills it, so registration has to come before anything that
    // uses the class.
    static BrannocClass* s_Class;
};
BrannocClass* SpawnProbe::s_Class = nullptr;
}

namespace KitTests
{
// A text mesh as far as fades reach it: a script component of the class name "KorvaEngine.TextMesh" with a colour
// property (the engine's own script class has no colour getter).
struct FadeTextMesh : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;
    // Native storage that the property thunks read and write. The class is defined with
    // sizeof(FadeTextMesh) so that an instance has room for it; SpawnProbe adds no field and needs
    // no size of its own.
    KorvaEngine::Color m_Color;
};
BrannocClass* FadeTextMesh::s_Class = nullptr;
}
using KitTests::FadeTextMesh;

namespace
{
// Kept outside the fixture, so time runs on from one test to the next instead of starting again
// with each.
double gClock = 0.0;
// The colours OnColor received, in call order. The callback is static and has no object to keep
// them in, so they live here and TweenTest::SetUp empties them before each test.
std::vector<KE::Color> gColors;

BrannocObject* OnSpawned(BrannocObject* self, void**)
{
    // The object's name goes into the entry, so a test can check who got the message and in which
    // order.
    ObjectModelEvents().push_back("OnSpawned " + static_cast<Game::SpawnProbe*>(self)->gameObject()->name());
    return nullptr;
}
BrannocObject* GetColor(BrannocObject* self, void**)
{
    // A colour is a value type, so the getter has to box it to return it as an object.
    return brannoc::Box(KE::Color::s_Class, static_cast<FadeTextMesh*>(self)->m_Color);
}
BrannocObject* SetColor(BrannocObject* self, void** args)
{
    // For a value-type parameter args[0] points at the colour itself, not at a boxed object;
    // OnColor reads its argument the same way.
    static_cast<FadeTextMesh*>(self)->m_Color = *static_cast<KE::Color*>(args[0]);
    return nullptr;
}
BrannocObject* OnColor(BrannocObject*, void** args)
{
    gColors.push_back(*static_cast<KE::Color*>(args[0]));
    return nullptr;
}
BrannocObject* Throw(BrannocObject*, void**)
{
    // Leaves by raising, which is why no return follows.
    brannoc::RaiseNew("System", "InvalidOperationException", "callback");
}

struct ColorSink : BrannocObject
{
    static BrannocClass* s_Class;
};
BrannocClass* ColorSink::s_Class = nullptr;

// Defines the classes these tests need in the given image. Each s_Class is assigned before
// AddMethod uses it, and the parent class must already exist when the component classes are
// defined.
void RegisterKitTestClasses(BrannocImage* image)
{
    Game::RegisterKitClasses(image);
    Game::SpawnProbe::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "SpawnProbe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(Game::SpawnProbe::s_Class, {.name = "OnSpawned", .thunk = &OnSpawned});
    FadeTextMesh::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                          .name = "TextMesh",
                                                          .parent = KE::DizeVevozidez::s_Class,
                                                          .size = sizeof(FadeTextMesh)});
    // One type for four signatures: the getter's result and the parameter of the setter, OnColor
    // and Throw.
    BrannocType* colorType = brannoc_class_get_type(KE::Color::s_Class);
    brannoc::AddMethod(FadeTextMesh::s_Class, {.name = "get_color", .thunk = &GetColor, .returnType = colorType});
    brannoc::AddMethod(FadeTextMesh::s_Class, {.name = "set_color", .thunk = &SetColor, .parameters = {colorType}});
    ColorSink::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "ColorSink"});
    // Both ColorSink methods are static, so ColorCallback can build a delegate from the method
    // alone, without a target instance.
    brannoc::AddMethod(ColorSink::s_Class,
                       {.name = "OnColor", .thunk = &OnColor, .parameters = {colorType}, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(ColorSink::s_Class,
                       {.name = "Throw", .thunk = &Throw, .parameters = {colorType}, .flags = brannoc::kMethodStatic});
    KitTests::RegisterServiceTestClasses(image);
}

// The initializer exists for its side effect: it sets the registration hook during static
// initialization, before main runs, so the hook is in place when the first suite is set up.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterKitTestClasses;
    return true;
}();
}

namespace KitTests
{
void KitTest::SetUpTestSuite()
{
    ObjectScriptTest::SetUpTestSuite();
    EXPECT_TRUE(gRegistered);
}

void KitTest::Step()
{
    // Passes the shared clock on; the tests' frame counts rest on each step being 1/60 s, so a 0.5
    // s tween takes about 30 steps.
    StepScriptFrame(gClock);
}
}

namespace
{
using KitTests::KitTest;
using Strings = std::vector<std::string>;

// Returns the events since the last call and empties the shared list. The copy is made before the
// clear, and a call whose result is dropped serves to discard older events.
std::vector<std::string> TakeEvents()
{
    std::vector<std::string> events = ObjectModelEvents();
    ObjectModelEvents().clear();
    return events;
}

// Counts one exact kind: an exception line is not counted as an error, so tests that want neither
// check both.
int CountLines(const LogCapture& log, LogType kind)
{
    int count = 0;
    for (const LogCapture::Line& line : log.Lines())
        count += line.kind == kind ? 1 : 0;
    return count;
}

// ---- Easing

TEST(EasingTest, CurvesStartAndEndExactlyAndPassTheirKnownPoints)
{
    using Game::EaseType;
    const EaseType all[] = {EaseType::linear, EaseType::easeInOutSine, EaseType::easeOutCubic, EaseType::easeInOutCubic,
                            EaseType::easeOutExpo};
    for (EaseType type : all)
    {
        // Exact comparison on purpose. The tween tests compare the final position or colour with
        // the target by equality, which needs curves that end on 1 and not just near it.
        EXPECT_EQ(0.0f, Game::Ease(type, 0.0f)) << static_cast<int>(type);
        EXPECT_EQ(1.0f, Game::Ease(type, 1.0f)) << static_cast<int>(type);
    }
    // The values follow from the usual formulas: easeOutCubic at 0.5 is 1 - 0.5³ = 0.875,
    // easeInOutCubic at 0.25 is 4 × 0.25³ = 0.0625 and mirrored at 0.75, easeOutExpo at 0.1 is 1 -
    // 2^-1 = 0.5.
    const struct
    {
        const char* name;
        float t;
        float expected;
    } points[] = {
        {"linear", 0.3f, 0.3f},           {"easeInOutSine", 0.5f, 0.5f}, {"easeOutCubic", 0.5f, 0.875f},
        {"easeInOutCubic", 0.25f, 0.0625f}, {"easeInOutCubic", 0.75f, 0.9375f}, {"easeOutExpo", 0.1f, 0.5f},
    };
    for (const auto& p : points)
    {
        EaseType type = EaseType::linear;
        ASSERT_TRUE(Game::ParseEaseType(p.name, &type)) << p.name;
        EXPECT_FLOAT_EQ(p.expected, Game::Ease(type, p.t)) << p.name;
    }
    // Names are matched with their case. A refused name must leave the output as it was, so a
    // caller can preset a default.
    EaseType untouched = EaseType::easeOutCubic;
    EXPECT_FALSE(Game::ParseEaseType("easeoutcubic", &untouched));
    EXPECT_EQ(EaseType::easeOutCubic, untouched);
}

// ---- Pool

class PoolTest : public KitTest
{
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        Ref<KE::GameObject> groupObject = KE::GameObject::New("Pool");
        m_Pool = groupObject->AddComponent<Game::SpawnPool>();
        // The name is set after the component was added, so finding the pool by "MainPool" depends
        // on the lookup seeing a name given later.
        m_Pool->poolName = brannoc::NewString("MainPool");
        m_Tile = Prefab("Tile");
        m_Gem = Prefab("Gem");
    }
    // A prefab with a probe on itself and on one child.
    static Ref<KE::GameObject> Prefab(const char* name)
    {
        // With probes on two levels, one spawn gives two events, which shows that the message
        // reaches children as well as the root.
        Ref<KE::GameObject> go = KE::GameObject::New(name);
        go->AddComponent<Game::SpawnProbe>();
        Ref<KE::GameObject> child = KE::GameObject::New((std::string(name) + "Child").c_str());
        child->transform()->SetParent(go->transform(), false);
        child->AddComponent<Game::SpawnProbe>();
        return go;
    }
    Ref<KE::Transform> Spawn(const Ref<KE::GameObject>& prefab, const Vector3& at = Vector3(1, 2, 3))
    {
        return m_Pool->Spawn(prefab, at, KE::Quaternion::identity());
    }

    Ref<Game::SpawnPool> m_Pool;
    Ref<KE::GameObject> m_Tile;
    Ref<KE::GameObject> m_Gem;
};

TEST_F(PoolTest, PoolsAreFoundByNameWhileTheyLive)
{
    EXPECT_TRUE(Game::PoolManager::Pools["MainPool"] == m_Pool);
    EXPECT_TRUE(Game::PoolManager::Pools.ContainsKey("MainPool"));
    LogCapture log;
    // An unknown name gives null and a logged error holding that name, not an exception.
    EXPECT_TRUE(Game::PoolManager::Pools["OtherPool"] == nullptr);
    EXPECT_TRUE(log.HasError("OtherPool"));
    // No frame is stepped between this and the next check: the pool has to leave the registry at
    // once when destroyed.
    KE::Object::DestroyImmediate(m_Pool->gameObject().Get());
    EXPECT_FALSE(Game::PoolManager::Pools.ContainsKey("MainPool"));
}

TEST_F(PoolTest, SpawnDespawnSpawnReusesTheInstanceUnderTheGroup)
{
    TakeEvents();
    Ref<KE::Transform> first = Spawn(m_Tile, Vector3(4, 0, 5));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first == m_Tile->transform());
    // Round 0 takes the instance spawned above, whose x of 4 equals 4 + 0. Rounds 1 and 2 spawn
    // again at x 5 and 6, so a reused instance that kept its old position would fail.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const Vector3 at(4.0f + round, 0.0f, 5.0f);
        Ref<KE::Transform> spawned = round == 0 ? first : Spawn(m_Tile, at);
        EXPECT_TRUE(spawned == first) << "the despawned instance comes back";
        EXPECT_TRUE(spawned->parent() == m_Pool->transform());
        EXPECT_TRUE(spawned->gameObject()->activeSelf());
        EXPECT_EQ(at, spawned->position());
        EXPECT_TRUE(m_Pool->IsSpawned(spawned));
        // The root comes before its child, and only the root's name gets "(Clone)". The same two
        // events are due on reuse, not just on first creation.
        EXPECT_EQ((Strings{"OnSpawned Tile(Clone)", "OnSpawned TileChild"}), TakeEvents());
        m_Pool->Despawn(spawned);
        EXPECT_FALSE(spawned->gameObject()->activeSelf());
        EXPECT_TRUE(spawned->parent() == m_Pool->transform());
        EXPECT_FALSE(m_Pool->IsSpawned(spawned));
    }
    // Through the transform of the prefab as well.
    EXPECT_TRUE(m_Pool->Spawn(m_Tile->transform(), Vector3(), KE::Quaternion::identity()) == first);
}

TEST_F(PoolTest, PrefabsNeverShareInstancesAndBusyInstancesAreNotHandedOut)
{
    Ref<KE::Transform> tile1 = Spawn(m_Tile);
    Ref<KE::Transform> tile2 = Spawn(m_Tile);
    EXPECT_FALSE(tile1 == tile2);
    m_Pool->Despawn(tile1);
    // tile1 is free at this moment, so a pool with one common free list would hand it out as a
    // gem.
    Ref<KE::Transform> gem = Spawn(m_Gem);
    EXPECT_FALSE(gem == tile1);
    EXPECT_EQ("Gem(Clone)", gem->gameObject()->name());
    // tile2 is still out, so the free tile1 is the only right answer.
    EXPECT_TRUE(Spawn(m_Tile) == tile1);
}

TEST_F(PoolTest, DespawningTwiceWarnsOnce)
{
    Ref<KE::Transform> tile = Spawn(m_Tile);
    m_Pool->Despawn(tile);
    // Capturing starts after the first, valid despawn, so the one warning belongs to the second.
    LogCapture log;
    m_Pool->Despawn(tile);
    EXPECT_EQ(1, CountLines(log, LogType_Warning));
    EXPECT_EQ(0, CountLines(log, LogType_Error));
    EXPECT_FALSE(tile->gameObject()->activeSelf());
}

TEST_F(PoolTest, ADespawnedParentReturnsItsPooledChildToo)
{
    Ref<KE::Transform> tile = Spawn(m_Tile);
    Ref<KE::Transform> gem = Spawn(m_Gem);
    gem->SetParent(tile, true);
    // A control: this gem stays under the group and must remain spawned when the tile goes.
    Ref<KE::Transform> otherGem = Spawn(m_Gem);
    m_Pool->Despawn(tile);
    EXPECT_FALSE(m_Pool->IsSpawned(gem));
    EXPECT_TRUE(gem->parent() == m_Pool->transform()) << "the gem does not stay on the recycled tile";
    EXPECT_FALSE(gem->gameObject()->activeSelf());
    EXPECT_TRUE(m_Pool->IsSpawned(otherGem));
    // The tile comes back bare, the gem on its own.
    Ref<KE::Transform> again = Spawn(m_Tile);
    EXPECT_TRUE(again == tile);
    EXPECT_EQ(1, again->childCount()) << "only the prefab's own child";
    EXPECT_TRUE(Spawn(m_Gem) == gem);
}

TEST_F(PoolTest, InstancesDestroyedByOthersAreNeverHandedOut)
{
    // The instance dies once while the pool counts it as spawned and once while it waits for
    // reuse. In both cases the next Spawn must give a living, active object without logging an
    // error.
    for (bool whileSpawned : {true, false})
    {
        SCOPED_TRACE(whileSpawned ? "destroyed while spawned" : "destroyed while despawned");
        Ref<KE::Transform> tile = Spawn(m_Tile);
        if (!whileSpawned)
            m_Pool->Despawn(tile);
        LogCapture log;
        KE::Object::DestroyImmediate(tile->gameObject().Get());
        Ref<KE::Transform> next = Spawn(m_Tile);
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->gameObject()->activeSelf());
        m_Pool->Despawn(next);
        EXPECT_EQ(0, CountLines(log, LogType_Error));
        EXPECT_EQ(0, CountLines(log, LogType_Exception));
        // Leaves a destroyed instance among the free ones, so the second round's first Spawn
        // already has to pass over it.
        KE::Object::DestroyImmediate(next->gameObject().Get());
    }
}

TEST_F(PoolTest, BadArgumentsAreLoggedNotRaised)
{
    LogCapture log;
    EXPECT_FALSE(m_Pool->Spawn(Ref<KE::GameObject>(), Vector3(), KE::Quaternion::identity()));
    EXPECT_TRUE(log.HasError("null prefab"));
    // This is the prefab, not a spawned copy. The call has to be refused before it changes
    // anything, or the prefab itself would be switched off.
    m_Pool->Despawn(m_Tile->transform());
    EXPECT_TRUE(log.HasError("not an instance of this pool"));
    EXPECT_TRUE(m_Tile->activeSelf());
}

// ---- Tweens

class TweenTest : public KitTest
{
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        gColors.clear();
        Step();
    }
    static BrannocDelegate* ColorCallback(const char* method = "OnColor")
    {
        // The final 1 is the parameter count used to find the method. Passing "Throw" picks the
        // callback that raises.
        return brannoc::NewDelegate(Game::LeanTween::s_ColorCallbackClass,
                                    brannoc_class_get_method_from_name(ColorSink::s_Class, method, 1));
    }
    // Frames until the predicate holds, at most limit.
    template<class F>
    static int StepUntil(F done, int limit)
    {
        int frames = 0;
        while (!done() && frames < limit)
        {
            Step();
            ++frames;
        }
        return frames;
    }
};

TEST_F(TweenTest, MoveLocalYLandsExactlyOnTarget)
{
    Ref<KE::GameObject> go = KE::GameObject::New("Mover");
    // Non-zero x and z would show a tween that writes more than y.
    go->transform()->set_localPosition(Vector3(1, 0.3f, 2));
    Game::LeanTween::moveLocalY(go, -7.1f, 1.0f)->setEase(Game::LeanTweenType::easeInOutSine);
    float last = 0.3f;
    int frames = 0;
    // The loop waits for exact equality; the limit of 70 makes a tween that misses its target fail
    // instead of hanging.
    while (frames < 70 && go->transform()->localPosition().y != -7.1f)
    {
        Step();
        ++frames;
        const float y = go->transform()->localPosition().y;
        EXPECT_LE(y, last) << "frame " << frames;
        last = y;
    }
    EXPECT_EQ(-7.1f, go->transform()->localPosition().y);
    // One second is 60 frames; 61 leaves room for rounding in the summed frame times.
    EXPECT_GE(frames, 60);
    EXPECT_LE(frames, 61);
    EXPECT_EQ(1.0f, go->transform()->localPosition().x);
    Steps(3);
    EXPECT_EQ(-7.1f, go->transform()->localPosition().y) << "an ended tween moves nothing";
}

TEST_F(TweenTest, ValueCallsBackEveryFrameLastWithTheEndValue)
{
    Ref<KE::GameObject> go = KE::GameObject::New("Floor");
    const KE::Color from(1, 0, 0, 1), to(0.2f, 0.4f, 0.6f, 0.8f);
    Game::LeanTween::value(go, ColorCallback(), from, to, 0.4f);
    Steps(30);
    // 0.4 s × 60 is 24 calls, or 25 with rounding. These are assertions because back() and front()
    // below need a list that isn't empty.
    ASSERT_GE(gColors.size(), 24u);
    ASSERT_LE(gColors.size(), 25u);
    const KE::Color& end = gColors.back();
    EXPECT_EQ(to.r, end.r);
    EXPECT_EQ(to.g, end.g);
    EXPECT_EQ(to.b, end.b);
    EXPECT_EQ(to.a, end.a);
    // Linear by default: the first frame is 1/24 of the way.
    EXPECT_NEAR(1.0f - 0.8f / 24.0f, gColors.front().r, 1e-3f);
}

TEST_F(TweenTest, AlphaAndFadeToReachATextMeshColour)
{
    for (bool lean : {true, false})
    {
        SCOPED_TRACE(lean ? "LeanTween.alpha" : "iTween.FadeTo");
        Ref<KE::GameObject> go = KE::GameObject::New("Label");
        Ref<FadeTextMesh> text = go->AddComponent<FadeTextMesh>();
        text->m_Color = KE::Color(0.1f, 0.2f, 0.3f, 1.0f);
        if (lean)
            Game::LeanTween::alpha(go, 0.25f, 0.5f);
        else
            Game::iTween::FadeTo(go, Game::TweenArgs().Set("alpha", 0.25f).Set("time", 0.5f));
        Step();
        EXPECT_LT(text->m_Color.a, 1.0f);
        EXPECT_GT(text->m_Color.a, 0.25f);
        // 33 frames in all, past the 30 that 0.5 s takes, so the alpha must now be exactly the
        // target while red and blue are unchanged.
        Steps(32);
        EXPECT_EQ(0.25f, text->m_Color.a);
        EXPECT_EQ(0.1f, text->m_Color.r);
        EXPECT_EQ(0.3f, text->m_Color.b);
    }
}

TEST_F(TweenTest, MoveToGoesToWorldOrLocalPositionsWithEaseOutExpoByDefault)
{
    Ref<KE::GameObject> parent = KE::GameObject::New("Parent");
    // The offset sets world and local apart in x only: world (0, 6, 0) is local (-10, 6, 0). The
    // height halfway is therefore the same in both spaces, and the whole-vector check at the end
    // is what tells them apart.
    parent->transform()->set_position(Vector3(10, 0, 0));
    struct Case
    {
        const char* name;
        Game::TweenArgs args;
        bool local;
        Game::EaseType ease;
    };
    const Case cases[] = {
        {"world", Game::TweenArgs().Set("position", Vector3(0, 6, 0)).Set("time", 0.5f), false,
         Game::EaseType::easeOutExpo},
        {"local", Game::TweenArgs().Set("position", Vector3(0, 6, 0)).Set("time", 0.5f).Set("islocal", true), true,
         Game::EaseType::easeOutExpo},
        {"eased", Game::TweenArgs().Set("position", Vector3(0, 6, 0)).Set("time", 0.5f).Set("easetype", std::string("easeInOutCubic")),
         false, Game::EaseType::easeInOutCubic},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ref<KE::GameObject> go = KE::GameObject::New("Button");
        go->transform()->SetParent(parent->transform(), false);
        Game::iTween::MoveTo(go, c.args);
        Step();
        const float start = 0.0f;
        Steps(14); // 15 of 30 frames
        const float y = c.local ? go->transform()->localPosition().y : go->transform()->position().y;
        // The tween began in its first update, one frame after it was made.
        const float f = Game::Ease(c.ease, 15.0f / 30.0f);
        // Halfway, easeInOutCubic gives 6 × 0.5 = 3.0 and easeOutExpo 6 × 0.96875 ≈ 5.81. One
        // frame less, 14/30, would put the cubic case at about 2.44, so the tolerance does not let
        // it be a whole frame out.
        EXPECT_NEAR(start + 6.0f * f, y, 0.25f);
        Steps(20);
        EXPECT_EQ(Vector3(0, 6, 0), c.local ? go->transform()->localPosition() : go->transform()->position());
        EXPECT_FALSE(go->GetComponent<Game::iTween>()) << "a finished tween removes itself";
    }
    // The plain form: world position over the time.
    Ref<KE::GameObject> go = KE::GameObject::New("Plain");
    Game::iTween::MoveTo(go, Vector3(3, 2, 1), 0.25f);
    Steps(20);
    EXPECT_EQ(Vector3(3, 2, 1), go->transform()->position());
}

TEST_F(TweenTest, TheLastStartedMoveWins)
{
    // At 2 s the first move is still running when the second starts and would outlast it; at 0.1
    // s, 6 frames, it would end during the second. The 150 steps go past the 120 frames of the
    // long one, so a survivor would show in the final position.
    for (float firstTime : {2.0f, 0.1f})
    {
        SCOPED_TRACE(firstTime);
        Ref<KE::GameObject> go = KE::GameObject::New("Button");
        Game::iTween::MoveTo(go, Vector3(-5, 0, 0), firstTime);
        Steps(3);
        Game::iTween::MoveTo(go, Vector3(5, 1, 0), 0.5f);
        Steps(150);
        EXPECT_EQ(Vector3(5, 1, 0), go->transform()->position());
    }
}

TEST_F(TweenTest, StopHaltsWhereTheObjectStands)
{
    Ref<KE::GameObject> go = KE::GameObject::New("Button");
    Game::iTween::MoveTo(go, Vector3(0, 10, 0), 1.0f);
    Steps(10);
    Game::iTween::Stop(go);
    const Vector3 at = go->transform()->position();
    EXPECT_GT(at.y, 0.0f);
    // 80 frames in all, beyond the 60 of the full move, so a tween that was merely paused or still
    // running would have moved the object.
    Steps(70);
    EXPECT_EQ(at, go->transform()->position());
    EXPECT_FALSE(go->GetComponent<Game::iTween>());
}

TEST_F(TweenTest, ADestroyedTargetEndsItsTweensSilently)
{
    Ref<KE::GameObject> lean = KE::GameObject::New("Lean");
    Ref<KE::GameObject> it = KE::GameObject::New("It");
    Game::LeanTween::moveLocalY(lean, 3.0f, 0.5f);
    Game::LeanTween::value(lean, ColorCallback(), KE::Color(), KE::Color(1, 1, 1, 1), 0.5f);
    Game::iTween::MoveTo(it, Vector3(1, 1, 1), 0.5f);
    Steps(5);
    // Taken while the value tween is still running, 5 of its 30 frames in. An equal count after 40
    // more frames proves the callback stopped with its target.
    const size_t calls = gColors.size();
    LogCapture log;
    KE::Object::DestroyImmediate(lean.Get());
    KE::Object::DestroyImmediate(it.Get());
    Steps(40);
    EXPECT_EQ(calls, gColors.size());
    EXPECT_EQ(0, CountLines(log, LogType_Error));
    EXPECT_EQ(0, CountLines(log, LogType_Exception));
}

TEST_F(TweenTest, AnITweenWaitsForItsInactiveObjectALeanTweenDoesNot)
{
    Ref<KE::GameObject> lean = KE::GameObject::New("Lean");
    Ref<KE::GameObject> it = KE::GameObject::New("It");
    lean->SetActive(false);
    it->SetActive(false);
    Game::LeanTween::moveLocalY(lean, 4.0f, 0.25f);
    Game::iTween::MoveTo(it, Vector3(0, 4, 0), 0.25f);
    // Twice the 15 frames that 0.25 s needs. The iTween is a component on the inactive object and
    // stands still, and its waiting time must not count: it runs its move after activation.
    Steps(30);
    EXPECT_EQ(4.0f, lean->transform()->localPosition().y);
    EXPECT_EQ(0.0f, it->transform()->position().y);
    it->SetActive(true);
    Steps(30);
    EXPECT_EQ(4.0f, it->transform()->position().y);
}

TEST_F(TweenTest, ACallbackThatRaisesDoesNotStopOtherTweens)
{
    Ref<KE::GameObject> go = KE::GameObject::New("Mover");
    // The raising tween is started first and on the same object, so the move has to survive both a
    // neighbour's exception and sharing its target.
    Game::LeanTween::value(go, ColorCallback("Throw"), KE::Color(), KE::Color(1, 1, 1, 1), 0.1f);
    Game::LeanTween::moveLocalY(go, 2.0f, 0.2f);
    LogCapture log;
    Steps(30);
    EXPECT_EQ(2.0f, go->transform()->localPosition().y);
}
}

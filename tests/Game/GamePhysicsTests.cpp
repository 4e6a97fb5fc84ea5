// The play scene over the real physics step: the kinematic ball's box and the scrolling tiles meeting trigger boxes
// (gems, walls, the tile-dropping trigger), the ball's fall once the run ends, and gem effects whose particle systems
// the pool clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Game/Kits/Pool.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SphereMovement.h"
#include "GameControllerTestSupport.h"
#include "KorvaEngine/Particles.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/Services/Services.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"

namespace KE = KorvaEngine;
using KE::Ref;
using KE::Vector3;
using Strings = std::vector<std::string>;

namespace
{
// Tolerances in seconds below are multiples of this frame length. It assumes that PhysicsStep
// advances the game clock by 1/60 s.
const float kFrame = 1.0f / 60.0f;

// Each test lays out the floor with StartScene, then drives real physics steps so that contacts
// reach the scripts by themselves. Tests about the ball call RunBallFrom, which starts the run and
// puts the ball at x = -10, where neither the floor nor its gems can reach it within a test.
// Sounds and journal entries are emptied at both points, so later checks see only what the test
// caused.
class GamePhysicsTest : public GameControllerTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first; the quality settings are then created, reset to
        // defaults and registered before a test builds its scene.
        GameControllerTest::SetUp();
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
    }
    void TearDown() override
    {
        // Reverse of SetUp: the base fixture goes down while the quality settings are still
        // registered. The context pointer is then cleared before the object is destroyed, so the
        // context never holds a dangling pointer.
        GameControllerTest::TearDown();
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
    }

    Game::GameController& C() { return *m_Controller.Get(); }
    Game::SphereMovement& Ball() { return *m_Ball->GetComponent<Game::SphereMovement>().Get(); }
    Game::ScriptList& Cubes() { return *C().cubes; }
    ::Rigidbody& Body() { return *reinterpret_cast<::Rigidbody*>(m_Ball->GetComponent<KE::Rigidbody>()->m_CachedPtr); }

    // Sets the flag on the native collider behind the script wrapper, so the wrapper must already
    // be attached to a live native object.
    static void MakeTrigger(const Ref<KE::BoxCollider>& box)
    {
        reinterpret_cast<::BoxCollider*>(box->m_CachedPtr)->SetIsTrigger(true);
    }

    // The scene with trigger boxes on the gems and a kinematic trigger box of `size` at `at` on the tile-dropping
    // object; the floor is laid out in the first frame.
    void StartScene(const Vector3& dropAt = Vector3(2, 0, 3), const Vector3& dropSize = Vector3(0.2f, 1, 0.2f))
    {
        BuildScene();
        // The prefab is changed before the first frame, because that frame spawns the floor and
        // its gems as copies of it.
        MakeTrigger(m_GemPrefab->GetComponent<KE::BoxCollider>());
        Ref<KE::GameObject> drop = KE::GameObject::FindGameObjectWithTag("MoveDownCollider");
        drop->transform()->set_position(dropAt);
        // The body is kinematic and ignores gravity, so the trigger stays at its place while the
        // tiles scroll into it.
        Ref<KE::Rigidbody> body = drop->AddComponent<KE::Rigidbody>();
        body->set_isKinematic(true);
        body->set_useGravity(false);
        Ref<KE::BoxCollider> box = drop->AddComponent<KE::BoxCollider>();
        box->set_size(dropSize);
        MakeTrigger(box);
        // Runs the first frame, which lays out the floor. The two calls after it throw away
        // whatever that start-up recorded.
        Step();
        TakeJournal();
        TakeSounds();
    }

    // A static trigger box of unit size.
    Ref<KE::GameObject> NewTrigger(const char* name, const char* tag, const Vector3& at)
    {
        Ref<KE::GameObject> go = NewObject(name, tag);
        go->transform()->set_position(at);
        MakeTrigger(go->AddComponent<KE::BoxCollider>());
        return go;
    }

    // The run started, with the ball moved off the floor to `at` (it heads along +z).
    void RunBallFrom(const Vector3& at)
    {
        // The run is started first and the ball moved afterwards, so the run is already under way
        // when the ball sets off from the new place.
        C().StartMoving();
        m_Ball->transform()->set_position(at);
        TakeSounds();
        TakeJournal();
    }

    // The spawned copies of a pool prefab, by name prefix.
    std::vector<Ref<KE::GameObject>> Spawned(const std::string& prefix)
    {
        std::vector<Ref<KE::GameObject>> found;
        for (int32_t i = 0; i < m_Pool->transform()->childCount(); ++i)
        {
            // Copies handed back to the pool stay among its children but are inactive, so they are
            // filtered out. Searching with rfind from position 0 can only match at the start of
            // the name.
            Ref<KE::GameObject> child = m_Pool->transform()->GetChild(i)->gameObject();
            if (child->activeSelf() && child->name().rfind(prefix, 0) == 0)
                found.push_back(child);
        }
        return found;
    }

    // Finds the engine object through the wrapper's instance ID, which gives access to particle
    // counts and module settings.
    static ParticleSystem& Native(const Ref<KE::ParticleSystem>& system)
    {
        return *static_cast<ParticleSystem*>(Object::IDToPointer(system.Get()->GetInstanceID()));
    }

    // A looping system of long-lived particles on `go`, playing when it wakes.
    static void AddEmitter(const Ref<KE::GameObject>& go)
    {
        // A lifetime of 5 s is far longer than the 0.5 s an effect is shown, so no particle dies
        // of age during a test. At 120 per second, 10 frames emit about 20 particles.
        ParticleSystem& system = Native(go->AddComponent<KE::ParticleSystem>());
        system.GetReadOnlyState().looping = true;
        system.GetReadOnlyState().lengthInSec = 1.0f;
        system.GetReadOnlyState().playOnAwake = true;
        system.GetInitialModule().startLifetime.scalar = 5.0f;
        system.GetInitialModule().startSpeed.scalar = 0.0f;
        system.GetEmissionModule().GetEmissionData().rate.scalar = 120.0f;
        system.GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
    }

    static int32_t Particles(const Ref<KE::GameObject>& effect)
    {
        // Adds up the root's system and that of its first child. The effect must therefore have a
        // child with a particle system, as the particle test gives it.
        int32_t count = 0;
        count += Native(effect->GetComponent<KE::ParticleSystem>()).GetParticleCount();
        Ref<KE::Transform> child = effect->transform()->GetChild(0);
        count += Native(child->GetComponent<KE::ParticleSystem>()).GetParticleCount();
        return count;
    }

    // Owned by the fixture: created in SetUp and destroyed in TearDown.
    QualitySettings* m_Quality = nullptr;
};

// Counts how often the ad client heard of a game over since the journal was last taken. Reading
// the journal here does not empty it, so repeated calls keep counting the same entries.
int PhysicsResumes()
{
    const Strings journal = Services::Journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), "Ads.Resume"));
}

TEST_F(GamePhysicsTest, ATileScrollingIntoTheDropTriggerFallsThenMakesWay)
{
    StartScene();
    Game::ScriptList& cubes = Cubes();
    Ref<KE::Transform> passed = cubes.At<KE::Transform>(1);
    // Index 44 is the end of the 45-entry list. When the passed tile is removed, this one moves to
    // 43 and the new tile takes 44.
    Ref<KE::Transform> lastBefore = cubes.At<KE::Transform>(44);
    PhysicsSteps(30);
    EXPECT_EQ(0.0f, passed->localPosition().y) << "nothing touches while the floor waits";
    C().StartMoving();

    LogCapture log;
    const double started = KE::Time::time();
    double dropStart = -1.0, gone = -1.0;
    // About 0.64 s until the contact plus 2.1 s until the removal is roughly 165 frames. The limit
    // of 400 only keeps a failing test from looping forever.
    for (int frame = 0; frame < 400 && gone < 0.0; ++frame)
    {
        PhysicsStep();
        const double now = KE::Time::time();
        // The first frame with the tile below 0 is taken as the start of its drop, so the contact
        // is seen through its effect and may be noticed a frame or so late.
        if (dropStart < 0.0 && passed->localPosition().y < 0.0f)
        {
            dropStart = now;
            // The tile's near edge meets the trigger's after (4 - 0.5 - 2.1) / 2.2 s of scrolling.
            EXPECT_NEAR(1.4 / 2.2, now - started, 2.5 * kFrame);
        }
        // One extra frame is allowed on top of the 1 s fall, because dropStart was itself read at
        // the end of a frame. From then until its removal the tile must rest at -8.
        if (dropStart >= 0.0 && now - dropStart >= 1.0 + kFrame && passed->gameObject()->activeSelf())
        {
            EXPECT_FLOAT_EQ(-8.0f, passed->localPosition().y) << "down after 1 s";
        }
        if (!passed->gameObject()->activeSelf())
            gone = now;
    }
    ASSERT_GE(dropStart, 0.0) << "the trigger saw the tile";
    ASSERT_GE(gone, 0.0);
    EXPECT_NEAR(2.1, gone - dropStart, 1.5 * kFrame);
    EXPECT_EQ(45, cubes.Count()) << "replaced in the same step";
    EXPECT_TRUE(cubes.At<KE::Transform>(43) == lastBefore);
    EXPECT_FALSE(cubes.At<KE::Transform>(44) == passed);
    // Warnings, errors and exceptions all fail the test; plain log and debug lines are let
    // through.
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_TRUE(line.kind == LogType_Log || line.kind == LogType_Debug) << line.text;
}

TEST_F(GamePhysicsTest, TheBallPassingTheDropTriggerStartsNothing)
{
    // A strip above the tiles' tops across the ball's way: the ball meets it, no tile does.
    StartScene(Vector3(0, 1.5f, 3.5f), Vector3(40, 1, 0.5f));
    // The strip reaches from y = 1 to 2 and from z = 3.25 to 3.75, and is 40 wide in x so that the
    // ball cannot miss it.
    C().StartMoving();
    LogCapture log;
    // 90 frames at 2.2 units per second carry the ball 3.3 units along z, more than its own length
    // of 1 plus the strip's depth of 0.5. It therefore enters and leaves the trigger within the
    // test.
    PhysicsSteps(90);
    Game::ScriptList& cubes = Cubes();
    ASSERT_EQ(45, cubes.Count());
    // A drop lowers a tile's local y, so an exact 0 on every tile shows that no drop was started.
    for (int32_t i = 0; i < cubes.Count(); ++i)
        EXPECT_EQ(0.0f, cubes.At<KE::Transform>(i)->localPosition().y) << i;
    EXPECT_TRUE(m_Ball->activeSelf());
    EXPECT_FALSE(Ball().gameOver);
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_TRUE(line.kind == LogType_Log || line.kind == LogType_Debug) << line.text;
}

TEST_F(GamePhysicsTest, TheBallTakesAGemThenAWallEndsTheRunAndItFalls)
{
    StartScene();
    RunBallFrom(Vector3(-10, 1.22f, 0));
    Game::GameController& c = C();
    Ref<KE::GameObject> gem =
        m_Pool->Spawn(m_GemPrefab, Vector3(-10, 1.4f, 1.5f), KE::Quaternion::identity())->gameObject();
    // The ball's front reaches the gem after 0.5 / 2.2 s.
    PhysicsSteps(12);
    // The gap is 0.5: the ball's front starts at 0.5 and the gem's near edge lies at 1.0. After 12
    // frames the ball has gone 0.44 and does not touch yet; after 15 frames it has gone 0.55.
    EXPECT_TRUE(gem->activeSelf());
    EXPECT_EQ(0, c.gems);
    PhysicsSteps(3);
    EXPECT_FALSE(gem->activeSelf()) << "taken by the contact";
    EXPECT_EQ(1, c.gems);
    // A gem is worth 2 points and adds 1 to the gem count. The ball made no turn here, so the
    // whole score comes from the gem.
    EXPECT_EQ(2, c.ShownScore());
    EXPECT_EQ(Strings{"gemCollect"}, TakeSounds());
    const auto texts = Spawned("PlusFive");
    ASSERT_EQ(1u, texts.size());
    // The text is spawned at 1.4 + 0.5 = 1.9 and has had at most a few frames to rise, which the
    // tolerance covers.
    EXPECT_NEAR(1.9f, texts[0]->transform()->position().y, 0.1f) << "rising from 0.5 above the gem";
    EXPECT_FLOAT_EQ(1.5f, texts[0]->transform()->position().z);
    const auto effects = Spawned("GemEffect");
    ASSERT_EQ(1u, effects.size());
    EXPECT_FLOAT_EQ(1.4f, effects[0]->transform()->position().y);
    EXPECT_FLOAT_EQ(1.5f, effects[0]->transform()->position().z);

    // The wall, a gem just behind it and a second wall further on.
    NewTrigger("Edge", "gameOverWall", Vector3(-10, 1.22f, 4));
    // The near edges lie at 3.5 for the wall, 3.7 for this gem and 3.9 for the second wall. The
    // ball reaches the last two within about 0.2 s of its fall, before it has dropped far, so it
    // really does touch them.
    Ref<KE::GameObject> late =
        m_Pool->Spawn(m_GemPrefab, Vector3(-10, 1.4f, 4.2f), KE::Quaternion::identity())->gameObject();
    NewTrigger("Edge2", "gameOverWall", Vector3(-10, 1.22f, 4.4f));
    int frames = 0;
    while (!Ball().gameOver && frames < 120)
    {
        PhysicsStep();
        ++frames;
    }
    ASSERT_TRUE(Ball().gameOver);
    // The wall's near edge is at 4 - 0.5 = 3.5. The contact is only noticed after a step has
    // carried the ball in, and a frame's travel is about 0.037, hence a value slightly above 3.5.
    EXPECT_NEAR(3.54f, m_Ball->transform()->position().z + 0.5f, 0.06f) << "ended at the wall's edge";
    EXPECT_TRUE(c.gameOver);
    EXPECT_TRUE(Body().GetUseGravity());
    EXPECT_FALSE(Body().GetIsKinematic());
    EXPECT_FALSE(m_Shadow->activeSelf());
    EXPECT_EQ(Strings{"swoosh"}, TakeSounds());
    EXPECT_EQ(1, PhysicsResumes());

    // Falling: down under gravity, on along +z at the last speed in the fixed steps only.
    const Vector3 from = m_Ball->transform()->position();
    const float fixedStep = KE::Time::fixedDeltaTime();
    float lastY = from.y;
    int fixedSteps = 0;
    // These 60 frames also cover the save that follows 0.5 s after the end of the run, which the
    // checks at the bottom read.
    for (int frame = 0; frame < 60; ++frame)
    {
        const double fixedBefore = GetTimeManager().GetFixedStepClockTime();
        PhysicsStep();
        // A frame need not contain exactly one fixed step. Their number is the advance of the
        // fixed clock divided by the step length, and adding 0.5 rounds it against floating-point
        // error.
        const int stepped = static_cast<int>((GetTimeManager().GetFixedStepClockTime() - fixedBefore) / fixedStep + 0.5);
        fixedSteps += stepped;
        const float y = m_Ball->transform()->position().y;
        // Height is compared only in frames that ran a fixed step, since the ball does not move in
        // the others. The first step is skipped because the fall has barely begun.
        if (fixedSteps > 1 && stepped > 0)
        {
            EXPECT_LT(y, lastY) << frame;
        }
        lastY = y;
    }
    const Vector3 to = m_Ball->transform()->position();
    const float fallTime = fixedSteps * fixedStep;
    // Free fall from rest: 1 s gives 0.5 * 9.81 = 4.9 units down. The tolerance is wide because
    // velocity is integrated step by step, which strays from the exact formula by about half a
    // step's worth of speed.
    EXPECT_NEAR(from.y - 0.5f * 9.81f * fallTime * fallTime, to.y, 0.25f);
    EXPECT_NEAR(from.z + 2.2f * fallTime, to.z, 0.05f);
    EXPECT_FLOAT_EQ(from.x, to.x);

    // The late gem and the second wall were passed through and count for nothing; what was saved 0.5 s after the
    // end matches the end.
    EXPECT_GT(to.z, 4.4f);
    EXPECT_TRUE(late->activeSelf()) << "not taken after the end";
    EXPECT_EQ(1, SavedInt("Gems"));
    EXPECT_EQ(2, SavedInt("BestScore"));
    EXPECT_EQ(2, c.ShownScore());
    EXPECT_TRUE(TakeSounds().empty());
    // Still 1: touching the second wall did not announce another game over.
    EXPECT_EQ(1, PhysicsResumes());
}

TEST_F(GamePhysicsTest, AGemTouchedInTheStepAfterTheWallIsNotTaken)
{
    StartScene();
    RunBallFrom(Vector3(-10, 1.22f, 0));
    NewTrigger("Edge", "gameOverWall", Vector3(-10, 1.22f, 4));
    int frames = 0;
    while (!Ball().gameOver && frames < 120)
    {
        PhysicsStep();
        ++frames;
    }
    ASSERT_TRUE(Ball().gameOver);
    // Right in front of the ball: the next fixed step's move carries it in.
    const float front = m_Ball->transform()->position().z + 0.5f;
    // The gem's near edge is only 0.01 ahead of the ball, and it is spawned after the run has
    // ended, so the first contact can only come afterwards.
    Ref<KE::GameObject> gem =
        m_Pool->Spawn(m_GemPrefab, Vector3(-10, 1.4f, front + 0.5f + 0.01f), KE::Quaternion::identity())->gameObject();
    PhysicsSteps(2);
    // Proves that the ball really moved into the gem. Without this check the test would also pass
    // if the two had never met.
    ASSERT_GT(m_Ball->transform()->position().z + 0.5f, front + 0.01f);
    EXPECT_TRUE(gem->activeSelf());
    EXPECT_EQ(0, C().gems);
    EXPECT_EQ(0, C().ShownScore());
    EXPECT_EQ(Strings{"swoosh"}, TakeSounds());
}

TEST_F(GamePhysicsTest, GemEffectsReturnWithTheirParticlesCleared)
{
    // The effect: a system on the root and one on a child, both alive when the pool takes it back.
    StartScene();
    // Emitters are added to the prefab before a gem is taken, so the effect copies spawned later
    // carry both systems.
    AddEmitter(m_EffectPrefab);
    Ref<KE::GameObject> child = NewObject("Sparks");
    child->transform()->SetParent(m_EffectPrefab->transform(), false);
    AddEmitter(child);
    RunBallFrom(Vector3(-10, 1.22f, 0));

    Ref<KE::GameObject> first;
    for (int use = 0; use < 2; ++use)
    {
        SCOPED_TRACE(use);
        // The gems lie at z = 1.5 and 4.0. The first effect is back in the pool when the ball's
        // front is near 2.1, well short of the second gem's near edge at 3.5.
        const float z = 1.5f + 2.5f * use;
        Ref<KE::GameObject> gem =
            m_Pool->Spawn(m_GemPrefab, Vector3(-10, 1.4f, z), KE::Quaternion::identity())->gameObject();
        int frames = 0;
        while (gem->activeSelf() && frames < 120)
        {
            PhysicsStep();
            ++frames;
        }
        ASSERT_FALSE(gem->activeSelf());
        const auto effects = Spawned("GemEffect");
        ASSERT_EQ(1u, effects.size());
        Ref<KE::GameObject> effect = effects[0];
        if (use == 0)
            first = effect;
        else
            EXPECT_TRUE(effect == first) << "the pool reuses the effect";
        EXPECT_FLOAT_EQ(z, effect->transform()->position().z);
        EXPECT_FLOAT_EQ(1.4f, effect->transform()->position().y);
        int alive = 0;
        while (effect->activeSelf() && alive < 120)
        {
            PhysicsStep();
            ++alive;
            // A check while the effect is shown: both systems must hold particles by now,
            // otherwise the zero count at the end would prove nothing.
            if (alive == 10)
            {
                EXPECT_GT(Native(effect->GetComponent<KE::ParticleSystem>()).GetParticleCount(), 0u);
                EXPECT_GT(Native(effect->transform()->GetChild(0)->GetComponent<KE::ParticleSystem>())
                              .GetParticleCount(),
                          0u);
                EXPECT_TRUE(effect->GetComponent<KE::ParticleSystem>()->IsAlive(true));
            }
        }
        // waitTime 0.5 s after the spawn in the fixed step.
        EXPECT_NEAR(30, alive, 1);
        EXPECT_FALSE(effect->activeSelf());
        // The particles live 5 s and the effect only 0.5 s, so they cannot have run out; zero
        // means that they were removed on return.
        EXPECT_EQ(0, Particles(effect)) << "cleared when returned";
    }
    EXPECT_EQ(2, C().gems);
}
}

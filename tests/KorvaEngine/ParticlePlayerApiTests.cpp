// Particle systems through the script API in a whole player stepped on a virtual 60 Hz clock: a script's LateUpdate
// reads, tests and clears an effect of four systems while the frame's particle jobs are in flight, on job queues of
// 0 and 2 workers. Each test starts and stops an engine, so each runs in a process of its own.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ScriptExceptionText.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Particles.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
const char kEffectAssembly[] = "Assembly-EffectProbe.dll";

// What the effect script's LateUpdate does this frame.
std::function<void()> gLateUpdate;

BrannocObject* EffectProbeLateUpdate(BrannocObject*, void**)
{
    if (gLateUpdate)
        gLateUpdate();
    return nullptr;
}

void RegisterEffectAssembly(BrannocImage* image)
{
    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "EffectProbe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(probe, {.name = "LateUpdate", .thunk = &EffectProbeLateUpdate});
}

// The effect's systems in the order of the walk: R, its child A, A's child C, R's child B.
enum Member
{
    kR,
    kA,
    kC,
    kB,
    kMembers
};
const char* const kNames[kMembers] = {"R", "A", "C", "B"};

class ParticlePlayerApiTest : public PlayerFixture, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(kEffectAssembly, &RegisterEffectAssembly);
        InitializeScriptingBackend();
        // Main data holds the game object with the effect script; level 0 is empty.
        PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile& mainData) {
            BrannocScript* script = builttest::BuildListedScript(mainData, "EffectProbe", kEffectAssembly);
            builttest::BuildScriptedObject(mainData, "Probe", script);
            BuildGameObject(builder.AddFile("level0"), "Scene", nullptr);
        });
        ASSERT_TRUE(StartPlayer());
        SetTestFrameSeconds(1.0 / 60.0);
        PlayerLoop(false, true, nullptr);
        PlayerLoop(false, true, nullptr);
        // The frame's particle jobs on a queue of the case's workers.
        DestroyJobQueue();
        CreateJobQueue(GetParam());
    }

    // The runtime keeps tables in static storage that outlive the allocators RuntimeCleanup destroys: the process
    // ends with it still up.
    void TearDown() override
    {
        gLateUpdate = nullptr;
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // An inactive game object with a non-looping system emitting 20 particles a second.
    static ParticleSystem& MakeSystem(const char* name, ParticleSystem* parent, float startDelay, float length,
                                      float lifetime)
    {
        Korva::GameObject& gameObject =
            CreateGameObjectWithHideFlags(name, false, 0, "Transform", "ParticleSystem", nullptr);
        ParticleSystem& system = *gameObject.QueryComponent<ParticleSystem>();
        ParticleSystemReadOnlyState& ro = system.GetReadOnlyState();
        ro.looping = false;
        ro.startDelay = startDelay;
        ro.lengthInSec = length;
        system.GetInitialModule().startLifetime.scalar = lifetime;
        system.GetEmissionModule().GetEmissionData().rate.scalar = 20.0f;
        system.GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        if (parent != nullptr)
            gameObject.QueryComponent<Transform>()->SetParent(parent->GetGameObject().QueryComponent<Transform>());
        return system;
    }

    // The effect shaped like the game's gem burst, played on awake when its root becomes active. C outlives the
    // others, so the effect stays alive on C's particles alone for a while.
    void MakeEffect()
    {
        m_Systems[kR] = &MakeSystem("R", nullptr, 0.05f, 0.5f, 0.25f);
        m_Systems[kA] = &MakeSystem("A", m_Systems[kR], 0.0f, 0.25f, 0.25f);
        m_Systems[kC] = &MakeSystem("C", m_Systems[kA], 0.0f, 0.25f, 1.0f);
        m_Systems[kB] = &MakeSystem("B", m_Systems[kR], 0.0f, 0.75f, 0.1f);
        for (int member : {kC, kA, kB, kR})
            m_Systems[member]->GetGameObject().Activate();
        for (ParticleSystem* system : m_Systems)
            m_Wrappers.push_back(reinterpret_cast<KE::ParticleSystem*>(Scripting::ScriptingWrapperFor(system)));
    }

    std::array<size_t, kMembers> Counts() const
    {
        std::array<size_t, kMembers> counts{};
        for (int i = 0; i < kMembers; ++i)
            counts[i] = m_Systems[i]->GetParticleCount();
        return counts;
    }

    std::array<ParticleSystem*, kMembers> m_Systems{};
    std::vector<KE::ParticleSystem*> m_Wrappers;
};

// What the script saw in one frame's LateUpdate.
struct Seen
{
    bool jobsInFlight = false;
    bool synced = false;
    bool effectAlive = false;
    std::array<bool, kMembers> alive{};
    std::array<bool, kMembers> engineAlive{};
};

TEST_P(ParticlePlayerApiTest, ScriptFollowsAnEffectUntilItDies)
{
    MakeEffect();
    KE::ParticleSystem* root = m_Wrappers[kR];
    float startDelay = -1.0f;
    std::vector<std::string> walk;
    std::vector<Seen> frames;
    gLateUpdate = [&] {
        Seen seen;
        seen.jobsInFlight = gParticleSystemManager.jobsScheduled;
        if (frames.empty())
        {
            startDelay = root->startDelay();
            BrannocArray* systems = KE::ParticleSystem::GetParticleSystems(KE::Ref<KE::ParticleSystem>(root));
            for (uintptr_t i = 0; systems != nullptr && i < brannoc_array_length(systems); ++i)
                walk.push_back((*reinterpret_cast<KE::ParticleSystem**>(
                                    brannoc_array_addr_with_size(systems, sizeof(KE::ParticleSystem*), i)))
                                   ->gameObject()
                                   ->name());
        }
        seen.effectAlive = root->IsAlive(true);
        seen.synced = !gParticleSystemManager.jobsScheduled;
        for (int i = 0; i < kMembers; ++i)
        {
            seen.alive[i] = m_Wrappers[i]->IsAlive(false);
            seen.engineAlive[i] = m_Systems[i]->IsAlive();
        }
        frames.push_back(seen);
    };
    for (int frame = 0; frame < 90; ++frame)
        PlayerLoop(false, true, nullptr);

    ASSERT_EQ(90u, frames.size());
    EXPECT_FLOAT_EQ(0.05f, startDelay);
    EXPECT_EQ((std::vector<std::string>{"R", "A", "C", "B"}), walk);
    int deadFrom = -1;
    bool aliveOnChildrenOnly = false;
    for (size_t f = 0; f < frames.size(); ++f)
    {
        const Seen& seen = frames[f];
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_TRUE(seen.jobsInFlight);
        EXPECT_TRUE(seen.synced);
        EXPECT_EQ(seen.engineAlive, seen.alive);
        EXPECT_EQ(seen.alive[kR] || seen.alive[kA] || seen.alive[kC] || seen.alive[kB], seen.effectAlive);
        aliveOnChildrenOnly |= seen.effectAlive && !seen.alive[kR];
        if (!seen.effectAlive && deadFrom < 0)
            deadFrom = (int)f;
        if (deadFrom >= 0)
        {
            EXPECT_FALSE(seen.effectAlive) << "dead since frame " << deadFrom;
        }
    }
    EXPECT_EQ((std::array<bool, kMembers>{true, true, true, true}), frames[0].alive);
    EXPECT_TRUE(aliveOnChildrenOnly);
    // C's last particle, born before its 0.25 s cycle ends, lives a second.
    EXPECT_GT(deadFrom, 60);
    EXPECT_LE(deadFrom, 80);
    EXPECT_EQ((std::array<size_t, kMembers>{}), Counts());
}

// Clear(true) as the frame's first particle call from LateUpdate waits for the frame's jobs and empties all four
// systems; nothing the jobs computed lands afterwards. A destroyed system raises before any wait.
TEST_P(ParticlePlayerApiTest, ClearFromLateUpdateWaitsForTheFramesJobs)
{
    MakeEffect();
    ParticleSystem& goneSystem = MakeSystem("Gone", nullptr, 0.0f, 1.0f, 1.0f);
    goneSystem.GetGameObject().Activate();
    KE::ParticleSystem* gone = reinterpret_cast<KE::ParticleSystem*>(Scripting::ScriptingWrapperFor(&goneSystem));
    DestroyObjectHighLevel(&goneSystem.GetGameObject());

    KE::ParticleSystem* root = m_Wrappers[kR];
    std::array<size_t, kMembers> before{};
    std::vector<std::string> raised;
    bool pendingAtEntry = false, pendingAfterRaise = false, pendingAfterClear = true;
    std::array<size_t, kMembers> cleared{{1, 1, 1, 1}};
    int frame = 0;
    gLateUpdate = [&] {
        ++frame;
        if (frame == 11)
        {
            root->IsAlive(true);
            before = Counts();
        }
        if (frame != 12)
            return;
        pendingAtEntry = gParticleSystemManager.jobsScheduled;
        const std::pair<const char*, std::function<void()>> calls[] = {
            {"startDelay", [&] { gone->startDelay(); }},
            {"Internal_Clear", [&] { gone->Internal_Clear(); }},
            {"Internal_IsAlive", [&] { gone->Internal_IsAlive(); }},
        };
        for (const auto& call : calls)
            raised.push_back(std::string(call.first) + " " + RaisedText(call.second));
        pendingAfterRaise = gParticleSystemManager.jobsScheduled;
        root->Clear(true);
        pendingAfterClear = gParticleSystemManager.jobsScheduled;
        cleared = Counts();
    };
    for (int i = 0; i < 12; ++i)
        PlayerLoop(false, true, nullptr);

    ASSERT_EQ(12, frame);
    for (int i = 0; i < kMembers; ++i)
        EXPECT_GT(before[i], 0u) << kNames[i];
    const std::string empty = "System.NullReferenceException: \"\"";
    EXPECT_EQ((std::vector<std::string>{"startDelay " + empty, "Internal_Clear " + empty,
                                        "Internal_IsAlive " + empty}),
              raised);
    EXPECT_TRUE(pendingAtEntry);
    EXPECT_TRUE(pendingAfterRaise);
    EXPECT_FALSE(pendingAfterClear);
    EXPECT_EQ((std::array<size_t, kMembers>{}), cleared);
    // The rest of the frame finished the update without bringing particles back.
    EXPECT_EQ((std::array<size_t, kMembers>{}), Counts());
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);
    // The systems still play and emit again in the next frames.
    gLateUpdate = nullptr;
    for (int i = 0; i < 6; ++i)
        PlayerLoop(false, true, nullptr);
    EXPECT_GT(m_Systems[kB]->GetParticleCount(), 0u);
    EXPECT_TRUE(root->IsAlive(true));
}

INSTANTIATE_TEST_SUITE_P(Workers, ParticlePlayerApiTest, testing::Values(0, 2));
} // namespace

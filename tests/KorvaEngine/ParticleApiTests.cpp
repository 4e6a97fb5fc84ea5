// Particle systems through the script API over the real particle module: the hierarchy walk, clearing and the
// alive test, and the bindings' wait for the frame's particle jobs.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ObjectModelTestSupport.h"
#include "KorvaEngine/Particles.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Scripting/Scripting.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace Game
{
// The concrete legacy emitter's script class, as the engine names it.
struct EllipsoidParticleEmitter : KorvaEngine::ParticleEmitter
{
    static BrannocClass* s_Class;
};
// Null until RegisterParticleTestClasses runs; AddComponent with this type needs it set.
BrannocClass* EllipsoidParticleEmitter::s_Class = nullptr;
}

namespace
{
// Called through the hook while the game assembly is being defined. It reads the parent's s_Class
// at that moment, so the engine's script classes must already be bound by then.
void RegisterParticleTestClasses(BrannocImage* image)
{
    Game::EllipsoidParticleEmitter::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                     .name = "EllipsoidParticleEmitter",
                                     .parent = KE::ParticleEmitter::s_Class,
                                     .flags = 0});
}

// Setting the hook during static initialisation puts it ahead of every SetUpTestSuite, whichever
// suite runs first. The hook holds a single function, so another assignment to it in the same
// program would replace this one.
const bool gParticleApiRegistered = [] {
    gRegisterMoreGameClasses = &RegisterParticleTestClasses;
    return true;
}();

// The systems Internal_IsAlive was asked about, in order: a counter stands in front of the binding.
std::vector<BrannocObject*> gAskedAlive;
uint8_t (*gIsAliveBinding)(BrannocObject*) = nullptr;

// Notes the system before forwarding, so the order of questions is kept even for a call that
// raises. The answer is the real binding's, unchanged.
uint8_t CountedIsAlive(BrannocObject* self)
{
    gAskedAlive.push_back(self);
    return gIsAliveBinding(self);
}

// The component query of this transform raises, as a query could end the walk midway.
BrannocObject* gRefusedQuery = nullptr;
// The real component query, to which every call but the refused one goes on.
void (*gGetComponentBinding)(BrannocObject*, BrannocObject*, void*) = nullptr;

void RefusingGetComponent(BrannocObject* self, BrannocObject* type, void* oneFurtherThanResultValue)
{
    // With no refusal set gRefusedQuery is null; the first test keeps a null self from matching
    // it, so such a call still reaches the real binding.
    if (self != nullptr && self == gRefusedQuery)
        brannoc::RaiseNew("System", "InvalidOperationException", "query refused");
    gGetComponentBinding(self, type, oneFurtherThanResultValue);
}

// Puts the stand-ins in front of their bindings once, before any call resolves them.
void InstallBindingStandIns()
{
    if (gIsAliveBinding != nullptr)
        return;
    const char isAlive[] = "KorvaEngine.ParticleSystem::Internal_IsAlive";
    gIsAliveBinding = reinterpret_cast<uint8_t (*)(BrannocObject*)>(brannoc_lookup_internal_call(isAlive));
    ASSERT_NE(nullptr, gIsAliveBinding);
    // Registering replaces what the name leads to, so it has to follow the lookup that saved the
    // real binding.
    brannoc_add_internal_call(isAlive, reinterpret_cast<const void*>(&CountedIsAlive));
    const char getComponent[] = "KorvaEngine.Component::GetComponentFastPath(System.Type,System.IntPtr)";
    gGetComponentBinding =
        reinterpret_cast<void (*)(BrannocObject*, BrannocObject*, void*)>(brannoc_lookup_internal_call(getComponent));
    ASSERT_NE(nullptr, gGetComponentBinding);
    brannoc_add_internal_call("KorvaEngine.Component::GetComponentFastPath",
                              reinterpret_cast<const void*>(&RefusingGetComponent));
}

// Builds small particle hierarchies through the script API and reads or changes their native state
// directly. Tests that destroy objects themselves also clear m_Systems, because Counts and Native
// need living systems.
class ParticleApiTest : public ObjectScriptTest
{
public:
    static void SetUpTestSuite()
    {
        ObjectScriptTest::SetUpTestSuite();
        InstallBindingStandIns();
    }

    void SetUp() override
    {
        // True once the initialiser above has set the hook; without it the legacy emitter's script
        // class would stay null.
        ASSERT_TRUE(gParticleApiRegistered);
        ObjectScriptTest::SetUp();
        m_Quality = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        m_Quality->Reset();
        // The context only borrows the pointer for the length of a test; the fixture owns the
        // object and takes it out again in TearDown.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
        // A fixed step of 1/60 s makes emission predictable: a rate of 600 per second gives about
        // 10 particles in one update.
        GetTimeManager().SetDeltaTime(1.0f / 60.0f);
    }

    // The order matters. A test that stopped early may leave jobs scheduled, and these must finish
    // before the systems they work on are destroyed. The quality settings leave the context before
    // they are destroyed, so the context never points at a dead object.
    void TearDown() override
    {
        if (gParticleSystemManager.jobsScheduled)
            ParticleSystem::EndUpdateAll();
        ObjectScriptTest::TearDown();
        EXPECT_TRUE(gParticleSystemManager.systems.empty());
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
    }

    // A game object with a particle system, below parent when given; long-lived particles, no emission, not
    // playing (the world plays here, so the new system started on awake: back to its initial state).
    Ref<KE::ParticleSystem> NewSystem(const char* name, const Ref<KE::GameObject>& parent = Ref<KE::GameObject>())
    {
        // The object is placed below its parent before the system is added, so the component
        // starts out in its final place in the hierarchy.
        Ref<KE::GameObject> gameObject = NewObject(name, parent);
        Ref<KE::ParticleSystem> system = gameObject->AddComponent<KE::ParticleSystem>();
        ParticleSystem& native = Native(system);
        // 100 s of life against steps of 1/60 s: no particle dies of age during a test, so counts
        // change only through emission and Clear.
        native.GetInitialModule().startLifetime.scalar = 100.0f;
        native.GetInitialModule().startSpeed.scalar = 0.0f;
        native.GetEmissionModule().GetEmissionData().rate.scalar = 0.0f;
        // Rebuilds the curve's optimised form after its scalar has changed; the jobs test does the
        // same when it raises the rate.
        native.GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        // Together with the removal from the manager this undoes the start on awake. Without it
        // "never played" would count as playing, and IsAlive would be true for every new system.
        native.GetState().isPlaying = false;
        native.GetState().restartPending = true;
        native.RemoveFromManager();
        // Keyed by name: a second system of the same name replaces the first entry, so names must
        // differ within one hierarchy.
        m_Systems[name] = system;
        return system;
    }

    static Ref<KE::GameObject> NewObject(const char* name, const Ref<KE::GameObject>& parent = Ref<KE::GameObject>())
    {
        Ref<KE::GameObject> gameObject = KE::GameObject::New(name);
        // A destroyed parent also tests false, in which case the new object stays at the top
        // level.
        if (parent)
            gameObject->transform()->SetParent(parent->transform());
        return gameObject;
    }

    static ParticleSystem& Native(const Ref<KE::ParticleSystem>& system)
    {
        // Goes by way of the instance ID. A destroyed wrapper's ID is 0 and the result is
        // dereferenced unchecked, so call this for living systems only.
        return *static_cast<ParticleSystem*>(Object::IDToPointer(system.Get()->GetInstanceID()));
    }

    // Starts the particles directly, past the emission module whose rate is 0, so the count is
    // exact and no update has to run first.
    static void AddParticles(const Ref<KE::ParticleSystem>& system, unsigned long count)
    {
        ParticleSystem& native = Native(system);
        ParticleSystem::StartParticles(native, native.GetParticles(), 0.0f, 0.0f, 0.0f, 0, count, 0.0f);
    }

    // The effect shaped like the game's gem burst: R with A (C below A) and B.
    Ref<KE::ParticleSystem> NewEffect()
    {
        // The order of creation sets the order of siblings: A comes before B, so a depth-first
        // walk gives R, A, C, B although B is made last.
        Ref<KE::ParticleSystem> root = NewSystem("R");
        Ref<KE::ParticleSystem> a = NewSystem("A", root->gameObject());
        NewSystem("C", a->gameObject());
        NewSystem("B", root->gameObject());
        return root;
    }

    // Puts "null" in for an empty slot, so an array longer than the systems found fails the
    // comparison instead of passing unseen.
    static std::vector<std::string> Names(BrannocArray* systems)
    {
        std::vector<std::string> names;
        for (uintptr_t i = 0; i < brannoc_array_length(systems); ++i)
        {
            KE::ParticleSystem* system = *reinterpret_cast<KE::ParticleSystem**>(
                brannoc_array_addr_with_size(systems, sizeof(KE::ParticleSystem*), i));
            names.push_back(system == nullptr ? "null" : system->gameObject()->name());
        }
        return names;
    }

    // Reads every system in m_Systems, so entries whose system was destroyed must be erased first.
    // The map sorts by name: A, B, C, R.
    std::map<std::string, size_t> Counts()
    {
        std::map<std::string, size_t> counts;
        for (auto& [name, system] : m_Systems)
            counts[name] = Native(system).GetParticleCount();
        return counts;
    }

    // Valid between SetUp and TearDown.
    QualitySettings* m_Quality = nullptr;
    std::map<std::string, Ref<KE::ParticleSystem>> m_Systems;
};

// Tells two sources of the same exception class apart. This text comes with the calls that include
// children, whose walk gives null for a destroyed root; a binding called on a destroyed system
// raises with an empty message.
const char kNullDereference[] = "Object reference not set to an instance of an object.";

TEST_F(ParticleApiTest, GetParticleSystemsWalksDepthFirstAndStopsAtAGap)
{
    struct Case
    {
        const char* name;
        // Gets the fixture as an argument because the table's lambdas capture nothing.
        std::function<Ref<KE::ParticleSystem>(ParticleApiTest&)> build;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"lone root", [](ParticleApiTest& t) { return t.NewSystem("R"); }, {"R"}},
        {"R with A (C below A) and B", [](ParticleApiTest& t) { return t.NewEffect(); }, {"R", "A", "C", "B"}},
        {"a plain child hides its subtree",
         [](ParticleApiTest& t) {
             Ref<KE::ParticleSystem> root = t.NewSystem("R");
             // This object has no particle system. The walk does not look below it, so "Hidden" is
             // missing from the result although it has one, while the sibling B is still found.
             Ref<KE::GameObject> gap = NewObject("Gap", root->gameObject());
             t.NewSystem("Hidden", gap);
             t.NewSystem("B", root->gameObject());
             return root;
         },
         {"R", "B"}},
        {"a destroyed child system ends its branch",
         [](ParticleApiTest& t) {
             Ref<KE::ParticleSystem> root = t.NewSystem("R");
             Ref<KE::ParticleSystem> a = t.NewSystem("A", root->gameObject());
             t.NewSystem("C", a->gameObject());
             t.m_Systems.erase("A");
             // Destroys the component only. Its game object stays, with C still below it, and so
             // becomes a gap like the one in the case before.
             KE::Object::DestroyImmediate(a.Get());
             return root;
         },
         {"R"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ref<KE::ParticleSystem> root = c.build(*this);
        EXPECT_EQ(c.expected, Names(KE::ParticleSystem::GetParticleSystems(root)));
        // The cases reuse the names R, A and B, so each starts from an empty scene and an empty
        // map.
        DestroyAllGameObjects();
        m_Systems.clear();
    }

    // A missing root gives null and not an empty array; a destroyed one does the same below.
    EXPECT_EQ(nullptr, KE::ParticleSystem::GetParticleSystems(Ref<KE::ParticleSystem>()));
    Ref<KE::ParticleSystem> gone = NewSystem("Gone");
    KE::Object::DestroyImmediate(gone.Get());
    m_Systems.clear();
    EXPECT_EQ(nullptr, KE::ParticleSystem::GetParticleSystems(gone));
    ExpectRaises([&] { gone->Clear(true); }, "System.NullReferenceException", kNullDereference);
    ExpectRaises([&] { gone->IsAlive(true); }, "System.NullReferenceException", kNullDereference);
}

TEST_F(ParticleApiTest, ClearWithAndWithoutChildren)
{
    Ref<KE::ParticleSystem> root = NewEffect();
    for (auto& [name, system] : m_Systems)
        AddParticles(system, 3);

    root->Clear(false);
    // Only the root is emptied here, which leaves the children their three particles for the
    // second call to clear.
    EXPECT_EQ((std::map<std::string, size_t>{{"A", 3}, {"B", 3}, {"C", 3}, {"R", 0}}), Counts());
    root->Clear(true);
    EXPECT_EQ((std::map<std::string, size_t>{{"A", 0}, {"B", 0}, {"C", 0}, {"R", 0}}), Counts());
}

TEST_F(ParticleApiTest, IsAliveWithAndWithoutChildren)
{
    Ref<KE::ParticleSystem> root = NewEffect();
    // Only the grandchild holds particles.
    AddParticles(m_Systems["C"], 2);
    // The root neither plays nor holds particles, so the answer can turn true only through C, two
    // levels down. B has no children and stays false.
    EXPECT_FALSE(root->IsAlive(false));
    EXPECT_TRUE(root->IsAlive(true));
    EXPECT_FALSE(m_Systems["B"]->IsAlive(true));
    m_Systems["C"]->Clear(false);
    EXPECT_FALSE(root->IsAlive(true));
    // Playing is enough: B has no particles, yet the root's answer with children turns true.
    Native(m_Systems["B"]).Play();
    EXPECT_TRUE(root->IsAlive(true));
}

TEST_F(ParticleApiTest, IsAliveWithChildrenStopsAskingAtTheFirstAliveSystem)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> holding; // systems given a particle
        bool alive;
        // The systems asked, up to and including the first alive one. With A and B holding
        // particles the walk order R, A, C, B ends at A; with B alone all four are asked.
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"none alive", {}, false, {"R", "A", "C", "B"}},
        {"the root alive", {"R", "C"}, true, {"R"}},
        {"the first child alive", {"A", "B"}, true, {"R", "A"}},
        {"only the last alive", {"B"}, true, {"R", "A", "C", "B"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ref<KE::ParticleSystem> root = NewEffect();
        for (const char* name : c.holding)
            AddParticles(m_Systems[name], 1);
        // Cleared after the effect is built, so that only the questions of the next call are
        // recorded.
        gAskedAlive.clear();
        EXPECT_EQ(c.alive, root->IsAlive(true));
        std::vector<std::string> asked;
        // The record holds bare object pointers, so the names are read before the objects are
        // destroyed at the end of the case.
        for (BrannocObject* system : gAskedAlive)
            asked.push_back(static_cast<KE::ParticleSystem*>(system)->gameObject()->name());
        EXPECT_EQ(c.asked, asked);
        gAskedAlive.clear();
        root->IsAlive(false);
        // Without children only the root itself is asked, whatever the children hold.
        EXPECT_EQ(std::vector<BrannocObject*>{root.Get()}, gAskedAlive);
        DestroyAllGameObjects();
        m_Systems.clear();
    }
}

// A query that raises midway ends the walk: the exception reaches the caller, nothing is cleared, and the next walk
// starts afresh.
TEST_F(ParticleApiTest, AnExceptionEndingTheWalkReachesTheCaller)
{
    Ref<KE::ParticleSystem> root = NewEffect();
    for (auto& [name, system] : m_Systems)
        AddParticles(system, 2);
    gRefusedQuery = m_Systems["C"]->transform().Get();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"GetParticleSystems", [&] { KE::ParticleSystem::GetParticleSystems(root); }},
        {"Clear", [&] { root->Clear(true); }},
        {"IsAlive", [&] { root->IsAlive(true); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        ExpectRaises(call.second, "System.InvalidOperationException", "query refused");
    }
    // Reset before the last walk, which has to succeed; left set, it would carry over into later
    // tests.
    gRefusedQuery = nullptr;
    // R and A were visited before the refusal and still hold their particles: the walk is complete
    // before anything is cleared.
    EXPECT_EQ((std::map<std::string, size_t>{{"A", 2}, {"B", 2}, {"C", 2}, {"R", 2}}), Counts());
    // No R or A from the three broken walks may show up twice here.
    EXPECT_EQ((std::vector<std::string>{"R", "A", "C", "B"}), Names(KE::ParticleSystem::GetParticleSystems(root)));
}

TEST_F(ParticleApiTest, InternalIsAliveFollowsTheSystemsState)
{
    struct Case
    {
        const char* name;
        std::function<void(const Ref<KE::ParticleSystem>&)> arrange;
        // The rows add up to this rule: alive means playing or holding particles, and in either
        // case on an active object.
        bool alive;
    };
    const Case cases[] = {
        {"never played", [](const Ref<KE::ParticleSystem>&) {}, false},
        {"playing without particles", [](const Ref<KE::ParticleSystem>& s) { Native(s).Play(); }, true},
        {"finishing with particles",
         [](const Ref<KE::ParticleSystem>& s) {
             AddParticles(s, 1);
             // Not playing, but one particle is left, so the system still counts as alive.
             Native(s).GetState().isPlaying = false;
         },
         true},
        {"stopped",
         [](const Ref<KE::ParticleSystem>& s) {
             // No update runs after Play, so the system has no particles, and with playing
             // switched off nothing keeps it alive.
             Native(s).Play();
             Native(s).GetState().isPlaying = false;
             Native(s).GetState().restartPending = true;
         },
         false},
        {"object deactivated",
         [](const Ref<KE::ParticleSystem>& s) {
             Native(s).Play();
             AddParticles(s, 1);
             // Playing and holding a particle would each be enough; deactivating the object
             // overrides both.
             s->gameObject()->SetActive(false);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ref<KE::ParticleSystem> system = NewSystem("S");
        c.arrange(system);
        EXPECT_EQ(c.alive, system->Internal_IsAlive());
        DestroyAllGameObjects();
        m_Systems.clear();
    }
}

TEST_F(ParticleApiTest, StartDelayReadsTheSystem)
{
    Ref<KE::ParticleSystem> system = NewSystem("S");
    // Written straight into the native state, so the script property must read this very field.
    Native(system).GetReadOnlyState().startDelay = 0.25f;
    EXPECT_FLOAT_EQ(0.25f, system->startDelay());
}

TEST_F(ParticleApiTest, DestroyedSystemRaisesTheEmptyNullReferenceBeforeWaiting)
{
    // With no workers the scheduled jobs stay pending until something syncs, which makes a wait
    // visible as jobsScheduled turning false.
    CreateJobQueue(0);
    Ref<KE::ParticleSystem> live = NewSystem("Live");
    // Gives the update a system to schedule jobs for; the assertion below depends on it.
    Native(live).Play();
    Ref<KE::ParticleSystem> gone = NewSystem("Gone");
    KE::Object::DestroyImmediate(gone.Get());
    m_Systems.erase("Gone");
    ParticleSystem::BeginUpdateAll();
    ASSERT_TRUE(gParticleSystemManager.jobsScheduled);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"startDelay", [&] { gone->startDelay(); }},
        {"Internal_Clear", [&] { gone->Internal_Clear(); }},
        {"Internal_IsAlive", [&] { gone->Internal_IsAlive(); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        // The empty message shows that the binding itself raised on the destroyed system, and the
        // check after it that this came before any sync.
        ExpectRaises(call.second, "System.NullReferenceException", "");
        // Without workers the jobs run only at the sync: still pending.
        EXPECT_TRUE(gParticleSystemManager.jobsScheduled);
    }
    // The jobs end first, then their systems go, and the queue goes last.
    ParticleSystem::EndUpdateAll();
    DestroyAllGameObjects();
    m_Systems.clear();
    DestroyJobQueue();
}

TEST_F(ParticleApiTest, LegacyMembersReachTheEngineFields)
{
    Ref<KE::GameObject> gameObject = NewObject("Legacy");
    Ref<KE::ParticleEmitter> emitter = gameObject->AddComponent<Game::EllipsoidParticleEmitter>();
    ASSERT_TRUE(emitter);
    // The leading :: picks the engine's own class; the script class of the same name lives in
    // KorvaEngine.
    auto& nativeEmitter = *static_cast<::ParticleEmitter*>(Object::IDToPointer(emitter.Get()->GetInstanceID()));
    // The script class was defined by the test, yet it must lead to the engine's concrete emitter,
    // matched by name.
    EXPECT_EQ(ClassID(EllipsoidParticleEmitter), nativeEmitter.GetClassID());

    for (size_t count : {0u, 1u, 5u})
    {
        nativeEmitter.GetParticles().resize_initialized(count);
        EXPECT_EQ((int32_t)count, emitter->particleCount()) << count;
        // The particle storage must start on a 16-byte boundary for each size tried; a null
        // pointer for no particles would pass as well.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(nativeEmitter.GetParticles().data()) % 16);
    }
    // Both directions are covered, false to true and back, so a setter that ignores its argument
    // fails.
    for (bool emit : {false, true, false})
    {
        emitter->set_emit(emit);
        EXPECT_EQ(emit, nativeEmitter.GetEmit());
    }

    Ref<KE::ParticleAnimator> animator = gameObject->AddComponent<KE::ParticleAnimator>();
    ASSERT_TRUE(animator);
    auto& nativeAnimator = *static_cast<::ParticleAnimator*>(Object::IDToPointer(animator.Get()->GetInstanceID()));
    EXPECT_EQ(0, nativeAnimator.m_Autodestruct);
    animator->set_autodestruct(true);
    // The native field is a number, so the script's bool has to arrive as exactly 0 or 1.
    EXPECT_EQ(1, nativeAnimator.m_Autodestruct);
    animator->set_autodestruct(false);
    EXPECT_EQ(0, nativeAnimator.m_Autodestruct);

    // Only the components are destroyed; their wrappers stay behind and each member called on them
    // must raise.
    KE::Object::DestroyImmediate(emitter.Get());
    KE::Object::DestroyImmediate(animator.Get());
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"emit", [&] { emitter->set_emit(true); }},
        {"particleCount", [&] { emitter->particleCount(); }},
        {"autodestruct", [&] { animator->set_autodestruct(true); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        ExpectRaises(call.second, "System.NullReferenceException", "");
    }
}

// The parameter is the number of job workers.
class ParticleJobsApiTest : public ParticleApiTest, public testing::WithParamInterface<int>
{
};

// Clear(true) from late in the frame, while the frame's jobs may still run: it waits for them and leaves all four
// systems empty; the frame's later calls return at once.
TEST_P(ParticleJobsApiTest, ClearWithChildrenWaitsForTheFramesJobs)
{
    CreateJobQueue(GetParam());
    Ref<KE::ParticleSystem> root = NewEffect();
    for (auto& [name, system] : m_Systems)
    {
        // 600 per second over a step of 1/60 s is about 10 particles for each system in one
        // update, enough for the check that every count is above 0.
        Native(system).GetEmissionModule().GetEmissionData().rate.scalar = 600.0f;
        Native(system).GetEmissionModule().GetEmissionData().rate.RebuildOptimizedCurves();
        Native(system).Play();
    }
    // One whole update first, so that each system has particles before the clearing is tested.
    ParticleSystem::BeginUpdateAll();
    ParticleSystem::EndUpdateAll();
    for (auto& [name, count] : Counts())
        EXPECT_GT(count, 0u) << name;

    // Begun and not ended: the calls that follow find the frame's jobs still scheduled.
    ParticleSystem::BeginUpdateAll();
    EXPECT_TRUE(root->IsAlive(true));
    // The first call on a system has already synced the whole update, so the Clear after it has
    // nothing left to wait for.
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);
    root->Clear(true);
    // Were a job still running after Clear, it could emit again and leave a count above 0.
    EXPECT_EQ((std::map<std::string, size_t>{{"A", 0}, {"B", 0}, {"C", 0}, {"R", 0}}), Counts());
    ParticleSystem::EndUpdateAll();

    // Outside the particle update a call does not wait.
    EXPECT_FALSE(gParticleSystemManager.jobsScheduled);
    // The systems are empty but still playing, so the answer stays true.
    EXPECT_TRUE(root->IsAlive(true));
    DestroyAllGameObjects();
    m_Systems.clear();
    DestroyJobQueue();
}

// With 0 workers the jobs run only at the sync; with 2 they may already be running while the
// script calls arrive.
INSTANTIATE_TEST_SUITE_P(Workers, ParticleJobsApiTest, testing::Values(0, 2));

// Needs neither fixture nor script runtime: the record is plain memory.
TEST(ParticleRecordTest, FieldsInOrderAndPropertiesReachTheirFields)
{
    // 15 floats of 4 bytes: three each for position and velocity, five single values, four for the
    // colour. The colour starts at 44 and ends at 60, so there is no padding.
    static_assert(sizeof(KE::Particle) == 60);
    EXPECT_EQ(0u, offsetof(KE::Particle, m_Position));
    EXPECT_EQ(12u, offsetof(KE::Particle, m_Velocity));
    EXPECT_EQ(24u, offsetof(KE::Particle, m_Size));
    EXPECT_EQ(28u, offsetof(KE::Particle, m_Rotation));
    EXPECT_EQ(32u, offsetof(KE::Particle, m_AngularVelocity));
    EXPECT_EQ(36u, offsetof(KE::Particle, m_Energy));
    EXPECT_EQ(40u, offsetof(KE::Particle, m_StartEnergy));
    EXPECT_EQ(44u, offsetof(KE::Particle, m_Color));

    KE::Particle particle{};
    particle.set_position(KE::Vector3(1, 2, 3));
    particle.set_velocity(KE::Vector3(4, 5, 6));
    particle.set_size(7);
    particle.set_rotation(8);
    particle.set_angularVelocity(9);
    particle.set_energy(10);
    particle.set_startEnergy(11);
    particle.set_color(KE::Color(0.1f, 0.2f, 0.3f, 0.4f));
    // Reading the record as a run of floats checks each setter against its place in memory. The
    // values all differ, so two swapped fields would show.
    const float* raw = reinterpret_cast<const float*>(&particle);
    const float expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0.1f, 0.2f, 0.3f, 0.4f};
    for (size_t i = 0; i < 15; ++i)
        EXPECT_FLOAT_EQ(expected[i], raw[i]) << i;
    // The getters are checked on the last component, z or alpha, which is right only if the whole
    // value is read from the proper offset.
    EXPECT_FLOAT_EQ(3, particle.position().z);
    EXPECT_FLOAT_EQ(6, particle.velocity().z);
    EXPECT_FLOAT_EQ(7, particle.size());
    EXPECT_FLOAT_EQ(8, particle.rotation());
    EXPECT_FLOAT_EQ(9, particle.angularVelocity());
    EXPECT_FLOAT_EQ(10, particle.energy());
    EXPECT_FLOAT_EQ(11, particle.startEnergy());
    EXPECT_FLOAT_EQ(0.4f, particle.color().a);
}
}

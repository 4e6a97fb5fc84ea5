/*
 * Checks a ParticleSystem component mostly outside the frame loop: its defaults, its serialized
 * layout, the clamping of stored values, and what play, clear, deactivate and awake do to its
 * state flags. The fixture puts each system on a fresh game object and destroys those objects in
 * TearDown, which then expects the shared gParticleSystemManager list to be empty. The reading
 * test writes one system to bytes and reads them back with the streamed and the safe reader, in
 * both byte orders. StreamSwapper makes the swapped bytes by walking the type tree and the stream
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/ParticleSystem/Modules/ClampVelocityModule.h"
#include "Runtime/ParticleSystem/Modules/CollisionModule.h"
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include "Runtime/ParticleSystem/Modules/ForceModule.h"
#include "Runtime/ParticleSystem/Modules/RotationModule.h"
#include "Runtime/ParticleSystem/Modules/SizeBySpeedModule.h"
#include "Runtime/ParticleSystem/Modules/SizeModule.h"
#include "Runtime/ParticleSystem/Modules/SubModule.h"
#include "Runtime/ParticleSystem/Modules/UVModule.h"
#include "Runtime/ParticleSystem/Modules/VelocityModule.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemSubEmitters.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

// This stands at global scope because the same declaration inside the unnamed namespace below
// would name a different function.
void RegisterModule_ParticleSystem();

namespace
{
class ParticleSystemTest : public testing::Test
{
protected:
    // googletest runs this once before the first test of the suite, so the registration is not
    // repeated for each test.
    static void SetUpTestSuite()
    {
        RegisterModule_ParticleSystem();
        InitializeGameObjectTestClasses();
    }
    void TearDown() override
    {
        // The objects go first because destroying a listed system unlists it; an entry still in
        // the list after the loop belongs to no object the fixture knows.
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        EXPECT_TRUE(gParticleSystemManager.systems.empty());
    }

    // A particle system on a game object with a transform; playOnAwake as given, then activated when asked.
    ParticleSystem* MakeSystem(bool playOnAwake = false, bool activate = true)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform("Particles");
        // The fixture owns the object from here on. A test that destroys one itself has to take it
        // off this list first, or TearDown would destroy it a second time.
        m_GameObjects.push_back(gameObject);
        ParticleSystem* system = AddTestComponent<ParticleSystem>(*gameObject);
        // Set before the object is activated, so that an awake run by the activation already sees
        // the wanted value.
        system->GetReadOnlyState().playOnAwake = playOnAwake;
        if (activate)
            gameObject->Activate();
        return system;
    }

    // True when the system's index and the manager's slot agree. An unlisted system holds -1, the
    // range test comes before the array access, and comparing the pointer catches an index that
    // now belongs to another system.
    static bool Listed(ParticleSystem& system)
    {
        const int index = system.GetManagerIndex();
        return index >= 0 && (size_t)index < gParticleSystemManager.systems.size() &&
               gParticleSystemManager.systems[(size_t)index] == &system;
    }

    // Grows the live buffer and starts only the new range, which begins at the old size, so
    // particles added earlier keep their values. With 3 particles present and a count of 2,
    // indices 3 and 4 are started. No emission is involved, so this also works on a system that is
    // not playing.
    static void AddParticles(ParticleSystem& system, size_t count)
    {
        ParticleSystemParticles& particles = system.GetParticles();
        const size_t old = particles.array_size();
        particles.array_resize(old + count);
        system.GetInitialModule().Start(system.GetReadOnlyState(), system.GetState(), particles, Matrix4x4f::identity,
                                        old, 0.0f);
    }

    std::vector<Korva::GameObject*> m_GameObjects;
};

// ---------------------------------------------------------------------------------------------------------------
// Construction and the stored form

TEST_F(ParticleSystemTest, StartsWithTheDefaultSettingsStateAndModules)
{
    // The object stays inactive, so the checks see the system as it was constructed, before any
    // activation could change its state.
    ParticleSystem* system = MakeSystem(false, false);
    const ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
    EXPECT_EQ(5.0f, ro.lengthInSec);
    EXPECT_EQ(0.0f, ro.startDelay);
    EXPECT_EQ(1.0f, ro.speed);
    EXPECT_EQ(0u, ro.randomSeed);
    EXPECT_TRUE(ro.looping);
    EXPECT_FALSE(ro.prewarm);
    EXPECT_TRUE(ro.moveWithTransform);

    // restartPending begins as true, so the first Play counts as a fresh start and not as a
    // resumption.
    const ParticleSystemState& state = system->GetState();
    EXPECT_FALSE(state.isPlaying);
    EXPECT_TRUE(state.restartPending);
    EXPECT_FALSE(state.emissionStopped);
    EXPECT_TRUE(state.proceduralSupported);
    EXPECT_FALSE(state.proceduralBlocked);
    EXPECT_EQ(Vector3f::one, state.emitterScale);
    EXPECT_EQ(Vector3f::zero, state.bounds.GetMin());
    EXPECT_EQ(Vector3f::zero, state.bounds.GetMax());
    // -1 marks a system that is not in the manager's list; removal sets the same value again.
    EXPECT_EQ(-1, system->GetManagerIndex());
    EXPECT_EQ(1.0f, system->m_JobDeltaTime);

    // Only the initial, shape and emission modules start enabled.
    EXPECT_TRUE(system->GetInitialModule().GetEnabled());
    EXPECT_TRUE(system->GetShapeModule().GetEnabled());
    EXPECT_TRUE(system->GetEmissionModule().GetEnabled());
    // The array covers the 13 modules besides the three enabled ones, as the stored form has 16. A
    // new module has to be added to this test by hand.
    const ParticleSystemModule* disabled[] = {
        &system->GetSizeModule(),          &system->GetRotationModule(),      &system->GetColorModule(),
        &system->GetUVModule(),            &system->GetVelocityModule(),      &system->GetForceModule(),
        &system->GetExternalForcesModule(), &system->GetClampVelocityModule(), &system->GetSizeBySpeedModule(),
        &system->GetRotationBySpeedModule(), &system->GetColorBySpeedModule(), &system->GetCollisionModule(),
        &system->GetSubModule()};
    for (const ParticleSystemModule* module : disabled)
        EXPECT_FALSE(module->GetEnabled());
    EXPECT_EQ(1000, system->GetInitialModule().maxNumParticles);
    EXPECT_EQ(kShapeCone, system->GetShapeModule().type);

    // The tile counts come from the UV module only while it is enabled. With 4 by 2 tiles set but
    // the module off, the sheet still counts as 1 by 1; the same settings take effect once it is
    // on.
    int x = 0, y = 0;
    system->GetNumTiles(x, y);
    EXPECT_EQ(1, x);
    EXPECT_EQ(1, y);
    system->GetUVModule().tilesX = 4;
    system->GetUVModule().tilesY = 2;
    system->GetNumTiles(x, y);
    EXPECT_EQ(1, x);
    system->GetUVModule().enabled = true;
    system->GetNumTiles(x, y);
    EXPECT_EQ(4, x);
    EXPECT_EQ(2, y);
}

// Pins down the stored layout. Existing data depends on the names and order of the fields, so a
// field that is renamed, moved or added makes this test fail.
TEST_F(ParticleSystemTest, StoredFieldsInOrderWithEveryModuleOpeningWithEnabled)
{
    ParticleSystem* system = MakeSystem(false, false);
    TypeTree tree;
    // The proxy goes through the same VirtualRedirectTransfer as the readers do, but fills a type
    // tree with names, types and sizes.
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, system, (int)sizeof(ParticleSystem));
    system->VirtualRedirectTransfer(proxy);
    EXPECT_STREQ("Base", tree.Root().Name());
    EXPECT_STREQ("ParticleSystem", tree.Root().Type());

    std::vector<std::string> fields;
    // Node 0 is the root, so the walk starts at 1. Depth 1 picks the direct members of the system
    // and passes over whatever is nested inside a module.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        if (it.GetNode().m_Depth != 1)
            continue;
        fields.push_back(it.Name());
        if (std::string(it.Type()).find("Module") != std::string::npos)
        {
            // The record's own type name, and "enabled" first.
            EXPECT_EQ(std::string(it.Name()), std::string(it.Type()));
            // The nodes are stored depth first, so the node right after a module is its first
            // child.
            TypeTreeIterator first(&tree, i + 1);
            EXPECT_STREQ("enabled", first.Name()) << it.Name();
            EXPECT_STREQ("bool", first.Type()) << it.Name();
        }
    }
    const std::vector<std::string> expected = {
        "m_GameObject",       "lengthInSec",      "startDelay",        "speed",
        "randomSeed",         "looping",          "prewarm",           "playOnAwake",
        "moveWithTransform",  "InitialModule",    "ShapeModule",       "EmissionModule",
        "SizeModule",         "RotationModule",   "ColorModule",       "UVModule",
        "VelocityModule",     "ForceModule",      "ExternalForcesModule", "ClampVelocityModule",
        "SizeBySpeedModule",  "RotationBySpeedModule", "ColorBySpeedModule", "CollisionModule",
        "SubModule"};
    EXPECT_EQ(expected, fields);

    // After the reference (file index and path ID): four floats and words, the four bools in four bytes, then
    // the initial module, always written enabled.
    system->GetReadOnlyState().looping = false;
    system->GetReadOnlyState().prewarm = true;
    // Switched off on purpose, to show that writing turns the initial module on again.
    system->GetInitialModule().enabled = false;
    const std::vector<uint8_t> bytes = WriteObject(*system);
    // The reference takes the first 12 bytes. Length, delay, speed and seed follow at 4 bytes
    // each, from 12 to 27, which puts the four bools at 28 to 31 and the initial module at 32.
    const size_t settings = 12;
    float length;
    std::memcpy(&length, bytes.data() + settings, 4);
    EXPECT_EQ(5.0f, length);
    // In stored order: looping 0, prewarm 1, playOnAwake 0, moveWithTransform 1. The next 1 is the
    // initial module's enabled flag, followed by three zero bytes.
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0, 0}),
              std::vector<uint8_t>(bytes.begin() + settings + 16, bytes.begin() + settings + 24));
    // The write changes the object as well as the bytes: the flag cleared above is set again in
    // the system itself.
    EXPECT_TRUE(system->GetInitialModule().enabled);
}

// A native stream in the other byte order, guided by its type tree: every value of two or more bytes swaps,
// except colours' "rgba" words, which machines of either byte order store as the bytes r, g, b, a.
class StreamSwapper
{
public:
    // Keeps references only, so the tree and the bytes must outlive the swapper, and the bytes are
    // changed in place.
    StreamSwapper(const TypeTree& tree, std::vector<uint8_t>& bytes) : m_Tree(tree), m_Bytes(bytes) {}

    // Meant for one call per object. The position is not set back, so a second run would start at
    // the end of the stream.
    void Run() { Process(0); }

private:
    const TypeTreeNode& Node(size_t i) const { return m_Tree.GetNodes()[i]; }

    // The children of node i, in order.
    std::vector<size_t> Children(size_t i) const
    {
        std::vector<size_t> children;
        // The descendants of a node follow it until the depth falls back to its own level; those
        // exactly one level deeper are its children. For depths 1, 2, 3, 2, 1 starting at the
        // first node, the children are the nodes at offsets 1 and 3.
        for (size_t c = i + 1; c < m_Tree.GetNodes().size() && Node(c).m_Depth > Node(i).m_Depth; ++c)
        {
            if (Node(c).m_Depth == Node(i).m_Depth + 1)
                children.push_back(c);
        }
        return children;
    }

    // Walks the tree and the stream in step. Arrays repeat their element node, nodes with children
    // pass the work down, and leaves are swapped and move the position on. The order of the
    // children must match the order of the bytes, or every later value is read from the wrong
    // place.
    void Process(size_t i)
    {
        const std::vector<size_t> children = Children(i);
        if (Node(i).m_IsArray)
        {
            // The count is copied out before its bytes are reversed, because afterwards it would
            // no longer be a native number. children[0] is the size itself and children[1] the
            // element, so an empty array swaps its 4 count bytes and nothing else.
            int32_t count;
            std::memcpy(&count, m_Bytes.data() + m_Position, 4);
            Swap(4);
            for (int32_t k = 0; k < count; ++k)
                Process(children[1]);
        }
        else if (!children.empty())
        {
            for (size_t c : children)
                Process(c);
        }
        else if (std::string(TypeTreeIterator(&m_Tree, i).Name()) == "rgba")
            m_Position += 4;
        else
            Swap((size_t)Node(i).m_ByteSize);
        // Padding comes after the node's content, so this has to follow the recursion. The
        // position is rounded up to a multiple of 4: 29 becomes 32, and 32 stays 32.
        if ((Node(i).m_MetaFlag & kAlignBytesFlag) != 0)
            m_Position = (m_Position + 3) & ~(size_t)3;
    }

    void Swap(size_t size)
    {
        // For a single byte the reversal changes nothing but the position still moves on, so bools
        // need no case of their own.
        std::reverse(m_Bytes.begin() + (long)m_Position, m_Bytes.begin() + (long)(m_Position + size));
        m_Position += size;
    }

    const TypeTree& m_Tree;
    std::vector<uint8_t>& m_Bytes;
    // Offset in the stream of the next byte to handle. Alignment is computed from it, so the
    // vector must begin where the stream begins.
    size_t m_Position = 0;
};

// Writes one system with many values out of range, then checks that the streamed and the safe
// reader arrive at the same clamped values in both byte orders. Values already in range, such as
// the gravity modifier of 0.5, must come back unchanged.
TEST_F(ParticleSystemTest, EveryReaderGivesBackTheValuesWithStoredValuesClamped)
{
    ParticleSystem* source = MakeSystem(false, false);
    ParticleSystemReadOnlyState& ro = source->GetReadOnlyState();
    ro.lengthInSec = 1e9f;
    ro.startDelay = -1.0f;
    ro.speed = -2.0f;
    ro.randomSeed = 77;
    ro.looping = false;
    source->GetInitialModule().startLifetime.scalar = 2e5f;
    source->GetInitialModule().startSize.scalar = -1.0f;
    source->GetInitialModule().maxNumParticles = -5;
    source->GetInitialModule().gravityModifier = 0.5f;
    source->GetInitialModule().startColor.maxColor = ColorRGBA32(1, 2, 3, 4);
    source->GetShapeModule().radius = -3.0f;
    source->GetShapeModule().type = kShapeBox;
    source->GetEmissionModule().GetEmissionData().rate.scalar = -10.0f;
    source->GetEmissionModule().GetEmissionData().burstCount = 9;
    source->GetSizeModule().curve.scalar = 3.0f;
    source->GetColorModule().enabled = true;
    source->GetClampVelocityModule().dampen = 4.0f;
    // Both ranges are stored the wrong way round because the two modules mend them differently.
    // Rotation keeps the lower end and lifts the upper one to 3.001; colour keeps the upper end
    // and drops the lower one to 0.999.
    source->GetRotationBySpeedModule().range = Vector2f(3, 1);
    source->GetColorBySpeedModule().range = Vector2f(3, 1);
    // A force with new random factors every update has no closed form: the read finds no procedural support.
    source->GetForceModule().enabled = true;
    source->GetForceModule().randomizePerFrame = true;
    source->GetExternalForcesModule().multiplier = 2.5f;
    source->GetCollisionModule().quality = 2;
    source->GetSubModule().subEmitterDeath1 = PPtr<ParticleSystem>(source);

    // The bytes hold the values as they were; the checks clamp the source only after each record is written.
    const std::vector<uint8_t> bytes = WriteObject(*source);
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, source, (int)sizeof(ParticleSystem));
        source->VirtualRedirectTransfer(proxy);
    }
    EXPECT_EQ(100000.0f, ro.lengthInSec);

    const char* const ways[] = {"streamed", "streamed, swapped", "safe", "safe, swapped"};
    // Bit 0 of the number chooses the swapped byte order, and the streamed reader takes 0 and 1,
    // the safe reader 2 and 3. The names above have to stay in that order to describe the right
    // case.
    for (int way = 0; way < 4; ++way)
    {
        const bool swap = (way & 1) != 0;
        // A new system for each way, so a value read in an earlier round cannot hide a field that
        // this round fails to read.
        ParticleSystem* read = MakeSystem(false, false);
        // The stored owner becomes the reader's own game object.
        std::vector<uint8_t> own = bytes;
        const int ownerID = read->GetGameObject().GetInstanceID();
        // Patched in native order before the swap, so the swapper turns the ID round with the
        // rest. Patched afterwards, it would be the only value in the wrong order.
        std::memcpy(own.data(), &ownerID, 4);
        if (swap)
        {
            StreamSwapper swapper(tree, own);
            swapper.Run();
        }
        if (way == 0)
        {
            EXPECT_TRUE(ReadObject(*read, own));
        }
        else if (way == 1)
        {
            const ReadResult r = ReadStreamed<true>(
                own, [&](StreamedBinaryRead<true>& reader) { read->VirtualRedirectTransfer(reader); }, kSwapEndianess);
            EXPECT_FALSE(r.outOfBounds);
            // Ending exactly at the size shows that the reader consumed the whole record; a field
            // skipped or read at the wrong width would leave the end somewhere else.
            EXPECT_EQ(own.size(), r.end);
        }
        else
        {
            const SafeReadResult r =
                SafeReadWith(tree, own, swap, [&](SafeBinaryRead& reader) { read->VirtualRedirectTransfer(reader); });
            EXPECT_FALSE(r.outOfBounds);
        }
        const char* how = ways[way];
        const ParticleSystemReadOnlyState& r = read->GetReadOnlyState();
        // Length and start lifetime share the upper limit of 100000. The negative delay, speed,
        // start size, rate and particle count all come back as 0.
        EXPECT_EQ(100000.0f, r.lengthInSec) << how;
        EXPECT_EQ(0.0f, r.startDelay) << how;
        EXPECT_EQ(0.0f, r.speed) << how;
        EXPECT_EQ(77u, r.randomSeed) << how;
        EXPECT_FALSE(r.looping) << how;
        EXPECT_EQ(100000.0f, read->GetInitialModule().startLifetime.scalar) << how;
        EXPECT_EQ(0.0f, read->GetInitialModule().startSize.scalar) << how;
        EXPECT_EQ(0, read->GetInitialModule().maxNumParticles) << how;
        EXPECT_EQ(0.5f, read->GetInitialModule().gravityModifier) << how;
        EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), read->GetInitialModule().startColor.maxColor) << how;
        // The radius has a small positive minimum, so -3 becomes 0.01 and not 0.
        EXPECT_EQ(0.01f, read->GetShapeModule().radius) << how;
        EXPECT_EQ(kShapeBox, read->GetShapeModule().type) << how;
        EXPECT_EQ(0.0f, read->GetEmissionModule().GetEmissionDataRef().rate.scalar) << how;
        // There is room for four bursts, so a stored count of 9 is cut to 4.
        EXPECT_EQ(4, read->GetEmissionModule().GetEmissionDataRef().burstCount) << how;
        EXPECT_EQ(3.0f, read->GetSizeModule().curve.scalar) << how;
        EXPECT_TRUE(read->GetColorModule().enabled) << how;
        EXPECT_EQ(1.0f, read->GetClampVelocityModule().dampen) << how;
        EXPECT_EQ(Vector2f(3, 3.0f + 0.001f), read->GetRotationBySpeedModule().range) << how;
        EXPECT_EQ(Vector2f(1 - 0.001f, 1), read->GetColorBySpeedModule().range) << how;
        EXPECT_TRUE(read->GetForceModule().randomizePerFrame) << how;
        EXPECT_EQ(2.5f, read->GetExternalForcesModule().multiplier) << how;
        EXPECT_EQ(2, read->GetCollisionModule().quality) << how;
        EXPECT_EQ(source->GetInstanceID(), read->GetSubModule().subEmitterDeath1.GetInstanceID()) << how;
        // Neither flag is among the stored fields. The read works them out from the modules, here
        // from the force module that draws new random factors every update.
        EXPECT_TRUE(read->GetState().proceduralBlocked) << how;
        EXPECT_FALSE(read->GetState().proceduralSupported) << how;
    }
}

// Calls CheckConsistency directly, without a stream, so the limits show up by themselves. Length
// stays within 0.1 and 100000, delay does not go below 0, and speed stays within 0 and 100.
TEST_F(ParticleSystemTest, ReadOnlyStateCheckTable)
{
    struct Case
    {
        float length, delay, speed;
        float expectedLength, expectedDelay, expectedSpeed;
    };
    // Values on a limit, such as length 0.1 and speed 100, must pass unchanged. The NaN row needs
    // its own care: NaN compares false with everything, so a clamp that only replaces values found
    // too small or too large would let it through.
    const Case cases[] = {
        {0.01f, 0, 1, 0.1f, 0, 1},
        {1e9f, 0, 1, 100000.0f, 0, 1},
        {5, -1, -2, 5, 0, 0},
        {0.1f, 3, 0.5f, 0.1f, 3, 0.5f},
        {5, 0, 100, 5, 0, 100},
        // A speed that would cut one frame into some 10^20 steps.
        {5, 0, 6.8e19f, 5, 0, 100},
        {5, 0, std::numeric_limits<float>::quiet_NaN(), 5, 0, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystemReadOnlyState ro;
        ro.lengthInSec = c.length;
        ro.startDelay = c.delay;
        ro.speed = c.speed;
        ro.CheckConsistency();
        EXPECT_EQ(c.expectedLength, ro.lengthInSec) << c.length;
        EXPECT_EQ(c.expectedDelay, ro.startDelay) << c.delay;
        EXPECT_EQ(c.expectedSpeed, ro.speed) << c.speed;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Play, Clear, Deactivate and awake

TEST_F(ParticleSystemTest, FlagsOverOperations)
{
    // Never played.
    ParticleSystem* system = MakeSystem();
    EXPECT_FALSE(system->IsAlive());
    EXPECT_FALSE(Listed(*system));

    // Play: playing and listed, with the full start delay.
    system->GetReadOnlyState().startDelay = 1.5f;
    system->Play();
    // A reference, so the checks below see what later calls do to the same state object.
    ParticleSystemState& state = system->GetState();
    EXPECT_TRUE(state.isPlaying);
    EXPECT_TRUE(state.restartPending);
    EXPECT_FALSE(state.emissionStopped);
    EXPECT_EQ(1.5f, state.remainingDelay);
    EXPECT_TRUE(Listed(*system));
    EXPECT_TRUE(system->IsAlive());

    // Play while playing restarts the cycle but keeps the particles.
    AddParticles(*system, 3);
    // These fields all get values that differ from what a restart leaves behind, so a field the
    // restart forgets fails its check below.
    state.cycleTime = 2.0f;
    state.loopCount = 4;
    state.remainingDelay = 0.25f;
    state.pendingTime = 0.01f;
    state.emission.spacing = 0.5f;
    state.emission.accumulator = 0.7f;
    state.proceduralBlocked = true;
    // No simulation has run since the first Play, so restartPending is still set and the cycle
    // starts again, with the full delay of 1.5.
    system->Play();
    EXPECT_EQ(0.0f, state.cycleTime);
    EXPECT_EQ(0, state.loopCount);
    EXPECT_EQ(1.5f, state.remainingDelay);
    EXPECT_EQ(0.0f, state.pendingTime);
    EXPECT_EQ(0.0f, state.emission.spacing);
    EXPECT_EQ(0.0f, state.emission.accumulator);
    EXPECT_FALSE(state.proceduralBlocked);
    EXPECT_EQ(3u, system->GetParticleCount());
    // Listed was already true, so only the size shows that the second Play did not add another
    // entry.
    EXPECT_EQ(1u, gParticleSystemManager.systems.size());

    // Resumed after a simulation (restart no longer pending): the cycle goes on; alive without particles.
    system->Clear(false);
    EXPECT_EQ(0u, system->GetParticleCount());
    EXPECT_TRUE(state.isPlaying); // still emitting: Clear does not stop it
    // The flag is cleared by hand in place of a simulated frame. With it clear, Play keeps the
    // cycle time of 2.
    state.restartPending = false;
    state.isPlaying = false;
    state.cycleTime = 2.0f;
    system->Play();
    EXPECT_EQ(2.0f, state.cycleTime);
    EXPECT_TRUE(system->IsAlive());

    // Deactivate: particles gone, unlisted, and the next Play restarts with the full delay.
    AddParticles(*system, 2);
    system->Deactivate(Korva::kNormalDeactivate);
    EXPECT_EQ(0u, system->GetParticleCount());
    EXPECT_FALSE(Listed(*system));
    EXPECT_FALSE(state.isPlaying);
    EXPECT_TRUE(state.restartPending);
    EXPECT_TRUE(state.emissionStopped);
    EXPECT_FALSE(system->IsAlive());
    // Set to 0 so that the 1.5 found after the next Play can only come from the start delay.
    state.remainingDelay = 0.0f;
    system->Play();
    EXPECT_EQ(1.5f, state.remainingDelay);
    EXPECT_EQ(0.0f, state.cycleTime);
    EXPECT_FALSE(state.emissionStopped);
    EXPECT_TRUE(Listed(*system));

    // Clear while finishing: stopped and unlisted.
    state.emissionStopped = true;
    // With emission stopped and the particles gone there is nothing left to wait for, so the
    // system ends at once. The earlier Clear hit a system that was still emitting and left it
    // playing.
    system->Clear(true);
    EXPECT_FALSE(state.isPlaying);
    EXPECT_FALSE(Listed(*system));
    EXPECT_FALSE(system->IsAlive());

    // KeepUpdating: updated without emitting.
    system->KeepUpdating();
    EXPECT_TRUE(state.isPlaying);
    EXPECT_TRUE(state.emissionStopped);
    EXPECT_TRUE(Listed(*system));
    system->RemoveFromManager();
}

// Covers two cases where Play does less than usual: an inactive object, which is neither played
// nor listed, and a sub-emitter, which joins the list but keeps its cycle time and its stopped
// emission.
TEST_F(ParticleSystemTest, PlayWithoutAnActiveObjectAndSubEmitterPlay)
{
    ParticleSystem* inactive = MakeSystem(false, false);
    inactive->Play();
    inactive->KeepUpdating();
    EXPECT_FALSE(inactive->GetState().isPlaying);
    EXPECT_FALSE(Listed(*inactive));

    // A sub-emitter only joins the list; its emission stays stopped and a second Play changes nothing.
    ParticleSystem* sub = MakeSystem();
    ParticleSystemState& state = sub->GetState();
    state.isSubEmitter = true;
    state.emissionStopped = true;
    state.restartPending = false;
    state.cycleTime = 1.0f;
    sub->Play();
    EXPECT_TRUE(state.isPlaying);
    EXPECT_TRUE(state.restartPending);
    EXPECT_TRUE(state.emissionStopped);
    EXPECT_EQ(1.0f, state.cycleTime);
    EXPECT_TRUE(Listed(*sub));
    // Cleared so that a second Play which did its work again would show, by setting the flag once
    // more.
    state.restartPending = false;
    sub->Play();
    EXPECT_FALSE(state.restartPending);
    sub->RemoveFromManager();
}

// Runs AwakeFromLoad with several modes and checks playing and listing separately, because a
// system can be listed for its particles alone without playing.
TEST_F(ParticleSystemTest, AwakePlaysOnlyWhenAskedAndListsOnce)
{
    struct Case
    {
        const char* name;
        int mode;
        bool playOnAwake;
        bool withParticles;
        bool playing, listed;
    };
    const Case cases[] = {
        {"mode 16 never plays", 16, true, false, false, false},
        {"mode 0 stops after the modules", 0, true, false, false, false},
        {"mode 0 with particles is not listed", 0, false, true, false, false},
        {"activation plays", 8, true, false, true, true},
        {"loaded without playOnAwake", 1, false, false, false, false},
        {"particles are listed", 1, false, true, false, true},
    };
    for (const Case& c : cases)
    {
        // Made and activated with playOnAwake off, so the system is not playing or listed before
        // the explicit awake under test.
        ParticleSystem* system = MakeSystem(false);
        system->GetReadOnlyState().playOnAwake = c.playOnAwake;
        if (c.withParticles)
            AddParticles(*system, 1);
        system->GetState().proceduralBlocked = true;
        system->AwakeFromLoad((AwakeFromLoadMode)c.mode);
        EXPECT_EQ(c.playing, system->GetState().isPlaying) << c.name;
        EXPECT_EQ(c.listed, Listed(*system)) << c.name;
        // Mode 0 leaves the procedural flag as it was; the other modes in the table clear it,
        // including mode 16, which does not play.
        EXPECT_EQ(c.mode == 0, system->GetState().proceduralBlocked) << c.name;
        // A second awake does not list it twice.
        system->AwakeFromLoad((AwakeFromLoadMode)c.mode);
        // The size is compared because Listed would still be true if the system had been entered
        // twice.
        EXPECT_EQ(c.listed ? 1u : 0u, gParticleSystemManager.systems.size()) << c.name;
        // The object lives until TearDown, so the system is unlisted here to let the next case
        // count from an empty list.
        system->RemoveFromManager();
    }

    // Awake keeps the emitter's transform without its scale.
    ParticleSystem* moved = MakeSystem(false);
    Transform* transform = moved->GetGameObject().QueryComponentTransform();
    transform->SetLocalScale(Vector3f(2, 2, 2));
    transform->SetLocalPosition(Vector3f(1, 2, 3));
    moved->AwakeFromLoad(kActivateAwakeFromLoad);
    EXPECT_EQ(Vector3f(1, 2, 3), moved->GetState().localToWorld.GetPosition());
    // The scale of 2 set above must not reach the matrix, so the axis keeps length 1.
    EXPECT_EQ(Vector3f(1, 0, 0), moved->GetState().localToWorld.GetAxisX());
    EXPECT_EQ(Vector3f(-1, -2, -3), moved->GetState().worldToLocal.GetPosition());
}

// Removal fills the gap with the last entry instead of shifting the list, so order is not kept and
// the moved system's index must be updated with it.
TEST_F(ParticleSystemTest, RemovalMovesTheLastSystemIntoTheFreedSlot)
{
    ParticleSystem* a = MakeSystem();
    ParticleSystem* b = MakeSystem();
    ParticleSystem* c = MakeSystem();
    for (ParticleSystem* system : {a, b, c})
        system->Play();
    EXPECT_EQ(0, a->GetManagerIndex());
    EXPECT_EQ(2, c->GetManagerIndex());
    // The list a, b, c becomes c, b: c moves from slot 2 to slot 0 and its own index follows,
    // while b stays in slot 1.
    a->RemoveFromManager();
    EXPECT_EQ(-1, a->GetManagerIndex());
    EXPECT_EQ(0, c->GetManagerIndex());
    EXPECT_EQ(c, gParticleSystemManager.systems[0]);
    EXPECT_EQ(b, gParticleSystemManager.systems[1]);
    // Removing a system that is already out changes nothing; with its index at -1 it has no slot
    // to free.
    a->RemoveFromManager();
    EXPECT_EQ(2u, gParticleSystemManager.systems.size());
    b->RemoveFromManager();
    EXPECT_EQ(1u, gParticleSystemManager.systems.size());
    EXPECT_EQ(0, c->GetManagerIndex());
    // The last one leaves by itself.
    c->RemoveFromManager();
    EXPECT_TRUE(gParticleSystemManager.systems.empty());

    // Destroying a listed system unlists it.
    ParticleSystem* d = MakeSystem();
    d->Play();
    // d was made last, so its object is at the back. It leaves the fixture's list before it is
    // destroyed, which keeps TearDown from destroying it again.
    Korva::GameObject* owner = m_GameObjects.back();
    m_GameObjects.pop_back();
    DestroyHierarchy(owner);
    EXPECT_TRUE(gParticleSystemManager.systems.empty());
}

TEST_F(ParticleSystemTest, OptionalColumnsSwitchOnInBothBuffers)
{
    ParticleSystem* system = MakeSystem();
    AddParticles(*system, 2);
    system->GetParticles().rotation[0] = 1.0f;
    system->SetUsesRotationalSpeed();
    system->SetUsesAxisOfRotation();
    for (ParticleSystemParticles* particles : {&system->GetParticles(), &system->GetStagingParticles()})
    {
        EXPECT_TRUE(particles->usesRotationalSpeed);
        EXPECT_TRUE(particles->usesAxisOfRotation);
    }
    // Switching the column on also sizes it for the particles already there, so both existing
    // particles can be indexed at once.
    EXPECT_EQ(2u, system->GetParticles().rotationalSpeed.size());
    // Already on: existing values stay.
    system->GetParticles().rotationalSpeed[0] = 3.0f;
    system->SetUsesRotationalSpeed();
    EXPECT_EQ(3.0f, system->GetParticles().rotationalSpeed[0]);
}

TEST_F(ParticleSystemTest, TickAdvancesTheCycleAndAgesRecordedCommands)
{
    struct Case
    {
        bool looping;
        float start, dt;
        float cycleTime;
        int loops;
    };
    // The length is the default of 5. Looping, 4.5 + 1 = 5.5 passes the end and becomes 0.5 with
    // one loop counted; 1 + 12 = 13 loses only one length and stays at 8. Without looping the time
    // stops at 5 and no loop is counted.
    const Case cases[] = {
        {true, 4.5f, 1.0f, 0.5f, 1},
        {true, 1.0f, 12.0f, 8.0f, 1}, // one wrap per tick
        {true, 1.0f, 4.0f, 5.0f, 0},  // the end itself does not wrap
        {false, 4.5f, 1.0f, 5.0f, 0},
        {false, 1.0f, 2.0f, 3.0f, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystemReadOnlyState ro;
        ro.looping = c.looping;
        ParticleSystemState state;
        state.cycleTime = c.start;
        // malloc_internal returns raw memory, so the fields the test relies on are written by
        // hand. The state takes over both arrays: ClearSubEmitterCommandBuffer is what lets go of
        // them at the end of each case.
        state.subEmitterCommands = static_cast<SubEmitterEmitCommand*>(
            malloc_internal(2 * sizeof(SubEmitterEmitCommand), 16, kMemTempAlloc, 0, __FILE__, __LINE__));
        state.subEmitterCommands[0].timeAlive = 0.0f;
        state.subEmitterCommands[1].timeAlive = 0.25f;
        state.numSubEmitterCommands = 2;
        state.maxSubEmitterCommands = 2;
        state.subEmittersDeath = static_cast<ParticleSystemSubEmitterData*>(
            malloc_internal(sizeof(ParticleSystemSubEmitterData), 16, kMemTempAlloc, 0, __FILE__, __LINE__));
        state.numSubEmittersDeath = 1;
        state.Tick(ro, c.dt);
        EXPECT_FLOAT_EQ(c.cycleTime, state.cycleTime) << c.start << " + " << c.dt;
        EXPECT_EQ(c.loops, state.loopCount) << c.start << " + " << c.dt;
        // Recorded commands age by the full step, even where the cycle time wrapped round or was
        // held at its end.
        EXPECT_EQ(c.dt, state.subEmitterCommands[0].timeAlive);
        EXPECT_EQ(0.25f + c.dt, state.subEmitterCommands[1].timeAlive);
        state.ClearSubEmitterCommandBuffer();
        EXPECT_EQ(nullptr, state.subEmitterCommands);
        EXPECT_EQ(nullptr, state.subEmittersDeath);
        EXPECT_EQ(0, state.numSubEmitterCommands);
        EXPECT_EQ(0, state.maxSubEmitterCommands);
        EXPECT_EQ(0, state.numSubEmittersDeath);
    }
}

TEST_F(ParticleSystemTest, HandlesTheMeshMessagesOfItsShape)
{
    ParticleSystem* system = MakeSystem();
    EXPECT_TRUE(system->GetGameObject().WillHandleMessage(kDidDeleteMesh));
    EXPECT_TRUE(system->GetGameObject().WillHandleMessage(kDidModifyMesh));
    MessageData data;
    // The message carries no data; the system only has to handle it and return.
    system->GetGameObject().SendMessageAny(kDidModifyMesh, data);
    EXPECT_EQ(198, system->GetClassIDVirtualInternal());
    // Looks the class up by its number, which must lead to the same class that the object reports
    // for itself, with class 2 as its base.
    const Object::RTTI* rtti = Object::ClassIDToRTTI(198);
    ASSERT_NE(nullptr, rtti);
    EXPECT_EQ("ParticleSystem", rtti->className);
    ASSERT_NE(nullptr, rtti->base);
    EXPECT_EQ(2, rtti->base->classID);
}

TEST_F(ParticleSystemTest, ResetAddsARendererWithoutMaterial)
{
    ParticleSystem* system = MakeSystem();
    Korva::GameObject& gameObject = system->GetGameObject();
    system->SmartReset();
    Korva::Component* renderer = gameObject.QueryComponentImplementation(ClassID(ParticleSystemRenderer));
    ASSERT_NE(nullptr, renderer);
    ParticleSystemRenderer* particleRenderer = ObjectCast<ParticleSystemRenderer>(renderer);
    ASSERT_NE(nullptr, particleRenderer);
    EXPECT_EQ(1, particleRenderer->GetMaterialCount());
    // The renderer has one material slot, and instance ID 0 in it means that it is empty.
    EXPECT_EQ(0, particleRenderer->GetMaterial(0).GetInstanceID());
    // Only one.
    const int count = gameObject.GetComponentCount();
    // The component count stays the same because the second reset finds the renderer that the
    // first one added.
    system->SmartReset();
    EXPECT_EQ(count, gameObject.GetComponentCount());

    // When adding fails, the reason is logged as a plain message.
    ParticleSystem* dying = MakeSystem();
    LogRecorder recorder;
    // Marks the object as being destroyed, so that adding a component is refused. The reset must
    // then return without a renderer, and the recorder has to exist beforehand to catch the
    // message.
    dying->GetGameObject().WillDestroyGameObject();
    dying->SmartReset();
    EXPECT_EQ(nullptr, dying->GetGameObject().QueryComponentImplementation(ClassID(ParticleSystemRenderer)));
    EXPECT_TRUE(recorder.Contains("Can't add component to object that is being destroyed.", kLog));
}
}

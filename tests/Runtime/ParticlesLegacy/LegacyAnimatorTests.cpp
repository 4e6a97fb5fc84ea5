// The legacy particle animator on hand-made particle arrays: damping, growth, colour keys, random force draws,
// swap-removal, the frozen state, auto-destruction states and the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// Fixture that gives each test a fresh object with an active animator, a world-space info record
// and an empty particle array. The tests set animator fields directly, call UpdateAnimator with a
// chosen time step, then read back the array and the info, which the call changes in place. Both
// carry over between steps of one test, so a step that needs a known start refills the array or
// resets the field it depends on.
class LegacyAnimatorTest : public testing::Test
{
protected:
    // Class registration is done once for the suite, before the first SetUp creates an object.
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void SetUp() override
    {
        m_Object = NewGameObjectWithTransform("Animated");
        m_Animator = AddTestComponent<ParticleAnimator>(*m_Object);
        m_Object->Activate();
        m_Info.useWorldSpace = true;
        // Largest size is 1 and longest life 2 seconds. The growth test's expected largest size of
        // 4 is worked out from these two numbers.
        m_Info.maxEmitterParticleSize = 1.0f;
        m_Info.maxEnergy = 2.0f;
    }
    void TearDown() override { DestroyHierarchy(m_Object); }

    // Builds a particle with size 1 and everything else not passed in at zero. Colour starts at
    // zero too, so a red of 255 seen later can come only from the animator.
    static Particle MakeParticle(float energy, float startEnergy, const Vector3f& velocity = Vector3f::zero)
    {
        Particle p;
        // The cast to void* lets memset clear a class type without a compiler warning. It must
        // come before the assignments below, which it would otherwise wipe.
        std::memset((void*)&p, 0, sizeof(p));
        p.energy = energy;
        p.startEnergy = startEnergy;
        p.velocity = velocity;
        p.size = 1.0f;
        return p;
    }

    Korva::GameObject* m_Object = nullptr;
    ParticleAnimator* m_Animator = nullptr;
    PrivateParticleInfo m_Info;
    ParticleArray m_Particles{kMemParticles};
};

// Returns a generator with the given seed after the given number of draws. Comparing its state
// words with those of the animator's generator tells how many numbers an update used.
Rand LegacyAnimatorAdvanced(uint32_t seed, int draws)
{
    Rand rand(seed);
    for (int i = 0; i < draws; ++i)
        rand.Get();
    return rand;
}

TEST_F(LegacyAnimatorTest, DampingGrowthAndMotionPerParticle)
{
    // Damping 0.5 halves the velocity over one second whatever the frame rate.
    for (int fps : {30, 60})
    {
        m_Animator->m_Damping = 0.5f;
        m_Particles.clear();
        m_Particles.push_back(MakeParticle(10.0f, 10.0f, Vector3f(4.0f, 0.0f, 0.0f)));
        // The steps add up to one second at either rate: 4 × 0.5 = 2 for the velocity, 10 − 1 = 9
        // for the energy. A damping factor applied per frame instead of per second would give
        // different results for 30 and 60.
        for (int frame = 0; frame < fps; ++frame)
            m_Animator->UpdateAnimator(m_Particles, m_Info, 1.0f / (float)fps);
        ASSERT_EQ(1u, m_Particles.size());
        EXPECT_NEAR(2.0f, m_Particles[0].velocity.x, 1e-4f) << fps;
        EXPECT_NEAR(9.0f, m_Particles[0].energy, 1e-4f) << fps;
    }

    // sizeGrow −1: sizes 0 at once, the largest size stays the emitter's.
    m_Animator->m_Damping = 1.0f;
    m_Animator->m_SizeGrow = -1.0f;
    m_Particles.clear();
    // Growth multiplies the size by (1 + sizeGrow) to the power of the time step, so −1 makes the
    // factor 0 for a step of any positive length.
    m_Particles.push_back(MakeParticle(10.0f, 10.0f));
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
    EXPECT_EQ(0.0f, m_Particles[0].size);
    EXPECT_EQ(1.0f, m_Info.maxParticleSize);
    // sizeGrow 1 doubles per second; the largest size is grown over the longest life.
    m_Animator->m_SizeGrow = 1.0f;
    // The previous step left the size at 0, and no factor could grow it from there.
    m_Particles[0].size = 1.0f;
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.5f);
    EXPECT_NEAR(std::sqrt(2.0f), m_Particles[0].size, 1e-5f);
    // The particle's own size is 2^0.5 after half a second, but the largest size looks ahead over
    // maxEnergy: 1 × 2^2 = 4.
    EXPECT_NEAR(4.0f, m_Info.maxParticleSize, 1e-5f);

    // Force, rotation about the world axis, position and rotation; the box holds exactly the survivors.
    m_Animator->m_SizeGrow = 0.0f;
    m_Animator->m_Force = Vector3f(0.0f, -10.0f, 0.0f);
    m_Particles.clear();
    // With damping 1 and no growth, force is what changes the velocity: −10 × 0.1 = −1 on y. The
    // position then moves by the new velocity, 0.1 × (1, −1, 0), which shows that velocity is
    // updated before position. Rotation gains 2 × 0.1 = 0.2.
    Particle p = MakeParticle(10.0f, 10.0f, Vector3f(1.0f, 0.0f, 0.0f));
    p.angularVelocity = 2.0f;
    m_Particles.push_back(p);
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, -1.0f, 0.0f), m_Particles[0].velocity, 1e-5f));
    EXPECT_TRUE(CompareApproximately(Vector3f(0.1f, -0.1f, 0.0f), m_Particles[0].position, 1e-5f));
    EXPECT_NEAR(0.2f, m_Particles[0].rotation, 1e-6f);
    // One survivor means both corners of the box equal its position, so the tolerance can be zero.
    EXPECT_TRUE(CompareApproximately(m_Particles[0].position, m_Info.aabb.m_Min, 0.0f));
    EXPECT_TRUE(CompareApproximately(m_Particles[0].position, m_Info.aabb.m_Max, 0.0f));
    m_Animator->m_Force = Vector3f::zero;
    // The velocity gains axis × velocity × time: (0, 0, 10) crossed with (1, 0, 0) is (0, 10, 0),
    // and 0.1 seconds of it adds 1 on y. The force is cleared first so that it adds nothing to the
    // sum.
    m_Animator->m_WorldRotationAxis = Vector3f(0.0f, 0.0f, 10.0f);
    m_Particles[0].velocity = Vector3f(1.0f, 0.0f, 0.0f);
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 1.0f, 0.0f), m_Particles[0].velocity, 1e-5f));
    // In local simulation the world axis is turned into the object's axes (here turned 90° about x).
    m_Object->QueryComponentTransform()->SetRotation(EulerToQuaternion(Vector3f(0.5f * kLegacyParticlePi, 0.0f, 0.0f)));
    m_Info.useWorldSpace = false;
    m_Particles[0].velocity = Vector3f(1.0f, 0.0f, 0.0f);
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
    // The axis is taken with length 1 because the stored length 10 times the 0.1 second step is
    // already 1. The expected velocity is therefore the old one plus the plain cross product.
    const Vector3f localAxis =
        m_Object->QueryComponentTransform()->InverseTransformDirection(Vector3f(0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(CompareApproximately(Vector3f(1.0f, 0.0f, 0.0f) + Cross(localAxis, Vector3f(1.0f, 0.0f, 0.0f)),
                                     m_Particles[0].velocity, 1e-5f));
}

TEST_F(LegacyAnimatorTest, ColoursFollowTheKeysOverALife)
{
    // One particle per row, aged by 0.1 before its colour is chosen; alpha is the expected result
    // after that step.
    struct Case
    {
        const char* name;
        float energy, startEnergy;
        int alpha;
    };
    // Default keys: newborn (clamped t) alpha 10; a tenth of life left: 10 + (170 × 102) / 256 = 77; half: key 2.
    const Case cases[] = {{"newborn", 2.0f + 0.1f + 0.001f, 2.0f, 10},
                          {"tenth left", 0.3f, 2.0f, 77},
                          {"half", 1.1f, 2.0f, 255},
                          {"zero start", 1.0f, 0.0f, 10},
                          {"NaN energy", NAN, 2.0f, 10}};
    // For "tenth left", 0.3 − 0.1 = 0.2 of a life of 2 is 0.1, or 0.4 of one of the four key
    // intervals, and 0.4 × 255 = 102. Then 170 × 102 / 256 is 67 in whole numbers, plus 10 makes
    // 77. "newborn" ages to 2.001, just over its starting energy, which is why the fraction needs
    // clamping.
    for (const Case& c : cases)
    {
        m_Particles.clear();
        m_Particles.push_back(MakeParticle(c.energy, c.startEnergy));
        m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
        // The row with NaN energy must survive the pass as well; otherwise the reads below would
        // go past the end of the array.
        ASSERT_EQ(1u, m_Particles.size()) << c.name;
        EXPECT_EQ(c.alpha, m_Particles[0].color.a) << c.name;
        EXPECT_EQ(255, m_Particles[0].color.r) << c.name;
    }
    // A falling channel rounds toward minus infinity: key 1 moved 255/256 toward key 0 gives 10, not 11.
    // Equal keys leave that colour.
    for (ColorRGBA32& key : m_Animator->m_ColorAnimation)
        key = ColorRGBA32(40, 80, 120, 200);
    // After ageing by 0.01 these energies lie at about 0.08, 1.38, 2.58 and 3.78 on the scale of
    // four key intervals, one in each, so every pair of neighbouring keys is blended once.
    m_Particles.clear();
    for (float energy : {0.05f, 0.7f, 1.3f, 1.9f})
        m_Particles.push_back(MakeParticle(energy, 2.0f));
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.01f);
    for (const Particle& p : m_Particles)
        EXPECT_EQ(ColorRGBA32(40, 80, 120, 200).AsUInt32(), p.color.AsUInt32());
    // Animation off keeps the colour.
    m_Animator->m_DoesAnimateColor = false;
    // These four values differ from the shared key colour in every channel, so a write from the
    // keys would show.
    m_Particles[0].color = ColorRGBA32(1, 2, 3, 4);
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.01f);
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4).AsUInt32(), m_Particles[0].color.AsUInt32());
}

TEST_F(LegacyAnimatorTest, RandomForceDrawsThreeNumbersPerLiveParticle)
{
    m_Particles.clear();
    for (int i = 0; i < 4; ++i)
        m_Particles.push_back(MakeParticle(10.0f, 10.0f));
    // The second particle dies: the last moves into its slot and is aged in the same pass.
    m_Particles[1].energy = 0.05f;
    // The energy 7 marks the last particle. Found at index 1 as 6.9, it was both moved and aged;
    // 7.0 would mean the loop stepped past the slot after the swap.
    m_Particles[3].energy = 7.0f;
    // Puts the animator's shared generator back to its starting seed, 2, so the draws don't depend
    // on tests that ran earlier.
    ResetRandSeed();
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
    ASSERT_EQ(3u, m_Particles.size());
    EXPECT_NEAR(6.9f, m_Particles[1].energy, 1e-5f);
    // Q = 0 still draws three numbers for each of the three survivors.
    Rand expected = LegacyAnimatorAdvanced(2, 9);
    EXPECT_EQ(expected.w, gParticleAnimRand.w);
    EXPECT_EQ(expected.x, gParticleAnimRand.x);

    // With Q set, each axis is a draw between −Q and +Q, in x, y, z order.
    m_Animator->m_RndForce = Vector3f(10.0f, 20.0f, 30.0f);
    // Shrinks the array to its first particle, so the first three draws after the reseed belong to
    // it.
    m_Particles.resize_uninitialized(1);
    m_Particles[0].velocity = Vector3f::zero;
    ResetRandSeed();
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.1f);
    Rand rand(2);
    // The random force (10, 20, 30) times the 0.1 second step gives these velocity limits.
    const float q[3] = {1.0f, 2.0f, 3.0f};
    for (int axis = 0; axis < 3; ++axis)
    {
        const float u = rand.GetFloat();
        // The draw runs backwards: u = 0 gives +q and u = 1 gives −q, so on x a draw of 0.25 gives
        // 0.5. The index walks y and z as the floats that follow x.
        EXPECT_FLOAT_EQ(-q[axis] * u + q[axis] * (1.0f - u), (&m_Particles[0].velocity.x)[axis]) << axis;
    }
}

TEST_F(LegacyAnimatorTest, StopSimulationAndAutoDestructStates)
{
    m_Particles.clear();
    m_Particles.push_back(MakeParticle(1.0f, 1.0f, Vector3f(1.0f, 0.0f, 0.0f)));
    m_Particles[0].color = ColorRGBA32(1, 2, 3, 4);
    // The box is set wider than the single particle. A pass that ran would shrink it to the
    // particle's position, so a minimum still at −1 shows it was left alone.
    m_Info.aabb = MinMaxAABB(Vector3f(-1.0f, -1.0f, -1.0f), Vector3f(1.0f, 1.0f, 1.0f));
    m_Animator->m_StopSimulation = true;
    m_Animator->m_Autodestruct = ParticleAnimator::kAutodestructOn;
    m_Animator->UpdateAnimator(m_Particles, m_Info, 0.5f);
    EXPECT_EQ(1.0f, m_Particles[0].energy);
    EXPECT_EQ(0.0f, m_Particles[0].position.x);
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4).AsUInt32(), m_Particles[0].color.AsUInt32());
    EXPECT_EQ(-1.0f, m_Info.aabb.m_Min.x);
    // The first frame with particles moves the state on, frozen or not.
    EXPECT_EQ(ParticleAnimator::kAutodestructSeenParticles, m_Animator->m_Autodestruct);

    // While the world plays: never when off; at once after particles were seen; before that only once emission
    // was on and is off again.
    struct Case
    {
        // The states are 0 for off, 1 for on and 2 for particles seen.
        int state;
        bool hadEverEmitted, isEmitting, expected;
    };
    const Case cases[] = {{0, true, false, false}, {1, true, false, true}, {1, true, true, false},
                          {1, false, false, false}, {2, false, true, true}};
    // The last row has state 2 with emission still on and no earlier emission recorded, yet
    // expects true: once particles were seen, neither emission flag matters.
    for (const Case& c : cases)
    {
        PrivateParticleInfo info;
        info.hadEverEmitted = c.hadEverEmitted;
        info.isEmitting = c.isEmitting;
        m_Animator->m_Autodestruct = c.state;
        // Outside a playing world the expected answer is false for every row, so the test holds in
        // either mode.
        EXPECT_EQ(c.expected && IsWorldPlaying(), m_Animator->WillAutoDestructIfNoParticles(info)) << c.state;
    }
}

TEST_F(LegacyAnimatorTest, TheStoredFormClampsDampingAndKeepsTheAutoDestructState)
{
    // The tree is generated before any field is changed and is used again further down, where the
    // safe read needs it to describe the layout of the stored bytes.
    TypeTree tree;
    GenerateTypeTree(*m_Animator, &tree);
    struct Field
    {
        const char* name;
        const char* type;
        uint32_t flags;
    };
    // Rows stand in stored order, and the loop below matches them by position, so inserting or
    // moving a transferred field means changing the same row here.
    const Field expected[] = {
        {"m_GameObject", "PPtr<GameObject>", 0},
        {"Does Animate Color?", "bool", 0x4000},
        {"colorAnimation[0]", "ColorRGBA", 0x800},
        {"colorAnimation[1]", "ColorRGBA", 0x800},
        {"colorAnimation[2]", "ColorRGBA", 0x800},
        {"colorAnimation[3]", "ColorRGBA", 0x800},
        {"colorAnimation[4]", "ColorRGBA", 0x800},
        {"worldRotationAxis", "Vector3f", 0},
        {"localRotationAxis", "Vector3f", 0},
        {"sizeGrow", "float", 0x800},
        {"rndForce", "Vector3f", 0x800},
        {"force", "Vector3f", 0x800},
        {"damping", "float", 0x800},
        {"stopSimulation", "bool", 1},
        {"autodestruct", "bool", 0},
    };
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("ParticleAnimator", root.Type());
    size_t i = 0;
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next(), ++i)
    {
        // Stops before expected[i] is read past the table when the tree has more children than
        // rows. The count check after the loop catches the opposite, a tree that ends early.
        ASSERT_LT(i, sizeof(expected) / sizeof(expected[0])) << child.Name();
        EXPECT_STREQ(expected[i].name, child.Name());
        EXPECT_STREQ(expected[i].type, child.Type()) << expected[i].name;
        // The first row is compared by name and type but not by flags. For the others the mask
        // keeps four bits, and differences in other flag bits pass unnoticed.
        if (i > 0)
            EXPECT_EQ(expected[i].flags, child.GetNode().m_MetaFlag & 0xC801u) << expected[i].name;
        if (std::string(child.Type()) == "ColorRGBA")
        {
            EXPECT_EQ(2, child.GetNode().m_Version);
            EXPECT_STREQ("rgba", child.Children().Name());
        }
    }
    EXPECT_EQ(sizeof(expected) / sizeof(expected[0]), i);
    // Still the default key, since nothing in this test has written to it.
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 180).AsUInt32(), m_Animator->m_ColorAnimation[3].AsUInt32());

    // Stored damping 2 and autodestruct on: every kind of pass reads damping 1; a state of 2 stays 2.
    m_Animator->m_Damping = 2.0f;
    m_Animator->m_Autodestruct = ParticleAnimator::kAutodestructOn;
    // The state is stored as a bool, so on and particles-seen look alike in the bytes. The reader
    // has to settle which one is meant from the state it already holds.
    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { m_Animator->VirtualRedirectTransfer(transfer); });
    ParticleAnimator* streamed = AddTestComponent<ParticleAnimator>(*m_Object);
    // Reading true over state 2 must keep 2; resetting it to 1 would forget that particles had
    // been seen.
    streamed->m_Autodestruct = ParticleAnimator::kAutodestructSeenParticles;
    ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) { streamed->VirtualRedirectTransfer(transfer); });
    EXPECT_EQ(1.0f, streamed->m_Damping);
    EXPECT_EQ(ParticleAnimator::kAutodestructSeenParticles, streamed->m_Autodestruct);
    ParticleAnimator* safe = AddTestComponent<ParticleAnimator>(*m_Object);
    // The same bytes read through the type tree: damping is clamped here too, and a newly added
    // animator comes out in state 1.
    SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
    EXPECT_EQ(1.0f, safe->m_Damping);
    EXPECT_EQ(ParticleAnimator::kAutodestructOn, safe->m_Autodestruct);
    safe->m_Damping = -3.0f;
    // This pass reads no stored values, yet damping −3 becomes 0, so the clamp runs in every
    // transfer and covers the lower end as well as the upper.
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, false);
    safe->VirtualRedirectTransfer(remap);
    EXPECT_EQ(0.0f, safe->m_Damping);
    // Reading false switches it off.
    m_Animator->m_Autodestruct = ParticleAnimator::kAutodestructOff;
    // The component read here is still in state 2 from the first read, so this covers the step
    // from particles seen back to off.
    const std::vector<uint8_t> off =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { m_Animator->VirtualRedirectTransfer(transfer); });
    ReadStreamed<false>(off, [&](StreamedBinaryRead<false>& transfer) { streamed->VirtualRedirectTransfer(transfer); });
    EXPECT_EQ(ParticleAnimator::kAutodestructOff, streamed->m_Autodestruct);
}
}

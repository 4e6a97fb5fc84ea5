// The reflection probe manager on the recording device: samples from the probes' boxes, the default sample,
// scheduling and time slicing, probe textures, the renderer pool and the hidden camera; cubemap render arguments
// and stereo eyes of a camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "RenderSetupSupport.h"
#include "LightTestSupport.h"
#include "CameraTestSupport.h"
#include "RenderLoops/RenderLoopTestSupport.h"
#include "Runtime/Allocator/AllocationCalls.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "../BaseClasses/ObjectTestSupport.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstring>

namespace
{
// A renderer that asks for probes.
class ProbeUsingRenderer : public rendertest::FakeRenderer
{
public:
    // The usage is written straight into the renderer's one-byte field, so a test can pick 0 to 3
    // without any other setup.
    explicit ProbeUsingRenderer(int usage) { m_ReflectionProbeUsage = (uint8_t)usage; }
};

// Fixture that owns everything a probe needs: the manager if none existed, one installed quality
// level, and the probes with their game objects. Tests register probes through AddProbe, call
// UpdateSampleData on the manager, then sample; TearDown undoes the setup in the reverse order.
class ReflectionProbeTest : public LightTest
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        // A manager that already exists is used as it is. m_MadeManager records that this fixture
        // created one, so that TearDown cleans up no manager it does not own.
        if (GetReflectionProbesPtr() == nullptr)
        {
            ReflectionProbes::InitializeClass();
            m_MadeManager = true;
        }
        m_Quality = rendersetup::InstallOneQualityLevel();
    }
    void TearDown() override
    {
        // The probes go before their game objects, since each was constructed with a pointer to
        // its object and must not outlive it.
        m_Probes.clear();
        for (Korva::GameObject* object : m_Objects2)
            DestroyObjectHighLevel(object);
        // The context lets go of the quality settings before the object is destroyed, so that it
        // does not keep a dangling manager pointer.
        SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
        DestroySingleObject(m_Quality);
        if (m_MadeManager)
            ReflectionProbes::CleanupClass();
        LightTest::TearDown();
    }

    ReflectionProbes& Manager() { return GetReflectionProbes(); }

    // A registered cube probe at the position with the box size.
    ReflectionProbe& AddProbe(const Vector3f& position, const Vector3f& size, int importance = 1, bool register_ = true)
    {
        Korva::GameObject& object = CreateGameObject("Probe", "Transform", nullptr);
        object.QueryComponentTransform()->SetPosition(position);
        m_Objects2.push_back(&object);
        // The fixture owns the probe through the unique_ptr; the game object is kept apart in
        // m_Objects2. Because the vector holds pointers, the returned reference stays valid when
        // later probes make it grow.
        m_Probes.push_back(std::make_unique<ReflectionProbe>(&object));
        ReflectionProbe& probe = *m_Probes.back();
        probe.m_BoxSize = size;
        probe.m_Importance = importance;
        // With register_ false the probe exists but the manager does not know it, which is the
        // state needed to see how jobs for unknown probes are treated.
        if (register_)
            Manager().AddProbe(&probe);
        return probe;
    }

    QualitySettings* m_Quality = nullptr;
    bool m_MadeManager = false;
    std::vector<Korva::GameObject*> m_Objects2;
    std::vector<std::unique_ptr<ReflectionProbe>> m_Probes;
};

TEST_F(ReflectionProbeTest, WithoutProbesEveryRendererGetsTheDefaultSample)
{
    // The sample data is brought up to date first, so the default sample read next belongs to the
    // current state of the manager.
    Manager().UpdateSampleData();
    const ReflectionSample defaultSample = Manager().GetDefaultSample();
    EXPECT_EQ(defaultSample.blendFactor, 1.0f);
    EXPECT_EQ(defaultSample.probes[0].textureID, builtintex::GetBlackCubeTextureID()) << "no default texture set";
    // Infinite extents mark an entry as the default one. The later tests rely on this to tell "no
    // probe here" from a real probe's finite box.
    EXPECT_TRUE(std::isinf(defaultSample.probes[1].boxExtents[0]));
    for (int usage : {1, 2, 3})
    {
        ProbeUsingRenderer renderer(usage);
        ReflectionSample sample;
        GetReflectionSample(renderer, AABB(Vector3f(1, 2, 3), Vector3f::one), defaultSample, sample);
        EXPECT_EQ(sample, defaultSample) << "usage " << usage;
    }
    // Usage 0 takes the given default whatever it is.
    ProbeUsingRenderer off(0);
    // A blend factor of 0.3 differs from the 1.0 of the manager's own default, so equality below
    // can only come from passing the given sample through.
    ReflectionSample given;
    given.blendFactor = 0.3f;
    ReflectionSample sample;
    GetReflectionSample(off, AABB(Vector3f::zero, Vector3f::one), given, sample);
    EXPECT_EQ(sample, given);
}

TEST_F(ReflectionProbeTest, SamplesWeighProbesByOverlapAndImportance)
{
    // AABB takes a centre and half sizes, while m_BoxSize is a full size. With a volume of 1 here,
    // the volume a probe box shares with this box is directly its weight.
    const AABB unitBox(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)); // volume 1
    struct Case
    {
        const char* name;
        std::vector<std::pair<Vector3f, Vector3f>> probes; // position, box size
        // Runs parallel to probes: entry i is the importance of probe i.
        std::vector<int> importance;
        int usage;
        float blend;
        int firstProbe; // index of the probe in entry 0
        int secondProbe; // -1: the default
    };
    // Worked weights along x: a probe at 0.5 with size 1 spans 0 to 1 and shares 0.5 with the
    // box's -0.5 to 0.5. In the equal importance case probe 0 spans -0.25 to 1.75 and shares 0.75,
    // probe 1 spans -2.25 to -0.25 and shares 0.25, giving a blend of 0.75. The inner box of the
    // next case has 0.5 cubed = 0.125, leaving 0.875. In the last case both boxes contain the unit
    // box, so both weigh 1, the blend is 0.5 and the centre at x = 1 wins over x = 3.
    const Case cases[] = {
        {"fully inside, usage 2", {{Vector3f::zero, Vector3f(4, 4, 4)}}, {1}, 2, 1.0f, 0, -1},
        {"half inside, usage 2", {{Vector3f(0.5f, 0, 0), Vector3f(1, 4, 4)}}, {1}, 2, 0.5f, 0, -1},
        {"one probe, usage 1", {{Vector3f(0.5f, 0, 0), Vector3f(1, 4, 4)}}, {1}, 1, 1.0f, 0, -1},
        {"usage 3", {{Vector3f(0.5f, 0, 0), Vector3f(1, 4, 4)}, {Vector3f(-0.5f, 0, 0), Vector3f(1, 4, 4)}}, {1, 1},
         3, 1.0f, 0, 1},
        {"equal importance, neither inside: w0 / (w0 + w1)",
         {{Vector3f(0.75f, 0, 0), Vector3f(2, 4, 4)}, {Vector3f(-1.25f, 0, 0), Vector3f(2, 4, 4)}}, {1, 1}, 1,
         0.75f / (0.75f + 0.25f), 0, 1},
        {"box 1 inside box 0: 1 - w1 / V",
         {{Vector3f::zero, Vector3f(8, 8, 8)}, {Vector3f(0.25f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f)}}, {1, 1}, 1,
         1.0f - 0.125f, 0, 1},
        {"higher importance first: w0 / V",
         {{Vector3f(0.25f, 0, 0), Vector3f(0.5f, 1, 1)}, {Vector3f::zero, Vector3f(8, 8, 8)}}, {5, 1}, 1, 0.5f, 0, 1},
        {"second more important: it leads",
         {{Vector3f::zero, Vector3f(8, 8, 8)}, {Vector3f(0.25f, 0, 0), Vector3f(0.5f, 1, 1)}}, {1, 5}, 1, 0.5f, 1, 0},
        {"equal weights: nearer centre first",
         {{Vector3f(3, 0, 0), Vector3f(8, 8, 8)}, {Vector3f(1, 0, 0), Vector3f(8, 8, 8)}}, {1, 1}, 1, 0.5f, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The loop walks a copy of the probe list, because RemoveProbe changes the manager's own
        // list. The probe objects stay alive in m_Probes until TearDown; only their registration
        // ends, so the cases do not influence each other.
        for (ReflectionProbe* probe : std::vector<ReflectionProbe*>(Manager().GetProbes()))
            Manager().RemoveProbe(probe);
        std::vector<ReflectionProbe*> made;
        for (size_t i = 0; i < c.probes.size(); ++i)
            made.push_back(&AddProbe(c.probes[i].first, c.probes[i].second, c.importance[i]));
        // Sampling reads the data prepared here, so this has to follow the registration of the
        // case's probes and come before GetSample.
        Manager().UpdateSampleData();
        ReflectionSample sample;
        Manager().GetSample(unitBox, nullptr, c.usage, sample);
        EXPECT_NEAR(sample.blendFactor, c.blend, 1e-5f);
        // The x position identifies the probe: in each case with two probes their x values differ,
        // so a swapped order cannot pass.
        EXPECT_FLOAT_EQ(sample.probes[0].position[0], made[(size_t)c.firstProbe]->GetPosition().x);
        if (c.secondProbe < 0)
            EXPECT_TRUE(std::isinf(sample.probes[1].boxExtents[0])) << "the default as entry 1";
        else
            EXPECT_FLOAT_EQ(sample.probes[1].position[0], made[(size_t)c.secondProbe]->GetPosition().x);
        // Sampling again, as the next frame does, asks the memory manager for nothing.
        const size_t calls = GetThreadAllocationCalls();
        // The allocation count was taken after the first sample, so buffers which that call may
        // have grown are not charged to this one.
        ReflectionSample again;
        Manager().GetSample(unitBox, nullptr, c.usage, again);
        EXPECT_EQ(GetThreadAllocationCalls() - calls, 0u);
        EXPECT_EQ(again.blendFactor, sample.blendFactor);
    }
}

TEST_F(ReflectionProbeTest, AnchorsAndBoxProjection)
{
    // A size of 1 around the origin spans -0.5 to 0.5, while the renderer's box below spans 0.25
    // to 1.25. They overlap, but the renderer sticks out of the probe's box.
    ReflectionProbe& projected = AddProbe(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    projected.m_BoxProjection = true;
    Manager().UpdateSampleData();
    ReflectionSample sample;
    const AABB box(Vector3f(0.75f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    Manager().GetSample(box, nullptr, 1, sample);
    // The box-projected entry grows to hold the renderer's box: x from -0.5 to 1.25.
    EXPECT_FLOAT_EQ(sample.probes[0].boxCenter[0], 0.375f);
    // The lower edge stays the probe's -0.5 and the upper becomes the renderer's 0.75 + 0.5 =
    // 1.25. Half of that 1.75 is 0.875, around the centre 0.375.
    EXPECT_FLOAT_EQ(sample.probes[0].boxExtents[0], 0.875f);
    // The fourth component of the position carries the box projection setting to the sample.
    EXPECT_EQ(sample.probes[0].position[3], 1.0f);

    // An anchor moves the box to its position.
    Korva::GameObject& anchorObject = CreateGameObject("Anchor", "Transform", nullptr);
    m_Objects2.push_back(&anchorObject);
    anchorObject.QueryComponentTransform()->SetPosition(Vector3f(50, 0, 0));
    // Moved to x = 50, the box is far outside the only probe's -0.5 to 0.5, so the result falls
    // back to the default entry.
    Manager().GetSample(box, anchorObject.QueryComponentTransform(), 1, sample);
    EXPECT_TRUE(std::isinf(sample.probes[0].boxExtents[0])) << "no probe near the anchor";

    // An anchor with a registered probe of its own: that probe alone, usage 3 (blend 1).
    ReflectionProbe& own = AddProbe(Vector3f(50, 0, 0), Vector3f(1, 1, 1));
    // Taking this probe out again leaves the one built on the anchor's own object as the only
    // registered candidate near x = 50.
    Manager().RemoveProbe(&own);
    // Built by hand rather than through AddProbe, because it must sit on the anchor's game object
    // instead of a new one; that is how the anchor's transform leads to it.
    m_Probes.push_back(std::make_unique<ReflectionProbe>(&anchorObject));
    ReflectionProbe& anchored = *m_Probes.back();
    anchored.m_BoxSize = Vector3f(2, 2, 2);
    Manager().AddProbe(&anchored);
    // The slot is cleared by hand after registration to get a probe without sample data.
    // UpdateSampleData further down gives it a slot again, and the same call then finds it.
    anchored.m_Slot = -1;
    Manager().GetSample(box, anchorObject.QueryComponentTransform(), 2, sample);
    EXPECT_TRUE(std::isinf(sample.probes[0].boxExtents[0])) << "an anchor's probe without a slot is no probe";
    Manager().UpdateSampleData();
    Manager().GetSample(box, anchorObject.QueryComponentTransform(), 2, sample);
    EXPECT_FLOAT_EQ(sample.probes[0].position[0], 50.0f);
    EXPECT_EQ(sample.blendFactor, 1.0f);
}

TEST_F(ReflectionProbeTest, SchedulingQueuesJobsByTimeSlicingMode)
{
    struct Case
    {
        int mode;
        // The expected queue in order. In the mask each of the six cube faces has one bit, so 63
        // means all faces.
        std::vector<std::pair<int, int>> queued; // type, mask
        size_t immediate;
    };
    // All faces at once needs one type 0 job with the full mask. Individual faces split it into
    // six, 1 + 2 + 4 + 8 + 16 + 32 = 63, and each sliced mode ends with one job of type 1 and one
    // of type 2. Without slicing nothing is queued and one job goes to the immediate list.
    const Case cases[] = {
        {kProbeTimeSlicingAllFacesAtOnce, {{0, 63}, {1, 63}, {2, 63}}, 0},
        {kProbeTimeSlicingIndividualFaces, {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {0, 32}, {1, 63}, {2, 63}}, 0},
        {kProbeTimeSlicingNone, {}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // The checks below compare the whole job lists, so they depend on RemoveProbe also
        // dropping the queued and immediate jobs of the previous case's probe.
        for (ReflectionProbe* probe : std::vector<ReflectionProbe*>(Manager().GetProbes()))
            Manager().RemoveProbe(probe);
        ReflectionProbe& probe = AddProbe(Vector3f::zero, Vector3f::one);
        probe.m_Mode = kReflectionProbeRealtime;
        probe.ScheduleRender(c.mode, nullptr, false);
        std::vector<std::pair<int, int>> queued;
        for (const ReflectionProbeJob& job : Manager().GetQueuedJobs())
            queued.emplace_back(job.type, job.faceMask);
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(Manager().GetImmediateJobs().size(), c.immediate);
        // This flag is what makes the second ScheduleRender below add nothing.
        EXPECT_TRUE(probe.m_RenderScheduled);
        // Already scheduled: nothing more unless forced.
        const size_t before = Manager().GetQueuedJobs().size();
        probe.ScheduleRender(c.mode, nullptr, false);
        EXPECT_EQ(Manager().GetQueuedJobs().size(), before);
        // Marking the probe dirty gets past the scheduled flag. In the sliced modes the immediate
        // list goes from 0 to 1, while without slicing it already holds one full render and stays
        // at 1.
        probe.SetProbeDirty();
        EXPECT_EQ(Manager().GetImmediateJobs().size(), 1u) << "full renders are not queued twice";
    }
    // Jobs of probes that are not registered are dropped.
    ReflectionProbe& loose = AddProbe(Vector3f::zero, Vector3f::one, 1, false);
    const size_t before = Manager().GetQueuedJobs().size();
    // The job itself is valid, with all six faces; only the missing registration of the probe
    // keeps it out of the queue.
    Manager().Schedule(kProbeJobRenderFaces, &loose, 63);
    EXPECT_EQ(Manager().GetQueuedJobs().size(), before);
}

TEST_F(ReflectionProbeTest, RealtimeProbesOffInTheLevelKeepTheQueue)
{
    ReflectionProbe& probe = AddProbe(Vector3f::zero, Vector3f::one);
    probe.m_Mode = kReflectionProbeRealtime;
    probe.ScheduleRender(kProbeTimeSlicingAllFacesAtOnce, nullptr, false);
    // GetCurrent hands out a const reference, hence the cast. The changed level belongs to this
    // test's own QualitySettings, which TearDown destroys, so nothing has to be set back.
    const_cast<QualitySettings::QualitySetting&>(m_Quality->GetCurrent()).realtimeReflectionProbes = false;
    EXPECT_FALSE(Manager().UpdateRealtimeReflectionProbesTimesliced());
    EXPECT_EQ(Manager().GetCachedRealtimeFlag(), 0);
    // The three jobs are those of the all-faces mode: type 0, 1 and 2.
    EXPECT_EQ(Manager().GetQueuedJobs().size(), 3u) << "nothing ran, nothing was dropped";
}

TEST_F(ReflectionProbeTest, ProbeTexturesByMode)
{
    ReflectionProbe& probe = AddProbe(Vector3f::zero, Vector3f::one);
    Cubemap* baked = CreateObjectFromCode<Cubemap>();
    Cubemap* custom = CreateObjectFromCode<Cubemap>();
    probe.m_BakedTexture = baked;
    probe.m_CustomBakedTexture = custom;
    probe.m_Mode = kReflectionProbeBaked;
    EXPECT_EQ(probe.GetTexture(), baked);
    probe.m_Mode = kReflectionProbeCustom;
    EXPECT_EQ(probe.GetTexture(), custom);
    probe.m_Mode = kReflectionProbeRealtime;
    EXPECT_EQ(probe.GetTexture(), builtintex::GetBlackCube()) << "no content yet";
    // A value outside the three modes used above takes the error path: a null texture and one
    // logged error naming the number.
    probe.m_Mode = 7;
    {
        // The recorder lives only in this block, so it sees just the messages of the call under
        // test.
        LogRecorder log;
        EXPECT_EQ(probe.GetTexture(), nullptr);
        EXPECT_TRUE(log.Contains("Unknown probe mode: 7", kError));
    }
    // A known mode is set again so that later reads of the probe do not run into the error path.
    probe.m_Mode = kReflectionProbeBaked;
    DestroySingleObject(baked);
    DestroySingleObject(custom);
}

TEST_F(ReflectionProbeTest, RenderersArePooledByTheirKeyAndTheCameraIsMadeOnce)
{
    // The capabilities are global and shared with other tests, so the old value is kept and put
    // back at the end.
    const bool savedMipmaps = gGraphicsCaps.hasRenderTextureMipmaps;
    gGraphicsCaps.hasRenderTextureMipmaps = true;
    ReflectionProbe& a = AddProbe(Vector3f::zero, Vector3f::one);
    ReflectionProbe& b = AddProbe(Vector3f(1, 0, 0), Vector3f::one);
    // The same resolution gives both probes the same key, which lets a renderer freed by one serve
    // the other.
    a.m_Resolution = b.m_Resolution = 16;
    ProbeRenderer* first = Manager().AcquireRenderer(a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_Free, 0);
    ProbeRenderer* second = Manager().AcquireRenderer(b);
    EXPECT_NE(second, first) << "the first is busy";
    Manager().ReturnRenderer(first);
    EXPECT_EQ(Manager().AcquireRenderer(b), first) << "same key, free: reused";
    // Only the HDR setting changes. The first renderer is returned next, so it is free and nothing
    // but its key can keep it from being chosen.
    b.m_HDR = !a.m_HDR;
    Manager().ReturnRenderer(first);
    ProbeRenderer* other = Manager().AcquireRenderer(b);
    EXPECT_NE(other, first) << "an HDR change is another key";
    // The pool holds first, second and other. Returning a renderer keeps it in the pool, and
    // reusing one adds no entry.
    EXPECT_EQ(Manager().GetRendererPool().size(), 3u);

    RenderTexture* texture = first->GetTarget();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 16);
    EXPECT_EQ(texture->GetDimension(), kTexDimCUBE);
    EXPECT_TRUE(texture->GetMipMap());
    // The target has a mip chain but does not fill it automatically, so the lower levels have to
    // be written explicitly.
    EXPECT_FALSE(texture->GetGenerateMips());
    EXPECT_EQ(texture->GetDepthFormat(), kDepthFormatNone);
    EXPECT_EQ(texture->GetHideFlags(), 61);

    Camera* camera = Manager().GetCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(Manager().GetCamera(), camera);
    EXPECT_FALSE(camera->GetEnabled());
    EXPECT_STREQ(camera->GetGameObject().GetName(), "Reflection Probes Camera");
    EXPECT_EQ(camera->GetGameObject().GetHideFlags(), 61);
    gGraphicsCaps.hasRenderTextureMipmaps = savedMipmaps;
}

TEST_F(ReflectionProbeTest, ConvolutionLevelsAndRefusals)
{
    // No shaders here: the convolution gives -1 and the blend false, drawing nothing.
    RenderTexture& target = NewRenderTexture(64, 64);
    EXPECT_EQ(CubemapGPUConvolution(&target, nullptr, false, 63, 1, 6, true), -1);
    EXPECT_EQ(CubemapGPUConvolution(&target, &target, false, 63, 1, 6, true), -1);
    EXPECT_FALSE(CubemapGPUBlend(&target, &target, 1.0f, &target));
    // Refinement source levels for s = 64 (the 1 x 1 level is 6).
    struct Level
    {
        unsigned level;
        float source;
    };
    // The last level is a case of its own: the formula used for levels 1 to 5 would give 6 for it,
    // not 7.
    for (const Level& l : {Level{6, 7.0f}})
        EXPECT_FLOAT_EQ(ProbeRefinementSourceLevel(l.level, 6, 64), l.source) << l.level;
    for (unsigned level = 1; level <= 5; ++level)
    {
        // Level 1 as an example: (1/6)^1.5 is about 0.068, times 2 * 64 gives t of about 8.71. The
        // loop stops at k = 5, since 2^3 = 8 is the largest power of two not above t, and the
        // result is 2 + 0.71 / 8, about 2.089. It is a base 2 logarithm, linear between powers of
        // two, minus one.
        const float p = std::pow((float)level / 6.0f, 1.5f);
        const float t = p * 128.0f;
        // Starting at 10 is high enough, because 2^8 = 256 lies above each t of this loop; level 5
        // reaches only about 97.4.
        int k = 10;
        while (std::ldexp(1.0f, k - 2) > t)
            --k;
        const float expected = (float)(k - 3) + (t - std::ldexp(1.0f, k - 2)) / std::ldexp(1.0f, k - 2);
        EXPECT_FLOAT_EQ(ProbeRefinementSourceLevel(level, 6, 64), expected) << level;
    }
    EXPECT_NEAR(kProbeFaceStartDepth, 0.9999847f, 1e-7f);
    uint32_t bits;
    // Copying the bytes reads the float's bits without breaking the aliasing rules. The exact
    // pattern equals 1 - 2^-16, which the tolerance above could not tell from its direct
    // neighbours.
    std::memcpy(&bits, &kProbeFaceStartDepth, 4);
    EXPECT_EQ(bits, 0x3F7FFF00u);
    DestroySingleObject(&target);
}

// ----- cubemap render arguments and stereo ------------------------------------------------------------------

TEST_F(ReflectionProbeTest, CubemapRendersRefuseWhatTheyCannotFill)
{
    Camera& camera = NewCamera("Cube");
    // The device is made capable of cube rendering first, so that each refusal in the table comes
    // from the texture and not from the device.
    gGraphicsCaps.hasRenderToTexture = gGraphicsCaps.hasRenderToCubemap = true;
    Cubemap* unreadable = CreateObjectFromCode<Cubemap>();
    // ARGB32 is an accepted format, so the readable flag is the only thing wrong with this
    // cubemap.
    unreadable->InitTexture(16, 16, kTexFormatARGB32, 0);
    unreadable->SetIsReadable(false);
    Cubemap* wrongFormat = CreateObjectFromCode<Cubemap>();
    wrongFormat->InitTexture(16, 16, kTexFormatRGBA32, 0);
    RenderTexture& flat = NewRenderTexture(16, 16);
    Texture2D* plain = CreateObjectFromCode<Texture2D>();
    struct Case
    {
        Texture* texture;
        const char* message;
    };
    const Case cases[] = {
        {unreadable, "Unable to render to cubemap, make sure it's marked as'Readable'"},
        {wrongFormat, "Unsupported cubemap format - needs to be ARGB32 or RGB24"},
        {&flat, "Render texture must be a cubemap"},
        {plain, "A valid Cubemap texture or render texture must be provided"},
        {nullptr, "A valid Cubemap texture or render texture must be provided"},
    };
    for (const Case& c : cases)
    {
        LogRecorder log;
        EXPECT_FALSE(camera.StandaloneRenderToCubemap(c.texture, 63)) << c.message;
        // Exactly one message per refusal, tied to the camera's instance ID rather than to the
        // texture.
        ASSERT_EQ(log.Entries().size(), 1u) << c.message;
        EXPECT_EQ(log.Entries()[0].text, c.message);
        EXPECT_EQ(log.Entries()[0].instanceID, camera.GetInstanceID());
    }
    // No cube render textures on the device: false, nothing logged.
    gGraphicsCaps.hasRenderToCubemap = false;
    // This cubemap has an accepted format and was not made unreadable, so the missing device
    // capability alone decides the outcome.
    Cubemap* fine = CreateObjectFromCode<Cubemap>();
    fine->InitTexture(16, 16, kTexFormatARGB32, 0);
    {
        LogRecorder log;
        EXPECT_FALSE(camera.StandaloneRenderToCubemap(fine, 63));
        EXPECT_TRUE(log.Entries().empty());
    }
    for (Object* object : std::vector<Object*>{unreadable, wrongFormat, &flat, plain, fine})
        DestroySingleObject(object);
    DestroyCamera(camera);
}

// Overrides only the stereo query, which lets GetStereoEnabled return true without a stereo
// display.
class StereoScreenDouble : public ScreenManager
{
public:
    bool IsStereoscopic() const override { return true; }
};

TEST_F(ReflectionProbeTest, StereoEyesShiftByTheSeparation)
{
    Camera& camera = NewCamera("Eyes");
    ScreenManager* saved = ScreenManagerPlatform::Instance();
    // The double lives on the stack while the global instance points at it, so the saved manager
    // must be back in place before this function returns.
    StereoScreenDouble screen;
    ScreenManagerPlatform::Instance() = &screen;
    EXPECT_TRUE(camera.GetStereoEnabled());
    RenderTexture& target = NewRenderTexture(16, 16);
    camera.SetTargetTexture(&target);
    EXPECT_FALSE(camera.GetStereoEnabled()) << "a camera with a target texture is never stereo";
    camera.SetTargetTexture(nullptr);

    camera.SetStereoSeparation(0.022f);
    camera.SetStereoConvergence(10.0f);
    std::vector<Matrix4x4f> views, projections;
    // The hook runs during each eye's render, while that eye's matrices are in force; afterwards
    // the camera has its own back. It writes to locals by reference, so it must not fire after
    // this test.
    ProbeOf(camera).onPreRender = [&]() {
        views.push_back(camera.GetWorldToCameraMatrix());
        projections.push_back(camera.GetProjectionMatrix());
    };
    const Matrix4x4f view = camera.GetWorldToCameraMatrix();
    const Matrix4x4f projection = camera.GetProjectionMatrix();
    camera.RenderStereo(0);
    // Put back before the first ASSERT, which returns from the function on failure and would
    // otherwise leave the global pointing at a dead stack object.
    ScreenManagerPlatform::Instance() = saved;
    ASSERT_EQ(views.size(), 2u);
    EXPECT_NEAR(views[1].Get(0, 3) - views[0].Get(0, 3), 0.022f, 1e-6f);
    const Camera::StereoProjectionParams params = camera.GetStereoProjectionParams();
    // Half the separation over the convergence distance is 0.011 / 10 = 0.0011; dividing by aspect
    // * tan(fov / 2), the half width of the view at distance 1, turns it into a projection offset.
    // b is negative, so the first eye's entry grows and the second eye's shrinks by the same
    // amount.
    const float b = -(0.5f * 0.022f / 10.0f) / (params.aspect * std::tan(params.fieldOfView * 0.5f * 3.14159265f / 180.0f));
    EXPECT_NEAR(projections[0].Get(0, 2), projection.Get(0, 2) - b, 1e-6f);
    EXPECT_NEAR(projections[1].Get(0, 2), projection.Get(0, 2) + b, 1e-6f);
    // A tolerance of 0 demands the very same matrix, not a close one.
    EXPECT_TRUE(CompareApproximately(camera.GetWorldToCameraMatrix(), view, 0.0f)) << "restored";
    // The per-eye matrices must not stay behind as explicit overrides, or the camera would stop
    // following its transform and its lens settings.
    EXPECT_TRUE(camera.IsImplicitWorldToCameraMatrix());
    EXPECT_TRUE(camera.IsImplicitProjectionMatrix());
    DestroySingleObject(&target);
    DestroyCamera(camera);
}
}

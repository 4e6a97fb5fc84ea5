// What the culling jobs read once the main thread runs callbacks and scripts again: a camera's shadow caster and
// per-object light jobs must be finished before an after-culling callback or OnPreRender can change the renderers
// and scene nodes they read. Without workers a job runs only when its fence is waited on, so a change made too
// early shows in the results; with workers the same frames, with renderers removed, re-added and moved from the
// callbacks, are the thread sanitizer's case.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../CameraTestSupport.h"
#include "../LightTestSupport.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

namespace
{
const int kHiddenLayer = 7;

// A renderer whose layer, shadow casting and bounds the test changes; it follows its scene handle.
class RaceRenderer : public BaseRenderer
{
public:
    explicit RaceRenderer(const AABB& bounds) : BaseRenderer(kRendererUnknown) { SetBounds(bounds); }
    void Render(int, const ChannelAssigns&) override {}
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Korva::Material> GetMaterial(int) const override { return PPtr<Korva::Material>(); }
    void UpdateTransformInfo() override {}
    void NotifySceneHandleChange(int handle) override { m_Handle = handle; }

    void SetBounds(const AABB& bounds)
    {
        m_TransformInfo.worldMatrix.SetIdentity();
        m_TransformInfo.worldAABB = m_TransformInfo.localAABB = bounds;
    }
    void SetCastShadows(uint8_t cast) { m_CastShadows = cast; }

    int m_Layer = 0;
    int m_Handle = -1;
};

// One quality level with shadows on, the scene's while the object lives.
class ShadowQualityScope
{
public:
    ShadowQualityScope()
    {
        m_Settings = static_cast<QualitySettings*>(
            Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        QualitySettings::QualitySetting level;
        level.shadowProjection = 1;
        level.shadows = 1;
        level.shadowDistance = 40.0f;
        m_Settings->SetQualitySettings(QualitySettings::QualitySettingsList(1, level), 0);
        m_Previous = GetManagerFromContext(ManagerContext::kQualitySettings);
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Settings);
    }
    ~ShadowQualityScope()
    {
        SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Previous);
        DestroySingleObject(m_Settings);
    }

private:
    QualitySettings* m_Settings;
    Object* m_Previous;
};

// What one frame's culling produced for the sun and the per-object lights.
struct FrameResults
{
    std::vector<int> sunCasters;
    std::vector<uint32_t> lightOffsets;
    size_t lightCount = 0;
    bool operator==(const FrameResults& other) const
    {
        return sunCasters == other.sunCasters && lightOffsets == other.lightOffsets && lightCount == other.lightCount;
    }
};

void PrintTo(const FrameResults& frame, std::ostream* out)
{
    *out << frame.sunCasters.size() << " sun casters, " << frame.lightCount << " per-object lights";
}

std::vector<RaceRenderer*> gChanged;
void HideAfterCulling(const IndexList*, const RendererCullData*)
{
    for (RaceRenderer* renderer : gChanged)
    {
        renderer->SetCastShadows(0);
        renderer->m_Layer = kHiddenLayer;
    }
}

class CullingRaceTest : public LightTest, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        LightTest::SetUp();
        CreateJobQueue(GetParam());
    }
    void TearDown() override
    {
        DestroyJobQueue();
        Korva::Scene& scene = Korva::GetScene();
        for (size_t i = m_Renderers.size(); i-- > 0;)
            if (m_Renderers[i]->m_Handle >= 0)
                scene.RemoveRenderer(m_Renderers[i]->m_Handle);
        LightTest::TearDown();
    }

    // A shadowed sun that does not light the hidden layer, and casters in front of the camera.
    void BuildScene(Camera& camera)
    {
        camera.SetFov(60.0f);
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        Light& sun = NewLight(kLightDirectional, Vector3f::zero, Vector3f(60.0f, 0.0f, 0.0f));
        sun.SetCullingMask(~(1u << kHiddenLayer));
        sun.SetIntensity(1.0f);
        ShadowSettings settings = sun.GetShadowSettings();
        settings.m_Type = kShadowHard;
        sun.SetShadowSettings(settings);
        Korva::Scene& scene = Korva::GetScene();
        for (int i = 0; i < 40; ++i)
        {
            const AABB bounds(Vector3f((float)(i % 8) * 2.0f - 8.0f, (float)(i / 8) - 2.0f, 15.0f + (float)i * 0.5f),
                              Vector3f(0.5f, 0.5f, 0.5f));
            m_Renderers.push_back(std::make_unique<RaceRenderer>(bounds));
            RaceRenderer& renderer = *m_Renderers.back();
            renderer.m_Handle = scene.AddRendererInternal(&renderer, 0, bounds);
        }
    }

    static FrameResults Frame(Camera& camera)
    {
        FrameResults frame;
        CullResults results;
        camera.Cull(results);
        camera.Render(results, *Vireshold::g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        SyncFenceCullResults(results);
        if (!results.shadowedLights.empty())
        {
            const IndexList& list = results.shadowedLights[0].visibleShadowCasters.visible[kDynamicRenderers];
            frame.sunCasters.assign(list.indices, list.indices + list.size);
        }
        frame.lightOffsets.assign(results.perObjectLightOffsets.begin(), results.perObjectLightOffsets.end());
        frame.lightCount = results.culledLights.size();
        return frame;
    }

    void Restore()
    {
        for (auto& renderer : m_Renderers)
        {
            renderer->SetCastShadows(1);
            renderer->m_Layer = 0;
        }
    }

    std::vector<std::unique_ptr<RaceRenderer> > m_Renderers;
};
}

// A callback after culling and OnPreRender hide every renderer from the sun and its shadows: the frame's results
// are still the ones culled before (the change counts from the next frame).
TEST_P(CullingRaceTest, ChangesFromCallbacksAfterCullingDoNotReachTheFramesJobs)
{
    CameraFixture fixture;
    ShadowQualityScope quality;
    Camera& camera = NewCamera("Camera");
    BuildScene(camera);

    const FrameResults before = Frame(camera);
    ASSERT_EQ(before.sunCasters.size(), m_Renderers.size());
    ASSERT_EQ(before.lightCount, m_Renderers.size());

    for (auto& renderer : m_Renderers)
        gChanged.push_back(renderer.get());
    {
        SCOPED_TRACE("after-culling callback");
        // The per-object lights are culled after this callback: they see the hidden layer.
        GlobalCallbacks::Get().afterCullingOutputReady.Register(HideAfterCulling);
        const FrameResults frame = Frame(camera);
        GlobalCallbacks::Get().afterCullingOutputReady.Unregister(HideAfterCulling);
        EXPECT_EQ(before.sunCasters, frame.sunCasters);
        EXPECT_EQ(0u, frame.lightCount);
        Restore();
    }
    {
        SCOPED_TRACE("OnPreRender");
        ProbeOf(camera).onPreRender = [] { HideAfterCulling(nullptr, nullptr); };
        EXPECT_EQ(before, Frame(camera));
        ProbeOf(camera).onPreRender = nullptr;
        Restore();
    }
    gChanged.clear();
    // The change shows in the next frame's culling.
    ProbeOf(camera).onPreCull = [] { HideAfterCulling(nullptr, nullptr); };
    for (auto& renderer : m_Renderers)
        gChanged.push_back(renderer.get());
    const FrameResults next = Frame(camera);
    EXPECT_TRUE(next.sunCasters.empty());
    EXPECT_EQ(0u, next.lightCount);
    ProbeOf(camera).onPreCull = nullptr;
    gChanged.clear();
    Restore();
    DestroyCamera(camera);
}

// Frames whose OnPreRender and OnPostRender remove renderers from the scene, re-add them, move them and change
// their layers and shadow casting: every frame culls and renders whole.
TEST_P(CullingRaceTest, ScriptsRemovingAndMovingRenderersDuringFrames)
{
    CameraFixture fixture;
    ShadowQualityScope quality;
    Camera& camera = NewCamera("Camera");
    BuildScene(camera);
    Korva::Scene& scene = Korva::GetScene();

    int frameIndex = 0;
    ProbeOf(camera).onPreRender = [&] {
        for (size_t i = (size_t)(frameIndex % 3); i < m_Renderers.size(); i += 3)
        {
            RaceRenderer& renderer = *m_Renderers[i];
            if (renderer.m_Handle < 0)
                continue;
            scene.RemoveRenderer(renderer.m_Handle);
            renderer.m_Handle = -1;
        }
        for (auto& renderer : m_Renderers)
            renderer->SetCastShadows((uint8_t)(frameIndex % 2));
    };
    ProbeOf(camera).onPostRender = [&] {
        for (size_t i = 0; i < m_Renderers.size(); ++i)
        {
            RaceRenderer& renderer = *m_Renderers[i];
            const AABB& old = renderer.GetTransformInfo().worldAABB;
            const float dx = (frameIndex % 2) != 0 ? 0.25f : -0.25f;
            const AABB bounds(old.GetCenter() + Vector3f(dx, 0.0f, 0.0f), old.GetExtent());
            renderer.SetBounds(bounds);
            renderer.m_Layer = (int)((i + (size_t)frameIndex) % 2) * kHiddenLayer;
            if (renderer.m_Handle < 0)
                renderer.m_Handle = scene.AddRendererInternal(&renderer, renderer.m_Layer, bounds);
            else
            {
                scene.SetRendererLayer(renderer.m_Handle, renderer.m_Layer);
                scene.SetDirtyAABB(renderer.m_Handle);
            }
        }
    };
    for (frameIndex = 0; frameIndex < 24; ++frameIndex)
    {
        const FrameResults frame = Frame(camera);
        EXPECT_LE(frame.sunCasters.size(), m_Renderers.size()) << frameIndex;
        for (int index : frame.sunCasters)
            EXPECT_LT(index, (int)m_Renderers.size()) << frameIndex;
    }
    ProbeOf(camera).onPreRender = nullptr;
    ProbeOf(camera).onPostRender = nullptr;
    DestroyCamera(camera);
}

INSTANTIATE_TEST_SUITE_P(Workers, CullingRaceTest, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Workers"; });

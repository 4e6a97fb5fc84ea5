// A burst of billboard particles drawn on Mesa's real OpenGL ES context with the data builder's particle shader and
// soft dot: each particle's projected centre shows its colour, the rest of the frame the background. The frame is
// kept as a PNG for a person to look at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/ParticleAssets.h"
#include "fakes/ShellGraphicsDouble.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"

namespace
{
// Width and height are equal, so a world unit covers as many pixels across as it does upwards.
const int kSize = 128;
// Opaque, so at the dot's centre blending leaves this colour with no share of the background.
const ColorRGBA32 kParticleColor(200, 60, 30, 255);
const float kBackground[4] = {0.1f, 0.2f, 0.4f, 1.0f};

// Sets up a device, the managers the particle update needs, a material and a camera, without a
// player loop. A test calls MakeBurst, advances time with Step and then takes a picture with
// DrawFrame.
class ParticleDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // The result is ignored because the folder may remain from an earlier run, in which case
        // mkdir fails and changes nothing.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        m_Device = drawtest::StartDevice(kSize, kSize, m_SavedCaps);
        ASSERT_NE(m_Device, nullptr);

        // The particle update steps by the time manager's frame time.
        if (GetTimeManagerPtr() == nullptr)
        {
            // Created when the context has none, and kept in m_Time only then. TearDown therefore
            // removes the manager this fixture made and leaves one that was there before.
            m_Time = static_cast<TimeManager*>(
                Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
            m_Time->Reset();
            SetManagerPtrInContext(ManagerContext::kTimeManager, m_Time);
        }
        // Same ownership rule as for the time manager: a non-null m_Quality means this fixture has
        // to remove it.
        if (GetQualitySettingsPtr() == nullptr)
        {
            m_Quality = static_cast<QualitySettings*>(
                Object::Produce(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
            m_Quality->Reset();
            SetManagerPtrInContext(ManagerContext::kQualitySettings, m_Quality);
        }

        // Shader, texture and material are built in this order because the material is created
        // from the shader and then refers to the texture.
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(m_Shader->SetScript(KorvaStr(GetParticleShaderText())));
        ASSERT_TRUE(m_Shader->IsSupported());
        m_Texture = CreateObjectFromCode<Texture2D>();
        ASSERT_TRUE(FillSoftDotTexture(*m_Texture, 32));
        m_Material = Korva::Material::CreateMaterial(*m_Shader, 0);
        Vireshold::FastPropertyName mainTex;
        mainTex.Init("_MainTex");
        // The name has to match the texture property in the shader text, or the dot wouldn't reach
        // the shader.
        m_Material->SetTexture(mainTex, m_Texture);

        Korva::GameObject& cameraObject =
            CreateGameObjectWithHideFlags("Camera", true, 0, "Transform", "Camera", nullptr);
        m_Camera = cameraObject.QueryComponent<Camera>();
        ASSERT_NE(m_Camera, nullptr);
        m_Camera->SetNear(0.3f);
        m_Camera->SetFar(100.0f);
        // At a distance of 8, a vertical field of 60 degrees shows 2 * 8 * tan(30) = 9.24 units.
        // Spread over 128 pixels, that is about 13.9 pixels per unit.
        m_Camera->SetFov(60.0f);
        // The unrotated camera looks along +z, so this places the burst at the origin 8 units in
        // front, between the near and far planes.
        cameraObject.QueryComponentTransform()->SetPosition(Vector3f(0.0f, 0.0f, -8.0f));
    }

    void TearDown() override
    {
        // The camera and particle objects go first, since the particle renderer still refers to
        // the material destroyed after them. The null checks let this run after a SetUp that
        // stopped halfway.
        if (m_Camera != nullptr)
            DestroyObjectHighLevel(m_Camera->GetGameObjectPtr());
        if (m_Particles != nullptr)
            DestroyObjectHighLevel(m_Particles);
        // The material precedes the texture and shader it refers to. The casts give the list one
        // element type, which the loop needs to deduce it.
        for (Object* object : {(Object*)m_Material, (Object*)m_Texture, (Object*)m_Shader})
            if (object != nullptr)
                DestroySingleObject(object);
        if (m_Quality != nullptr)
        {
            // Cleared before the object is destroyed, so the context never holds a pointer to a
            // dead manager.
            SetManagerPtrInContext(ManagerContext::kQualitySettings, nullptr);
            DestroySingleObject(m_Quality);
        }
        if (m_Time != nullptr)
        {
            SetManagerPtrInContext(ManagerContext::kTimeManager, nullptr);
            DestroySingleObject(m_Time);
        }
        // Last, because the objects destroyed above may hold resources on the device.
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // A system at the origin with a fixed seed that emits one burst of still particles from its cone's disc.
    ParticleSystem* MakeBurst(int count)
    {
        // ParticleSystemRenderer isn't in this list but is queried below, so it has to arrive
        // together with the ParticleSystem component.
        m_Particles = &CreateGameObjectWithHideFlags("Particles", true, 0, "Transform", "ParticleSystem", nullptr);
        ParticleSystem* system = m_Particles->QueryComponent<ParticleSystem>();
        ParticleSystemReadOnlyState& ro = system->GetReadOnlyState();
        // A fixed seed makes the burst take the same positions on each run, so the pixels tested
        // don't change.
        ro.randomSeed = 4242;
        ro.looping = false;
        InitialModule& initial = system->GetInitialModule();
        // Far longer than the 0.1 s the test simulates, so no particle expires before the count is
        // checked.
        initial.startLifetime.scalar = 10.0f;
        initial.startSpeed.scalar = 0.0f;
        initial.startSize.scalar = 1.0f;
        initial.startColor.minMaxState = kMMGColor;
        initial.startColor.maxColor = kParticleColor;
        // Follows the assignment of randomSeed, because the module takes its random state from ro.
        initial.ResetSeed(ro);
        ParticleSystemEmissionData& emission = system->GetEmissionModule().GetEmissionData();
        // With no steady emission, the number of particles is exactly that of the burst.
        emission.rate.scalar = 0.0f;
        emission.rate.RebuildOptimizedCurves();
        emission.burstCount = 1;
        emission.burstTime[0] = 0.0f;
        // The field holds 16 bits, so count must not exceed 65535 or it would wrap.
        emission.burstParticleCount[0] = (uint16_t)count;
        ParticleSystemRenderer* renderer = m_Particles->QueryComponent<ParticleSystemRenderer>();
        // EXPECT is used with an explicit null test because ASSERT macros return without a value
        // and can't be used in a function that returns a pointer.
        EXPECT_NE(renderer, nullptr);
        if (renderer != nullptr)
            renderer->SetMaterial(PPtr<Korva::Material>(m_Material), 0);
        // Started once the modules and material are set, so the burst at time 0 is emitted with
        // these settings.
        system->Play();
        return system;
    }

    // One frame of the particle update.
    void Step(float dt)
    {
        TimeManager* time = GetTimeManagerPtr();
        ASSERT_NE(time, nullptr);
        // The update calls take no time argument; the step reaches them through the time manager,
        // so it must be set first.
        time->SetDeltaTime(dt);
        ParticleSystem::BeginUpdateAll();
        // Finishes what BeginUpdateAll started, so the particle buffers may be read after this
        // returns.
        ParticleSystem::EndUpdateAll();
    }

    // Clears to the background, draws the renderer with the camera's matrices and reads the frame back.
    void DrawFrame(ParticleSystemRenderer& renderer, Image& image)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kBackground, 1.0f, 0);
        // The camera doesn't render here itself. Its matrices are passed to the device by hand,
        // the same camera that later projects the centres to pixels.
        m_Device->SetViewMatrix(m_Camera->GetWorldToCameraMatrix());
        m_Device->SetProjectionMatrix(m_Camera->GetProjectionMatrix());
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        // Render is given no camera, so the current one has to be set beforehand for the
        // billboards to have a view.
        GetRenderManager().SetCurrentCamera(m_Camera);
        // Captures console output from here to the end of the function. Each line logged while
        // setting the pass or drawing becomes a test failure below.
        glestest::ConsoleCapture console;
        const ChannelAssigns* channels = m_Material->SetPass(0, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        renderer.Render(0, *channels);
        m_Device->EndFrame();
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
        // The API number is part of the name, so runs on different OpenGL ES versions keep
        // separate pictures; a value of 3 gives es3_burst.png.
        const std::string path =
            std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_burst.png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    static const uint8_t* Pixel(const Image& image, int x, int y)
    {
        // Does no range check; callers pass coordinates already known to lie within the frame.
        // Rows are counted in the same direction as the camera's screen y.
        return image.GetImageData() + (size_t)y * image.GetRowBytes() + (size_t)x * 4;
    }

    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    // Null when the context already had a time manager, which then isn't this fixture's to
    // destroy.
    TimeManager* m_Time = nullptr;
    QualitySettings* m_Quality = nullptr;
    Shader* m_Shader = nullptr;
    Texture2D* m_Texture = nullptr;
    Korva::Material* m_Material = nullptr;
    Camera* m_Camera = nullptr;
    Korva::GameObject* m_Particles = nullptr;
};

TEST_F(ParticleDraw, ABurstShowsItsColourAtEveryParticleCentre)
{
    ParticleSystem* system = MakeBurst(6);
    // Two steps take the system to 0.1 s, past the burst at time 0 and well short of the 10 s
    // lifetime.
    Step(0.05f);
    Step(0.05f);
    ParticleSystemParticles& particles = system->GetParticles();
    ASSERT_EQ(particles.array_size(), 6u);
    ParticleSystemRenderer* renderer = m_Particles->QueryComponent<ParticleSystemRenderer>();
    ASSERT_NE(renderer, nullptr);

    Image image;
    DrawFrame(*renderer, image);

    // The particles stood still: their centres are where the buffer says.
    std::vector<Vector3f> centres;
    for (size_t i = 0; i < particles.array_size(); ++i)
    {
        const Vector3f screen = m_Camera->WorldToScreenPoint(particles.position[i]);
        // These bounds protect the pixel lookup below, which would otherwise read outside the
        // image.
        ASSERT_GE(screen.x, 0.0f);
        ASSERT_LT(screen.x, (float)kSize);
        ASSERT_GE(screen.y, 0.0f);
        ASSERT_LT(screen.y, (float)kSize);
        centres.push_back(screen);
        const uint8_t* p = Pixel(image, (int)screen.x, (int)screen.y);
        SCOPED_TRACE(testing::Message() << "particle " << i << " at " << screen.x << ", " << screen.y);
        // Alpha isn't compared. Since the particles share one opaque colour, a centre overlapped
        // by a neighbour still shows it; the margin of 2 absorbs rounding in filtering and
        // blending.
        EXPECT_NEAR(p[0], kParticleColor.r, 2);
        EXPECT_NEAR(p[1], kParticleColor.g, 2);
        EXPECT_NEAR(p[2], kParticleColor.b, 2);
    }

    // A pixel more than a particle's width on screen from every centre shows the background.
    const float particlePixels = (float)kSize / (2.0f * 8.0f * std::tan(30.0f * 3.14159265f / 180.0f));
    // A particle of size 1 covers 128 / (16 * 0.577) = 13.9 pixels, so the search below wants a
    // distance of at least 20.8 pixels. A billboard's corner is only about 9.8 pixels from its
    // centre.
    bool found = false;
    // Tries 16 by 16 points, from 2 to 122 in steps of 8, and both loops stop at the first one far
    // enough from the centres.
    for (int y = 2; y < kSize && !found; y += 8)
    {
        for (int x = 2; x < kSize && !found; x += 8)
        {
            bool clear = true;
            for (const Vector3f& c : centres)
                clear = clear && std::hypot(c.x - (float)x, c.y - (float)y) > 1.5f * particlePixels;
            if (!clear)
                continue;
            found = true;
            const uint8_t* p = Pixel(image, x, y);
            SCOPED_TRACE(testing::Message() << "background at " << x << ", " << y);
            // The float colour is converted to bytes as 26, 51 and 102 for the three channels.
            EXPECT_NEAR(p[0], std::lround(kBackground[0] * 255.0f), 2);
            EXPECT_NEAR(p[1], std::lround(kBackground[1] * 255.0f), 2);
            EXPECT_NEAR(p[2], std::lround(kBackground[2] * 255.0f), 2);
        }
    }
    // Without this, a burst that left no free grid point would skip the background check and still
    // pass.
    EXPECT_TRUE(found);
}
}

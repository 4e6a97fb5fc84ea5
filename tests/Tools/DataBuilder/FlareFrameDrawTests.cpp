// A lens flare drawn by a whole player on Mesa's OpenGL ES: a camera with a flare layer looks at a point light that
// carries a flare of two elements. At 60 frames a second and fade speed 3 it fades in over 20 frames and shows at the
// light and halfway to the screen centre over the black background; a box collider moved between camera and light
// fades it out over 40 (through the player's physics rays). Half faded, the light's pixel is as bright as fade x
// strength gives. The frames stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kFlareFrameWidth = 240;
const int kFlareFrameHeight = 160;
const Vector3f kFlareLightPosition(2.0f, 1.0f, 10.0f);
const Vector3f kFlareBoxAside(30.0f, 0.0f, 5.0f);

class FlareFrame : public PlayerFrameFixture
{
protected:
    static void BuildFlareScene(DataBuilder&, BuiltFile& scene)
    {
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f::zero);
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f));
        camera.SetNear(0.1f);
        camera.SetFar(100.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
        Korva::GameObject::AddComponentInternal(cameraObject, *scene.Produce<FlareLayer>());

        Korva::GameObject& lightObject = BuildGameObject(scene, "Flare Light", nullptr, kFlareLightPosition);
        Light& light = *scene.Produce<Light>();
        light.SetType(kLightPoint);
        light.SetColor(ColorRGBAf(1.0f, 0.9f, 0.7f, 1.0f));
        Korva::GameObject::AddComponentInternal(lightObject, light);

        Korva::GameObject& blocker = BuildGameObject(scene, "Blocker", nullptr, kFlareBoxAside);
        BoxCollider& box = *scene.Produce<BoxCollider>();
        box.SetSize(Vector3f(2.0f, 2.0f, 2.0f));
        Korva::GameObject::AddComponentInternal(blocker, box);
    }

    void TearDown() override
    {
        PlayerFrameFixture::TearDown();
        m_Flare.reset();
        Shader::SetDefault(nullptr);
        for (int id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }

    template<class T>
    static T* FindOne()
    {
        std::vector<Object*> found;
        Object::FindObjectsOfType(T::GetClassIDStatic(), &found, false);
        return found.size() == 1 ? static_cast<T*>(found[0]) : nullptr;
    }

    // A soft white disc over the whole texture.
    Texture2D* MakeDiscTexture(int size)
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>();
        m_Objects.push_back(texture->GetInstanceID());
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageData();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const float dx = (x + 0.5f) / size * 2.0f - 1.0f;
                const float dy = (y + 0.5f) / size * 2.0f - 1.0f;
                const float disc = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
                uint8_t* p = pixels + ((size_t)y * size + x) * 4;
                p[0] = p[1] = p[2] = (uint8_t)std::lround(255.0f * disc);
                p[3] = 255;
            }
        texture->GetSettings().m_WrapMode = kTexWrapClamp;
        texture->UpdateImageData();
        return texture;
    }

    // The fade of the camera's first entry, -1 without one.
    static float FadeOf(const Camera& camera)
    {
        const std::vector<float>* fades = FlareManager::Get().GetFades(camera.GetInstanceID());
        return fades != nullptr && !fades->empty() ? (*fades)[0] : -1.0f;
    }

    // The frames run until that fade reaches the value, -1 when it has not after `limit`.
    static int FramesUntilFade(const Camera& camera, float value, int limit)
    {
        for (int frame = 0; frame <= limit; ++frame)
        {
            if (FadeOf(camera) == value)
                return frame;
            if (frame < limit)
                PlayerLoop(false, true, nullptr);
        }
        return -1;
    }

    // The virtual clock moves on at every read and the GL device reads it too, so a frame lasts one tick per read:
    // the tick becomes a 60th of a second over the reads of a frame (rounded up to whole nanoseconds, which keeps
    // the frame's delta at the float nearest 1/60).
    static void RunAtSixtyFramesASecond()
    {
        for (int i = 0; i < 3; ++i)
            PlayerLoop(false, true, nullptr);
        const long reads = std::lround(GetTimeManager().GetDeltaTime() * 60.0f);
        SetTestFrameSeconds(std::ceil(1e9 / (60.0 * (double)std::max(reads, 1L))) * 1e-9);
        for (int i = 0; i < 2; ++i)
            PlayerLoop(false, true, nullptr);
    }

    // 1.055 x b^(1/2.4) - 0.055 between 0.0031308 and 1: the flare brightness as drawn.
    static float GammaBrightness(float b) { return 1.055f * std::pow(b, 1.0f / 2.4f) - 0.055f; }

    std::array<int, 4> PixelAt(const playerframe::Picture& picture, const Camera& camera, const Vector3f& point)
    {
        const Vector3f screen = camera.WorldToScreenPoint(point);
        return picture.At((int)std::floor(screen.x), (int)std::floor(screen.y));
    }

    std::unique_ptr<Flare> m_Flare;
    std::vector<int> m_Objects;
};

TEST_F(FlareFrame, FlareShowsWhenVisibleAndFadesBehindACollider)
{
    StartPlayerOverScene(kFlareFrameWidth, kFlareFrameHeight, &FlareFrame::BuildFlareScene);
    ASSERT_FALSE(HasFatalFailure());
    // The default (error) shader and the flare shader of the built-in resources, which this player has not.
    Shader* error = CreateObjectFromCode<Shader>();
    m_Objects.push_back(error->GetInstanceID());
    error->SetScript(KorvaStr(GetBuiltinShaderText("Internal-ErrorShader.shader")));
    Shader::SetDefault(error);
    Shader* shader = CreateObjectFromCode<Shader>();
    m_Objects.push_back(shader->GetInstanceID());
    shader->SetScript(KorvaStr(GetBuiltinShaderText("Internal-Flare.shader")));
    GetScriptMapperPtr()->AddShader(shader);

    Camera* camera = FindOne<Camera>();
    Light* light = FindOne<Light>();
    BoxCollider* box = FindOne<BoxCollider>();
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(light, nullptr);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(GetRaycastInterface(), nullptr) << "the player registers its physics";

    // Two elements: a large one at the light in its colour, a small one halfway to the screen centre.
    m_Flare = std::make_unique<Flare>();
    m_Flare->m_Texture = MakeDiscTexture(32);
    m_Flare->m_TextureLayout = 2;
    m_Flare->m_Elements.resize(2);
    m_Flare->m_Elements[0].size = 12.0f;
    m_Flare->m_Elements[0].useLightColor = true;
    m_Flare->m_Elements[0].fade = true;
    m_Flare->m_Elements[1].position = 0.5f;
    m_Flare->m_Elements[1].size = 5.0f;
    m_Flare->m_Elements[1].color = ColorRGBAf(0.3f, 0.6f, 1.0f, 1.0f);
    // Fade speed 3 at 60 frames a second: 0.05 a frame in, 0.025 out; flare strength 0.8.
    const float strength = 0.8f;
    GetRenderSettings().SetFlareFadeSpeed(3.0f);
    GetRenderSettings().SetFlareStrength(strength);
    RunAtSixtyFramesASecond();
    ASSERT_EQ(GetTimeManager().GetDeltaTime(), 1.0f / 60.0f);
    light->SetFlare(PPtr<Flare>(m_Flare.get()));
    light->Precalc();
    ASSERT_GE(light->GetFlareHandle(), 0);
    ASSERT_NE(FlareManager::Get().GetMaterial(), nullptr);
    EXPECT_EQ(FadeOf(*camera), 0.0f);

    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string prefix = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI());
    playerframe::Picture fadingIn;
    ASSERT_TRUE(RunFramesAndCapture(10, prefix + "_flare_fading_in.png", fadingIn));
    EXPECT_NEAR(FadeOf(*camera), 0.5f, 1e-5f) << "half way after 10 frames";
    EXPECT_EQ(FramesUntilFade(*camera, 1.0f, 40), 10) << "the flare fades in over 20 frames";
    playerframe::Picture shown;
    ASSERT_TRUE(RunFramesAndCapture(1, prefix + "_flare.png", shown));
    const std::array<int, 4> background = shown.At(2, 2);
    EXPECT_EQ(background[0], 0);
    EXPECT_EQ(background[2], 0);
    const std::array<int, 4> atLight = PixelAt(shown, *camera, kFlareLightPosition);
    EXPECT_GT(atLight[0], 150) << "the large element at the light";
    EXPECT_GT(atLight[0], atLight[2]) << "in the light's warm colour";
    // Halfway between the light's screen position and the centre: the small bluish element.
    const Vector3f lightScreen = camera->WorldToScreenPoint(kFlareLightPosition);
    const std::array<int, 4> halfway = shown.At((int)std::floor((lightScreen.x + kFlareFrameWidth / 2.0f) / 2.0f),
                                                (int)std::floor((lightScreen.y + kFlareFrameHeight / 2.0f) / 2.0f));
    EXPECT_GT(halfway[2], 100) << "the small element halfway to the centre";
    EXPECT_GT(halfway[2], halfway[0]);

    // Drawn brightness = gamma of fade x strength: at fade 0.5 the light's pixel against its pixel at fade 1 (the
    // background is black and the blend additive).
    const float expectedRatio = GammaBrightness(0.5f * strength) / GammaBrightness(strength);
    const std::array<int, 4> atLightHalf = PixelAt(fadingIn, *camera, kFlareLightPosition);
    EXPECT_NEAR((float)atLightHalf[0] / (float)atLight[0], expectedRatio, 0.03f)
        << atLightHalf[0] << " at fade 0.5 against " << atLight[0];

    // A collider between the camera and the light hides the flare: half out after 20 frames, out after 40.
    box->GetGameObject().QueryComponentTransform()->SetPosition(kFlareLightPosition * 0.5f);
    playerframe::Picture fadingOut;
    ASSERT_TRUE(RunFramesAndCapture(20, prefix + "_flare_fading_out.png", fadingOut));
    EXPECT_NEAR(FadeOf(*camera), 0.5f, 1e-5f);
    const std::array<int, 4> atLightOut = PixelAt(fadingOut, *camera, kFlareLightPosition);
    EXPECT_NEAR((float)atLightOut[0] / (float)atLight[0], expectedRatio, 0.03f)
        << atLightOut[0] << " at fade 0.5 against " << atLight[0];
    for (int frame = 20; frame < 39; ++frame)
        PlayerLoop(false, true, nullptr);
    EXPECT_GT(FadeOf(*camera), 0.0f) << "39 frames";
    PlayerLoop(false, true, nullptr);
    EXPECT_NEAR(FadeOf(*camera), 0.0f, 1e-5f) << "the flare fades out over 40 frames";
    EXPECT_EQ(GetTimeManager().GetDeltaTime(), 1.0f / 60.0f);
    playerframe::Picture hidden;
    ASSERT_TRUE(RunFramesAndCapture(1, prefix + "_flare_hidden.png", hidden));
    EXPECT_EQ(PixelAt(hidden, *camera, kFlareLightPosition), background);
}
}

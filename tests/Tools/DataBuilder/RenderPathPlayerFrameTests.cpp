// The lit scene grown by a plane and a point light in a whole player on Mesa's OpenGL ES: one camera draws it on
// the forward path, then on the light pre-pass and deferred paths, and every pixel away from the edges of what is
// drawn must match the forward frame; the same for the shadow fixture under a directional and a spot light with
// shadows. The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitFixtureScene.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/ShadowFixtureScene.h"
#include "PlayerFrameSupport.h"

namespace
{
const int kPathFrameWidth = 160;
const int kPathFrameHeight = 240;
const int kShadowFrameWidth = 320;
const int kShadowFrameHeight = 240;

bool PathFrameIsES2()
{
    return getenv("MESA_GLES_VERSION_OVERRIDE") != nullptr;
}

std::string PathFrameFolder()
{
    const std::string folder = std::string(KORVA_TEST_OUTPUT_DIR) + (PathFrameIsES2() ? "/es2" : "/es3");
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    mkdir(folder.c_str(), 0755);
    return folder;
}

// A pixel whose 5 x 5 neighbourhood reads as one colour in the reference: inside a face, the sprite or the
// background.
bool PathFrameInterior(const playerframe::Picture& reference, int x, int y)
{
    if (x < 2 || y < 2 || x >= reference.width - 2 || y >= reference.height - 2)
        return false;
    const std::array<int, 4> centre = reference.At(x, y);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
        {
            const std::array<int, 4> other = reference.At(x + dx, y + dy);
            for (int c = 0; c < 3; ++c)
                if (std::abs(other[c] - centre[c]) > 3)
                    return false;
        }
    return true;
}

struct PathFrameDifference
{
    int worst = 0;
    int x = -1, y = -1;
    int interior = 0;
};

PathFrameDifference ComparePathFrames(const playerframe::Picture& reference, const playerframe::Picture& frame)
{
    PathFrameDifference result;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x)
        {
            if (!PathFrameInterior(reference, x, y))
                continue;
            ++result.interior;
            const std::array<int, 4> a = reference.At(x, y), b = frame.At(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(a[c] - b[c]) > result.worst)
                {
                    result.worst = std::abs(a[c] - b[c]);
                    result.x = x;
                    result.y = y;
                }
        }
    return result;
}

// Two pixel lights on every quality level, no shadows.
void PathFrameTwoPixelLights()
{
    QualitySettings* quality = GetQualitySettingsPtr();
    if (quality == nullptr)
        return;
    QualitySettings::QualitySettingsList levels = quality->GetQualitySettings();
    for (QualitySettings::QualitySetting& level : levels)
    {
        level.pixelLightCount = 2;
        level.shadows = 0;
    }
    quality->SetQualitySettings(levels, quality->GetCurrentIndex());
}

class RenderPathPlayerFrame : public PlayerFrameFixture
{
protected:
    // The scene: the lit fixture over a lit plane, with a point light between the cubes.
    void StartScene(bool forceDeferred, bool pointLight)
    {
        StartPlayerOverScene(
            kPathFrameWidth, kPathFrameHeight,
            [&](DataBuilder& builder, BuiltFile& mainData) {
                BuiltFile& resources = builder.AddFile(kBuiltinResourcesFileName);
                ASSERT_TRUE(BuildBuiltinResources(resources));
                Korva::Material* spriteMaterial = nullptr;
                for (const WrittenObject& written : resources.GetObjects())
                    if (Korva::Material* material = dynamic_cast<Korva::Material*>(written.object))
                        if (std::string(material->GetName()) == "Sprites-Default.mat")
                            spriteMaterial = material;
                ASSERT_NE(spriteMaterial, nullptr);
                ASSERT_TRUE(BuildLitFixtureScene(mainData, spriteMaterial, nullptr, false));

                if (pointLight)
                {
                    Korva::GameObject& lightObject =
                        BuildGameObject(mainData, "Point Light", nullptr, Vector3f(0.3f, 1.4f, -1.2f));
                    Light& light = *mainData.Produce<Light>();
                    light.SetType(kLightPoint);
                    // Its range takes in the whole view: the camera sits inside its volume.
                    light.SetRange(14.0f);
                    light.SetColor(ColorRGBAf(1.0f, 0.6f, 0.3f, 1.0f));
                    light.SetIntensity(1.0f);
                    Korva::GameObject::AddComponentInternal(lightObject, light);
                }

                Mesh* plane = mainData.Produce<Mesh>();
                ASSERT_TRUE(plane != nullptr && GenerateBuiltinMesh(*plane, "Plane.fbx"));
                plane->SetName("Plane");
                Shader* shader = BuildLitShader(mainData);
                MaterialContent content;
                content.name = "Floor";
                content.shader = shader;
                content.colors.emplace_back("_Color", ColorRGBAf(0.7f, 0.7f, 0.65f, 1.0f));
                Korva::Material* material = BuildMaterial(mainData, content);
                Korva::GameObject& floor = BuildGameObject(mainData, "Floor", nullptr, Vector3f(0.0f, -0.5f, 0.0f));
                MeshFilter* filter = mainData.Produce<MeshFilter>();
                MeshRenderer* renderer = mainData.Produce<MeshRenderer>();
                ASSERT_TRUE(material != nullptr && filter != nullptr && renderer != nullptr);
                filter->SetSharedMesh(PPtr<Mesh>(plane));
                Korva::GameObject::AddComponentInternal(floor, *filter);
                renderer->SmartReset();
                renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
                Korva::GameObject::AddComponentInternal(floor, *renderer);
            },
            [&]() {
                // Light pre-pass support from the limits, with the memory figure fixed; deferred only where asked.
                gGraphicsCaps.SharedCapsPostInitialize(1024);
                if (forceDeferred)
                    gGraphicsCaps.supportsDeferred = true;
            });
    }

    // The shadow fixture (a cube over a plane, one light with hard shadows of full strength) with the built-in
    // resources; hard shadows within 40 units, two pixel lights, video memory that does not depend on the machine.
    void StartShadowScene(int lightType, bool forceDeferred)
    {
        StartPlayerOverScene(
            kShadowFrameWidth, kShadowFrameHeight,
            [&](DataBuilder& builder, BuiltFile& mainData) {
                BuiltFile& resources = builder.AddFile(kBuiltinResourcesFileName);
                ASSERT_TRUE(BuildBuiltinResources(resources));
                ASSERT_TRUE(BuildShadowFixtureScene(mainData, lightType));
            },
            [&]() {
                gGraphicsCaps.SharedCapsPostInitialize(1024);
                if (forceDeferred)
                    gGraphicsCaps.supportsDeferred = true;
            });
        if (HasFatalFailure())
            return;
        QualitySettings* quality = GetQualitySettingsPtr();
        ASSERT_NE(quality, nullptr);
        QualitySettings::QualitySetting& level = const_cast<QualitySettings::QualitySetting&>(quality->GetCurrent());
        level.shadows = 1;
        level.shadowDistance = 40.0f;
        level.shadowResolution = 2;
        level.shadowCascades = 1;
        level.pixelLightCount = 2;
        gGraphicsCaps.videoMemoryMB = 256.0f;
    }

public:
    // The frame pixel showing the world point.
    static std::array<int, 4> PixelAt(const playerframe::Picture& picture, const Vector3f& point)
    {
        const Vector3f screen = GetCamera()->WorldToScreenPoint(point);
        return picture.At((int)std::floor(screen.x), (int)std::floor(screen.y));
    }

    static Light* GetLight()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(Light::GetClassIDStatic(), &objects, false);
        return objects.size() == 1 ? static_cast<Light*>(objects[0]) : nullptr;
    }

    static Camera* GetCamera()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(Camera::GetClassIDStatic(), &objects, false);
        return objects.size() == 1 ? static_cast<Camera*>(objects[0]) : nullptr;
    }

protected:

    bool Draw(int path, const std::string& name, playerframe::Picture& picture)
    {
        Camera* camera = GetCamera();
        if (camera == nullptr)
            return false;
        camera->SetRenderingPath(path);
        return RunFramesAndCapture(2, PathFrameFolder() + "/" + name + ".png", picture);
    }
};

// Under the directional light every interior pixel matches forward.
TEST_F(RenderPathPlayerFrame, LightPrePassMatchesForward)
{
    StartScene(false, false);
    ASSERT_FALSE(HasFatalFailure());
    PathFrameTwoPixelLights();
    playerframe::Picture forward, prePass;
    ASSERT_TRUE(Draw(kRenderPathForward, "forward", forward));
    if (!gGraphicsCaps.supportsLightPrePass)
        GTEST_SKIP() << "the device reports no light pre-pass support";
    GetCamera()->SetRenderingPath(kRenderPathPrePass);
    ASSERT_EQ(GetCamera()->CalculateRenderingPath(), kRenderPathPrePass);
    ASSERT_TRUE(Draw(kRenderPathPrePass, "prepass", prePass));
    const PathFrameDifference difference = ComparePathFrames(forward, prePass);
    EXPECT_GT(difference.interior, kPathFrameWidth * kPathFrameHeight / 2);
    EXPECT_LE(difference.worst, 3) << "at " << difference.x << "," << difference.y;
}

// With the point light too (the camera inside its volume) the frame matches as well.
TEST_F(RenderPathPlayerFrame, LightPrePassMatchesForwardWithBothLights)
{
    StartScene(false, true);
    ASSERT_FALSE(HasFatalFailure());
    PathFrameTwoPixelLights();
    playerframe::Picture forward, prePass;
    ASSERT_TRUE(Draw(kRenderPathForward, "forward-both-lights", forward));
    if (!gGraphicsCaps.supportsLightPrePass)
        GTEST_SKIP() << "the device reports no light pre-pass support";
    ASSERT_TRUE(Draw(kRenderPathPrePass, "prepass-both-lights", prePass));
    const PathFrameDifference difference = ComparePathFrames(forward, prePass);
    EXPECT_GT(difference.interior, kPathFrameWidth * kPathFrameHeight / 2);
    EXPECT_LE(difference.worst, 3) << "at " << difference.x << "," << difference.y;
}

// Deferred shading against forward; the sprite, drawn by the forward loop after the deferred lighting, shows its
// tinted texel.
void CheckDeferredFrame(const playerframe::Picture& forward, const playerframe::Picture& deferredFrame, int tolerance)
{
    const PathFrameDifference difference = ComparePathFrames(forward, deferredFrame);
    EXPECT_GT(difference.interior, kPathFrameWidth * kPathFrameHeight / 2);
    EXPECT_LE(difference.worst, tolerance) << "at " << difference.x << "," << difference.y;
    const std::array<int, 4> sprite = deferredFrame.At(kPathFrameWidth / 2, kPathFrameHeight * 33 / 40);
    EXPECT_NEAR(sprite[0], 200, 2);
    EXPECT_NEAR(sprite[1], 90, 2);
    EXPECT_NEAR(sprite[2], 48, 2);
}

TEST_F(RenderPathPlayerFrame, DeferredMatchesForwardAndTheSpriteDrawsOver)
{
    if (PathFrameIsES2())
        GTEST_SKIP() << "deferred shading needs four colour targets";
    StartScene(true, false);
    ASSERT_FALSE(HasFatalFailure());
    PathFrameTwoPixelLights();
    playerframe::Picture forward, deferredFrame;
    ASSERT_TRUE(Draw(kRenderPathForward, "forward-for-deferred", forward));
    GetCamera()->SetRenderingPath(kRenderPathDeferred);
    ASSERT_EQ(GetCamera()->CalculateRenderingPath(), kRenderPathDeferred);
    ASSERT_TRUE(Draw(kRenderPathDeferred, "deferred", deferredFrame));
    CheckDeferredFrame(forward, deferredFrame, 3);
}

// With the point light too within 4: the 8-bit emission target holds exp2(-2 light), rounded for each light's output
// and for their product, up to about 2.9 steps near full light; forward's two passes round twice more and the final
// pass once.
TEST_F(RenderPathPlayerFrame, DeferredMatchesForwardWithBothLights)
{
    if (PathFrameIsES2())
        GTEST_SKIP() << "deferred shading needs four colour targets";
    StartScene(true, true);
    ASSERT_FALSE(HasFatalFailure());
    PathFrameTwoPixelLights();
    playerframe::Picture forward, deferredFrame;
    ASSERT_TRUE(Draw(kRenderPathForward, "forward-for-deferred-both-lights", forward));
    GetCamera()->SetRenderingPath(kRenderPathDeferred);
    ASSERT_TRUE(Draw(kRenderPathDeferred, "deferred-both-lights", deferredFrame));
    CheckDeferredFrame(forward, deferredFrame, 4);
}

// The cube's shadow through the light pre-pass and deferred lighting: the frames match forward's. Where the shadow
// falls the plane keeps only the ambient light and just outside it far more; on OpenGL ES 2.0, which has no shadow
// samplers, no path draws shadows and the spot is lit.
void CheckShadowFrame(const playerframe::Picture& forward, const playerframe::Picture& frame,
                      const Vector3f& shadowSpot, const Vector3f& litSpot)
{
    const PathFrameDifference difference = ComparePathFrames(forward, frame);
    EXPECT_GT(difference.interior, kShadowFrameWidth * kShadowFrameHeight / 2);
    EXPECT_LE(difference.worst, 3) << "at " << difference.x << "," << difference.y;
    const ShadowFixtureScene& scene = GetShadowFixtureScene();
    const int ambientOnly = (int)std::lround(scene.ambient.r * scene.planeColor.r * 255.0f);
    const std::array<int, 4> shadowed = RenderPathPlayerFrame::PixelAt(frame, shadowSpot);
    const std::array<int, 4> lit = RenderPathPlayerFrame::PixelAt(frame, litSpot);
    EXPECT_GT(lit[0], ambientOnly + 80) << "the lit spot";
    if (gGraphicsCaps.hasNativeShadowMap)
        EXPECT_NEAR(shadowed[0], ambientOnly, 3) << "the shadow spot keeps the ambient light only";
    else
        EXPECT_GT(shadowed[0], ambientOnly + 80) << "no shadows";
}

class RenderPathShadowFrame : public RenderPathPlayerFrame, public testing::WithParamInterface<int>
{
};

TEST_P(RenderPathShadowFrame, ShadowsThroughThePrePassAndDeferredMatchForward)
{
    const int lightType = GetParam();
    const std::string name = lightType == kLightDirectional ? "directional" : "spot";
    StartShadowScene(lightType, !PathFrameIsES2());
    ASSERT_FALSE(HasFatalFailure());
    // The shadow spot: the cube's centre carried along the light onto the plane's top (y = 0), seen below the
    // cube; the lit spot: the plane well clear of the shadow (inside the spot's cone).
    const ShadowFixtureScene& scene = GetShadowFixtureScene();
    Vector3f shadowSpot, litSpot;
    if (lightType == kLightDirectional)
    {
        const Vector3f forward = GetLight()->GetWorldForward();
        shadowSpot = scene.cubePosition + forward * (-scene.cubePosition.y / forward.y);
        litSpot = Vector3f(2.0f, 0.0f, -1.0f);
    }
    else
    {
        const Vector3f direction = scene.cubePosition - scene.spotPosition;
        shadowSpot = scene.cubePosition + direction * (-scene.cubePosition.y / direction.y);
        litSpot = Vector3f(1.5f, 0.0f, -1.0f);
    }
    playerframe::Picture forward, prePass, deferredFrame;
    ASSERT_TRUE(Draw(kRenderPathForward, "shadow-" + name + "-forward", forward));
    if (gGraphicsCaps.supportsLightPrePass)
    {
        GetCamera()->SetRenderingPath(kRenderPathPrePass);
        ASSERT_EQ(GetCamera()->CalculateRenderingPath(), kRenderPathPrePass);
        ASSERT_TRUE(Draw(kRenderPathPrePass, "shadow-" + name + "-prepass", prePass));
        CheckShadowFrame(forward, prePass, shadowSpot, litSpot);
    }
    if (!PathFrameIsES2())
    {
        GetCamera()->SetRenderingPath(kRenderPathDeferred);
        ASSERT_EQ(GetCamera()->CalculateRenderingPath(), kRenderPathDeferred);
        ASSERT_TRUE(Draw(kRenderPathDeferred, "shadow-" + name + "-deferred", deferredFrame));
        CheckShadowFrame(forward, deferredFrame, shadowSpot, litSpot);
    }
}

INSTANTIATE_TEST_SUITE_P(Lights, RenderPathShadowFrame, testing::Values((int)kLightDirectional, (int)kLightSpot));
}

// The lit scene grown by a plane and a point light in a whole player on Mesa's OpenGL ES: one camera draws it on
// the forward path, then on the light pre-pass and deferred paths, and every pixel away from the edges of what is
// drawn must match the forward frame. The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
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
#include "PlayerFrameSupport.h"

namespace
{
const int kPathFrameWidth = 160;
const int kPathFrameHeight = 240;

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

    static Camera* GetCamera()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(Camera::GetClassIDStatic(), &objects, false);
        return objects.size() == 1 ? static_cast<Camera*>(objects[0]) : nullptr;
    }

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

// With the point light too within 4: the low dynamic range light buffer holds exp2(-light) rounded to 8 bits after
// each of the two lights.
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
}

// The engine's picture of a scene the data builder wrote: cube tiles with one material per colour over an unlit
// shader, seen by the scene's orthographic camera, drawn by the player loop on Mesa's real OpenGL ES context and
// captured as a screenshot. Every pixel well inside a tile is exactly its material's colour, every pixel well away
// from the tiles exactly the camera's clear colour. The PNG stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"
#include "UnlitShaderText.h"

namespace
{
const int kWidth = 96;
const int kHeight = 64;
// Half the view's height in world units: 16 pixels per unit.
const float kOrthoSize = 2.0f;
const std::array<int, 4> kClear = { 51, 102, 153, 255 };


struct Tile
{
    Vector3f position;
    int material;
    // Which of the pair is stored (and so woken) first.
    bool rendererFirst;
};

const std::array<int, 4> kColors[] = { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 } };
const Tile kTiles[] = {
    { Vector3f(-1.75f, 0.75f, 0.0f), 0, false }, { Vector3f(0.0f, 0.75f, 0.0f), 1, true },
    { Vector3f(1.75f, 0.75f, 0.0f), 2, false },  { Vector3f(-0.875f, -0.9f, 0.0f), 2, true },
    { Vector3f(0.875f, -0.9f, 0.0f), 0, false },
};

class SceneFrame : public PlayerFrameFixture
{
protected:
    // The built-in cube, a material per colour, the tiles (cubes of size 1) and the camera 10 units in front.
    static void BuildTiles(DataBuilder&, BuiltFile& scene)
    {
        Shader* shader = scene.Produce<Shader>();
        ASSERT_NE(shader, nullptr);
        shader->SetName("Test/Unlit Color");
        const std::string text = drawtest::ColorUnlitShader("Test/Unlit Color", "Lighting Off Fog { Mode Off }");
        shader->SetScriptDontDirty(KorvaStr(text.c_str()));
        Mesh* cube = scene.Produce<Mesh>();
        ASSERT_NE(cube, nullptr);
        ASSERT_TRUE(GenerateBuiltinMesh(*cube, "Cube.fbx"));
        std::vector<Korva::Material*> materials;
        for (const std::array<int, 4>& color : kColors)
        {
            MaterialContent content;
            content.name = "Tile " + std::to_string(materials.size());
            content.shader = shader;
            content.colors = { { "_Color", ColorRGBAf(color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, 1.0f) } };
            materials.push_back(BuildMaterial(scene, content));
            ASSERT_NE(materials.back(), nullptr);
        }
        for (const Tile& tile : kTiles)
        {
            Korva::GameObject& gameObject = BuildGameObject(scene, "Tile", nullptr, tile.position);
            MeshRenderer* renderer = nullptr;
            MeshFilter* filter = nullptr;
            for (int step = 0; step < 2; ++step)
            {
                if ((step == 0) == tile.rendererFirst)
                {
                    renderer = scene.Produce<MeshRenderer>();
                    renderer->SmartReset();
                    renderer->SetMaterial(PPtr<Korva::Material>(materials[(size_t)tile.material]), 0);
                    Korva::GameObject::AddComponentInternal(gameObject, *renderer);
                }
                else
                {
                    filter = scene.Produce<MeshFilter>();
                    filter->SetSharedMesh(PPtr<Mesh>(cube));
                    Korva::GameObject::AddComponentInternal(gameObject, *filter);
                }
            }
        }
        Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0.0f, 0.0f, -10.0f));
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
        camera.SetOrthographic(true);
        camera.SetOrthographicSize(kOrthoSize);
        camera.SetNear(0.3f);
        camera.SetFar(100.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
    }
};

// The tile (index) whose square holds the pixel's centre with a margin of pixels to spare; -1 when the centre is
// that far from every tile; -2 on a tile's edge.
int TileAt(int x, int y, float margin)
{
    const float pixelsPerUnit = kHeight / (2.0f * kOrthoSize);
    const float cx = x + 0.5f - kWidth * 0.5f, cy = y + 0.5f - kHeight * 0.5f;
    int index = 0;
    for (const Tile& tile : kTiles)
    {
        const float dx = std::fabs(cx - tile.position.x * pixelsPerUnit);
        const float dy = std::fabs(cy - tile.position.y * pixelsPerUnit);
        const float half = 0.5f * pixelsPerUnit;
        if (dx < half - margin && dy < half - margin)
            return index;
        if (dx < half + margin && dy < half + margin)
            return -2;
        ++index;
    }
    return -1;
}
}

TEST_F(SceneFrame, TilesShowTheirMaterialColoursOverTheClearColour)
{
    StartPlayerOverScene(kWidth, kHeight, &SceneFrame::BuildTiles);
    ASSERT_FALSE(HasFatalFailure());
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_tiles.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, path, picture));
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);

    std::vector<int> tilePixels(std::size(kTiles), 0);
    int clearPixels = 0, wrong = 0;
    for (int y = 0; y < kHeight && wrong < 10; ++y)
        for (int x = 0; x < kWidth && wrong < 10; ++x)
        {
            const int tile = TileAt(x, y, 1.0f);
            if (tile == -2)
                continue;
            const std::array<int, 4>& expected = tile < 0 ? kClear : kColors[kTiles[tile].material];
            const std::array<int, 4> actual = picture.At(x, y);
            if (actual[0] != expected[0] || actual[1] != expected[1] || actual[2] != expected[2])
            {
                ADD_FAILURE() << "pixel " << x << ", " << y << " (tile " << tile << ") is " << actual[0] << " "
                              << actual[1] << " " << actual[2] << ", not " << expected[0] << " " << expected[1] << " "
                              << expected[2];
                ++wrong;
            }
            if (tile < 0)
                ++clearPixels;
            else
                ++tilePixels[(size_t)tile];
        }
    for (size_t i = 0; i < tilePixels.size(); ++i)
        EXPECT_GE(tilePixels[i], 14 * 14) << "tile " << i;
    EXPECT_GT(clearPixels, kWidth * kHeight / 3);
}

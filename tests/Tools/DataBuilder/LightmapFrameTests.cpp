// Baked lightmaps as a player draws them on Mesa's OpenGL ES: quads of the build's lit shader with baked lightmap
// indices 0, 1 and 2 show their material colour times their lightmap's colour; the third lightmap's texture is
// missing, so its quad is black and the others keep theirs. The PNG stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "PlayerFrameSupport.h"

namespace
{
// At 16 pixels per unit the view is 96 / 16 = 6 units wide and 64 / 16 = 4 units high, so quads
// centred at -1.5, 0 and 1.5 all fall inside it.
const int kLightmapFrameWidth = 96;
const int kLightmapFrameHeight = 64;
// Half the view's height in world units: 16 pixels per unit.
const float kLightmapFrameOrthoSize = 2.0f;

// BuildQuads makes one quad from each row, and the test works out its expected pixels from the
// same row, so changing a row moves both sides together.
struct LightmapFrameQuad
{
    // World x of the quad's centre; y and z are 0 for each quad.
    float x;
    ColorRGBAf color;
    // Index into the vector BuildQuads hands to SetLightmaps. Values below 2 also index
    // kFixtureLightmapColors in the test, so a new textured row needs an entry in both places.
    int lightmapIndex;
};

// Centres 1.5 units apart are 24 pixels apart, so samples taken up to 4 pixels from one centre
// stay clear of the next quad's samples.
const LightmapFrameQuad kLightmapFrameQuads[] = {
    {-1.5f, ColorRGBAf(1.0f, 0.8f, 0.6f, 1.0f), 0},
    {0.0f, ColorRGBAf(0.5f, 1.0f, 0.9f, 1.0f), 1},
    {1.5f, ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f), 2},
};

class LightmapFrame : public PlayerFrameFixture
{
protected:
    // Fills the scene file while it is being built: lightmaps first, then the quads, then the
    // camera. A failed ASSERT returns from this function only, which is why the test checks
    // HasFatalFailure after the player has started.
    static void BuildQuads(DataBuilder&, BuiltFile& scene)
    {
        // The scene is expected to hold a LightmapSettings already, so it is looked up among the
        // written objects, not produced a second time. If there were several, the last would be
        // used.
        LightmapSettings* settings = nullptr;
        for (const WrittenObject& written : scene.GetObjects())
            if (LightmapSettings* found = dynamic_cast<LightmapSettings*>(written.object))
                settings = found;
        ASSERT_NE(settings, nullptr);
        Texture2D* lightmaps[2] = {nullptr, nullptr};
        ASSERT_TRUE(BuildFixtureLightmaps(scene, lightmaps));
        // The third lightmap's texture is missing.
        std::vector<LightmapData> data(3);
        // Entry 2 exists but gets no texture. The third quad's index is therefore in range and
        // leads to an entry without a lightmap.
        data[0].m_Lightmap = lightmaps[0];
        data[1].m_Lightmap = lightmaps[1];
        settings->SetLightmaps(data);

        Shader* shader = BuildLitShader(scene);
        Mesh* quad = scene.Produce<Mesh>();
        ASSERT_NE(shader, nullptr);
        ASSERT_NE(quad, nullptr);
        ASSERT_TRUE(GenerateBuiltinMesh(*quad, "Quad.fbx"));
        for (const LightmapFrameQuad& each : kLightmapFrameQuads)
        {
            // The quads differ in colour, so each gets its own material; the shader and the mesh
            // are shared by all three.
            MaterialContent content;
            content.name = "Lightmapped";
            content.shader = shader;
            content.colors = {{"_Color", each.color}};
            Korva::Material* material = BuildMaterial(scene, content);
            ASSERT_NE(material, nullptr);
            Korva::GameObject& object = BuildGameObject(scene, "Quad", nullptr, Vector3f(each.x, 0.0f, 0.0f));
            MeshFilter* filter = scene.Produce<MeshFilter>();
            filter->SetSharedMesh(PPtr<Mesh>(quad));
            Korva::GameObject::AddComponentInternal(object, *filter);
            MeshRenderer* renderer = scene.Produce<MeshRenderer>();
            // The reset comes before the setters, so the material and the lightmap index set below
            // are what the renderer keeps.
            renderer->SmartReset();
            renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
            renderer->SetLightmapIndexInt(each.lightmapIndex, kLightmapBaked);
            Korva::GameObject::AddComponentInternal(object, *renderer);
        }
        // The quads at z = 0 lie 10 units in front of the camera, between the near plane at 0.3
        // and the far plane at 100.
        Korva::GameObject& cameraObject =
            BuildGameObject(scene, "Main Camera", nullptr, Vector3f(0.0f, 0.0f, -10.0f));
        Camera& camera = *scene.Produce<Camera>();
        camera.SetClearFlags(Camera::kSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f));
        camera.SetOrthographic(true);
        camera.SetOrthographicSize(kLightmapFrameOrthoSize);
        camera.SetNear(0.3f);
        camera.SetFar(100.0f);
        Korva::GameObject::AddComponentInternal(cameraObject, camera);
    }
};

int LightmapFrameByte(float value)
{
    return (int)std::lround(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f);
}
}

TEST_F(LightmapFrame, QuadsShowTheirLightmapsTimesTheirColourAndAMissingLightmapIsBlack)
{
    StartPlayerOverScene(kLightmapFrameWidth, kLightmapFrameHeight, &LightmapFrame::BuildQuads);
    // Stops here if an ASSERT failed inside BuildQuads, since that failure alone does not end the
    // test.
    ASSERT_FALSE(HasFatalFailure());
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_lightmaps.png";
    playerframe::Picture picture;
    ASSERT_TRUE(RunFramesAndCapture(3, path, picture));
    ASSERT_EQ(picture.width, kLightmapFrameWidth);

    const float pixelsPerUnit = kLightmapFrameHeight / (2.0f * kLightmapFrameOrthoSize);
    for (const LightmapFrameQuad& each : kLightmapFrameQuads)
    {
        // Stays black for the quad whose lightmap has no texture, whatever its material colour is.
        std::array<int, 3> expected = {0, 0, 0};
        if (each.lightmapIndex < 2)
        {
            // The texel holds bytes, so it is divided by 255 before it multiplies the material
            // colour, and LightmapFrameByte scales the product back to a byte.
            const ColorRGBA32& texel = kFixtureLightmapColors[each.lightmapIndex];
            expected = {LightmapFrameByte(each.color.r * texel.r / 255.0f),
                        LightmapFrameByte(each.color.g * texel.g / 255.0f),
                        LightmapFrameByte(each.color.b * texel.b / 255.0f)};
        }
        // World x 0 is the middle column: -1.5 gives 48 - 24 = 24, 0 gives 48 and 1.5 gives 72.
        const int cx = (int)std::floor(kLightmapFrameWidth * 0.5f + each.x * pixelsPerUnit);
        const int cy = kLightmapFrameHeight / 2;
        // A few pixels around the quad's centre, well inside it.
        for (int dy = -4; dy <= 4; dy += 4)
            for (int dx = -4; dx <= 4; dx += 4)
            {
                const std::array<int, 4> actual = picture.At(cx + dx, cy + dy);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(actual[(size_t)c], expected[(size_t)c], 2)
                        << "quad " << each.lightmapIndex << " channel " << c << " at " << cx + dx << ", " << cy + dy;
            }
    }
}

// The game program over the small lit scene drawn by one camera on another rendering path than forward: its frame
// is compared with the forward frame of the same scene, pixel by pixel away from the edges of what is drawn. The
// frames stay in the test's output folder for a person to look at.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Shaders/Material.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/LitFixtureScene.h"
#include "GameProcessSupport.h"

namespace
{
const int kPathFrameWidth = 320;
const int kPathFrameHeight = 480;

struct PathFrame
{
    std::vector<unsigned char> rgba;
    bool valid = false;

    const unsigned char* At(int x, int y) const { return &rgba[((size_t)y * kPathFrameWidth + x) * 4]; }
};

class RenderPathFrame : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/korva-path-frames-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        const std::string api = getenv("MESA_GLES_VERSION_OVERRIDE") != nullptr ? "es2" : "es3";
        m_Output = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + api;
        std::filesystem::create_directories(m_Output);
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(m_Root, error);
    }

    // Builds the scene with the camera on the path (and a point light over the middle cube when asked), plays it
    // and reads its last frame; the frame is kept as <name>.png.
    PathFrame Play(const std::string& name, int renderPath, bool pointLight)
    {
        PathFrame frame;
        const std::string bundle = m_Root + "/" + name;
        std::filesystem::create_directories(bundle + "/Data");
        InitializeDataBuilderRuntime();
        {
            DataBuilder builder;
            BuiltFile& resources = builder.AddFile(kBuiltinResourcesFileName);
            if (!BuildBuiltinResources(resources))
                return frame;
            Korva::Material* spriteMaterial = nullptr;
            for (const WrittenObject& written : resources.GetObjects())
                if (Korva::Material* material = dynamic_cast<Korva::Material*>(written.object))
                    if (std::string(material->GetName()) == "Sprites-Default.mat")
                        spriteMaterial = material;
            BuiltFile& mainData = builder.AddFile(kMainDataFileName);
            BuildGlobalManagers(mainData);
            Camera* camera = nullptr;
            if (spriteMaterial == nullptr || !BuildLitFixtureScene(mainData, spriteMaterial, &camera))
                return frame;
            camera->SetRenderingPath(renderPath);
            if (pointLight)
            {
                Korva::GameObject& object =
                    BuildGameObject(mainData, "Point Light", nullptr, Vector3f(0.3f, 1.6f, -1.4f));
                Light& light = *mainData.Produce<Light>();
                light.SetType(kLightPoint);
                light.SetRange(4.0f);
                light.SetColor(ColorRGBAf(1.0f, 0.6f, 0.3f, 1.0f));
                light.SetIntensity(1.0f);
                Korva::GameObject::AddComponentInternal(object, light);
            }
            if (!builder.WriteFiles(bundle + "/Data"))
                return frame;
            builder.DestroyObjects();
        }
        const std::string pngs = m_Root + "/" + name + "-frames";
        std::filesystem::create_directories(pngs);
        if (gameprocess::RunGameSized(bundle, pngs, m_Root + "/home", kPathFrameWidth, kPathFrameHeight) != 0)
            return frame;
        const std::string path = pngs + "/frame-00002.png";
        std::error_code error;
        std::filesystem::copy_file(path, m_Output + "/" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing, error);
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
            return frame;
        image.format = PNG_FORMAT_RGBA;
        frame.rgba.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, frame.rgba.data(), 0, nullptr) == 0)
            return frame;
        frame.valid = image.width == (unsigned)kPathFrameWidth && image.height == (unsigned)kPathFrameHeight;
        return frame;
    }

    // Pixels whose neighbourhood (two pixels each way) reads as one colour in the reference: inside a face, the
    // sprite or the background.
    static std::vector<bool> Interior(const PathFrame& reference)
    {
        std::vector<bool> mask((size_t)kPathFrameWidth * kPathFrameHeight, false);
        for (int y = 2; y < kPathFrameHeight - 2; ++y)
            for (int x = 2; x < kPathFrameWidth - 2; ++x)
            {
                const unsigned char* centre = reference.At(x, y);
                bool flat = true;
                for (int dy = -2; dy <= 2 && flat; ++dy)
                    for (int dx = -2; dx <= 2 && flat; ++dx)
                    {
                        const unsigned char* other = reference.At(x + dx, y + dy);
                        for (int c = 0; c < 3; ++c)
                            if (std::abs(other[c] - centre[c]) > 3)
                                flat = false;
                    }
                mask[(size_t)y * kPathFrameWidth + x] = flat;
            }
        return mask;
    }

    // The largest channel difference over the interior pixels, and how many interior pixels there are.
    static int LargestDifference(const PathFrame& reference, const PathFrame& frame, int& interiorCount,
                                 int& worstX, int& worstY)
    {
        const std::vector<bool> mask = Interior(reference);
        int worst = 0;
        interiorCount = 0;
        worstX = worstY = -1;
        for (int y = 0; y < kPathFrameHeight; ++y)
            for (int x = 0; x < kPathFrameWidth; ++x)
            {
                if (!mask[(size_t)y * kPathFrameWidth + x])
                    continue;
                ++interiorCount;
                for (int c = 0; c < 3; ++c)
                {
                    const int difference = std::abs(reference.At(x, y)[c] - frame.At(x, y)[c]);
                    if (difference > worst)
                    {
                        worst = difference;
                        worstX = x;
                        worstY = y;
                    }
                }
            }
        return worst;
    }

    std::string m_Root;
    std::string m_Output;
};

TEST_F(RenderPathFrame, VertexLitMatchesForwardUnderTheDirectionalLight)
{
    const PathFrame forward = Play("forward-directional", kRenderPathForward, false);
    ASSERT_TRUE(forward.valid);
    const PathFrame vertexLit = Play("vertexlit-directional", kRenderPathVertex, false);
    ASSERT_TRUE(vertexLit.valid);
    int interior = 0, x = 0, y = 0;
    const int worst = LargestDifference(forward, vertexLit, interior, x, y);
    EXPECT_GT(interior, kPathFrameWidth * kPathFrameHeight / 2);
    EXPECT_LE(worst, 2) << "at " << x << "," << y;

    // Both lights: lit per vertex, the frame only has to be drawn; it differs from the background where the cubes are.
    const PathFrame both = Play("vertexlit-both-lights", kRenderPathVertex, true);
    ASSERT_TRUE(both.valid);
    int differing = 0;
    for (int py = 0; py < kPathFrameHeight; ++py)
        for (int px = 0; px < kPathFrameWidth; ++px)
            if (std::abs(both.At(px, py)[1] - vertexLit.At(px, py)[1]) > 4)
                ++differing;
    EXPECT_GT(differing, 0) << "the point light adds nothing";
}
}

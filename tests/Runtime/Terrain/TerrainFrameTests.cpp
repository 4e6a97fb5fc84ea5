// Terrains drawn in whole player frames on Mesa's OpenGL ES context: a builder-written scene with a camera and a
// material coloured by the patch uv, the terrain renderer's node renderers queued for the camera before the frame.
// The PNGs stay in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"
#include "TerrainRendererTestSupport.h"

namespace
{
// The frame size serves the player, the hit mask in ExpectNoGaps and the tests' thresholds: of
// 19200 pixels, half is 9600 and a third is 6400.
const int kWidth = 160;
const int kHeight = 120;

// Puts both stages into one string, parted by the VERTEX and FRAGMENT defines, with the keywords
// chosen for the ES version. Blue is constant at 1 whatever the uv, which is how ExpectNoGaps
// tells terrain from the black background.
std::string UvProgram(bool es3)
{
    const std::string version = es3 ? "#version 300 es\n" : "";
    const std::string in = es3 ? "in" : "attribute";
    const std::string vout = es3 ? "out" : "varying";
    const std::string fin = es3 ? "in" : "varying";
    std::string text = es3 ? "      SubProgram \"gles3 \" {\n" : "      SubProgram \"gles \" {\n";
    text += "        Bind \"vertex\" Vertex\n        Bind \"texcoord\" TexCoord0\n";
    text += std::string("\"") + (es3 ? "!!GLES3" : "!!GLES") + "#ifdef VERTEX\n" + version + in +
            " highp vec4 _glesVertex;\n" + in + " highp vec4 _glesMultiTexCoord0;\nuniform highp mat4 "
            "glstate_matrix_mvp;\n" + vout + " highp vec2 uv;\nvoid main() { gl_Position = glstate_matrix_mvp * "
            "_glesVertex; uv = _glesMultiTexCoord0.xy; }\n#endif\n#ifdef FRAGMENT\n" + version +
            (es3 ? "out lowp vec4 fragColor;\n#define gl_FragColor fragColor\n" : "") + fin +
            " highp vec2 uv;\nvoid main() { gl_FragColor = vec4(uv.x, uv.y, 1.0, 1.0); }\n#endif\n\"\n      }\n";
    return text;
}

std::string UvShaderText()
{
    // The vertex program's text already holds the fragment stage, so the "fp" entries carry just
    // their headers.
    return "Shader \"Test/Terrain UV\" {\n  SubShader { Tags { \"RenderType\" = \"Opaque\" }\n    Pass {\n"
           "    Lighting Off Fog { Mode Off }\n    Program \"vp\" {\n" + UvProgram(false) + UvProgram(true) +
           "    }\n    Program \"fp\" { SubProgram \"gles \" { \"!!GLES\" } SubProgram \"gles3 \" { \"!!GLES3\" } }\n"
           "    }\n  }\n  Fallback Off\n}\n";
}

using playerframe::FindNamed;

typedef float (*HeightFunction)(float u, float v); // normalized height over normalized position

// Patch errors as the largest height difference between the samples and the bilinear surface of the patch's own
// grid at its step, in world units; or, with levelError > 0, levelError × 2^level.
void FillHeightmap(Heightmap& map, int levels, const Vector3f& scale, HeightFunction height, float levelError)
{
    // A finest patch has 16 quads a side and neighbours share their edge samples: 2 levels give 65
    // samples a side, 3 levels give 129.
    const int size = 16 * (1 << levels) + 1;
    std::vector<int16_t> heights((size_t)size * size);
    auto sample = [&](int x, int y) { return (float)heights[(size_t)y + (size_t)x * size] / 32766.0f; };
    // The height must stay within 0 to 1 so that the product fits an int16_t. Flat's 0.25 becomes
    // 8191.5, stored as 8191.
    for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y)
            heights[(size_t)y + (size_t)x * size] =
                (int16_t)(height((float)x / (float)(size - 1), (float)y / (float)(size - 1)) * 32766.0f);
    // Sum of 4^k for k from 0 to levels. With 2 levels that is (64 - 1) / 3 = 21 patches: 16 + 4 +
    // 1.
    const size_t patches = (size_t)((std::pow(4.0, levels + 1) - 1) / 3);
    std::vector<float> errors(patches, 0.0f), minMax(2 * patches, 0.0f);
    // Errors and ranges are still zero here. The map is given its size and level count before
    // GetPatchIndex is asked for slots below; the call at the end passes the filled arrays.
    map.SetData(size, size, levels, scale, heights.data(), errors.data(), minMax.data());
    for (int level = 0; level <= levels; ++level)
        for (int px = 0; px < (1 << (levels - level)); ++px)
            for (int py = 0; py < (1 << (levels - level)); ++py)
            {
                // A patch spans 16 quads of this many samples: at level 2 the step is 4, so one
                // patch covers 64 quads of the finest grid.
                const int step = 1 << level;
                float error = 0.0f, low = 1.0f, high = 0.0f;
                // The upper bounds are inclusive, so samples on a shared edge count towards the
                // patches on both sides.
                for (int x = 16 * px * step; x <= 16 * (px + 1) * step; ++x)
                    for (int y = 16 * py * step; y <= 16 * (py + 1) * step; ++y)
                    {
                        // Rounds down to the patch's own grid. With step 4, x = 7 lies between x0
                        // = 4 and x1 = 8 with fx = 0.75. On the map's last sample x1 is clamped to
                        // x0 and fx is 0, which keeps the reads inside the array.
                        const int x0 = x / step * step, y0 = y / step * step;
                        const int x1 = std::min(x0 + step, size - 1), y1 = std::min(y0 + step, size - 1);
                        const float fx = x1 > x0 ? (float)(x - x0) / (float)step : 0.0f;
                        const float fy = y1 > y0 ? (float)(y - y0) / (float)step : 0.0f;
                        const float bilinear = (sample(x0, y0) * (1 - fx) + sample(x1, y0) * fx) * (1 - fy) +
                                               (sample(x0, y1) * (1 - fx) + sample(x1, y1) * fx) * fy;
                        // Samples are normalized, so the difference is scaled to world units. At
                        // level 0 every sample is a grid point and the error comes out as 0.
                        error = std::max(error, std::fabs(bilinear - sample(x, y)) * scale.y);
                        low = std::min(low, sample(x, y));
                        high = std::max(high, sample(x, y));
                    }
                const size_t i = (size_t)map.GetPatchIndex(px, py, level);
                // With levelError 0.04 the levels get 0.04, 0.08 and 0.16, whatever the heights
                // are.
                errors[i] = levelError > 0.0f ? levelError * (float)step : error;
                // The range is stored as a low and high pair per patch, in normalized height and
                // not scaled like the errors.
                minMax[2 * i] = low;
                minMax[2 * i + 1] = high;
            }
    map.SetData(size, size, levels, scale, heights.data(), errors.data(), minMax.data());
}

float Flat(float, float)
{
    return 0.25f;
}

float Hills(float u, float v)
{
    // Stays between 0 and 0.55: the slope adds up to 0.35 and the bracket, which runs from 0 to 1,
    // up to 0.2. FillHeightmap needs that range for its 16-bit samples.
    return 0.35f * u + 0.2f * (0.5f + 0.5f * std::sin(u * 17.0f) * std::cos(v * 13.0f));
}

// SetUp writes the scene and finds its camera and material, a test calls Draw once, and the checks
// then read the state Draw left behind: the camera's pose, the height data and the last terrain
// renderer.
class TerrainFrame : public PlayerFrameFixture
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        StartPlayerOverScene(kWidth, kHeight, [](DataBuilder&, BuiltFile& scene) {
            Shader* shader = scene.Produce<Shader>();
            shader->SetName("Test/Terrain UV");
            shader->SetScriptDontDirty(KorvaStr(UvShaderText().c_str()));
            MaterialContent content;
            content.name = "Terrain UV";
            content.shader = shader;
            ASSERT_NE(BuildMaterial(scene, content), nullptr);
            Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f::zero);
            Camera& camera = *scene.Produce<Camera>();
            // A black clear leaves blue at 0, against the shader's 1.
            camera.SetClearFlags(Camera::kSolidColor);
            camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
            camera.SetFov(50.0f);
            camera.SetNear(0.5f);
            camera.SetFar(500.0f);
            Korva::GameObject::AddComponentInternal(cameraObject, camera);
        });
        // A failed ASSERT inside the lambda returns from the lambda alone, so SetUp has to stop
        // here itself.
        ASSERT_FALSE(HasFatalFailure());
        // The result is ignored because the folder may exist from an earlier run.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        // The lambda's pointers are local to it, so the camera and the material are looked up by
        // class and name.
        m_Camera = FindNamed<Camera>(ClassID(Camera), "Main Camera");
        ASSERT_NE(m_Camera, nullptr);
        m_Material = FindNamed<Korva::Material>(ClassID(Material), "Terrain UV");
        ASSERT_NE(m_Material, nullptr);
    }
    void TearDown() override
    {
        // The order matters: the camera's queue is emptied while the terrain renderers that filled
        // it still exist, then the renderers go, and last the data they were built on. The null
        // checks cover a SetUp or test that stopped early.
        if (m_Camera != nullptr)
            m_Camera->GetIntermediateRenderers().Clear();
        m_Renderers.clear();
        if (m_Data != nullptr)
            DestroySingleObject(m_Data);
        PlayerFrameFixture::TearDown();
    }

    // Places the camera, makes the terrain's renderer, runs the manager's steps and draws one frame.
    bool Draw(const char* name, int levels, const Vector3f& scale, HeightFunction height, float levelError,
              const Vector3f& eye, const Vector3f& target, float pixelError, playerframe::Picture& picture)
    {
        m_Data = static_cast<TerrainData*>(
            Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
        FillHeightmap(m_Data->GetHeightmap(), levels, scale, height, levelError);
        Transform& transform = *m_Camera->GetGameObject().QueryComponentTransform();
        transform.SetPosition(eye);
        Quaternionf rotation;
        LookRotationToQuaternion(target - eye, Vector3f(0, 1, 0), &rotation);
        transform.SetRotation(rotation);
        // The terrain sits at the origin; RayHitsTerrain counts on that when it tests against a
        // box from zero to the map's size.
        m_Renderers.push_back(std::make_unique<TerrainRenderer>(m_Data, Vector3f::zero));
        TerrainRenderer& renderer = *m_Renderers.back();
        // The neighbours are set between the first and second step, all null because this terrain
        // stands alone. The third step takes the material and has to come before the frame runs,
        // or there would be nothing queued to draw.
        renderer.RenderStep1(m_Camera, 0, pixelError, 1000.0f);
        renderer.SetNeighbors(nullptr, nullptr, nullptr, nullptr);
        renderer.RenderStep2();
        Korva::Material* materials[1] = {m_Material};
        renderer.RenderStep3(m_Camera, 0, false, kReflectionProbesOff, nullptr, materials, 1, m_Material);
        // The API number in the name keeps runs on different ES versions from overwriting each
        // other's pictures.
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) +
                                 "_terrain_" + name + ".png";
        return RunFramesAndCapture(1, path, picture);
    }

    // Whether the pixel's ray meets the height surface from above, marched in small steps through the terrain's
    // box (a ray that enters the box through a side below the surface sees under the terrain's edge).
    bool RayHitsTerrain(float px, float py) const
    {
        const Ray ray = m_Camera->ScreenPointToRay(Vector2f(px, py));
        const Heightmap& map = m_Data->GetHeightmap();
        const Vector3f size = map.GetSize();
        // Clips the ray against the three pairs of box planes: enter keeps the latest entry and
        // leave the earliest exit. Starting enter at 0 ignores whatever lies behind the ray's
        // origin. If the ray misses the box, enter ends up above leave and the march below never
        // starts.
        float enter = 0.0f, leave = 1000.0f;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float origin = ray.m_Origin[axis], direction = ray.m_Direction[axis];
            // A ray almost parallel to this pair of planes would divide by nearly zero. It either
            // lies outside them for good or is not limited by them.
            if (std::fabs(direction) < 1e-6f)
            {
                if (origin < 0.0f || origin > size[axis])
                    return false;
                continue;
            }
            // A negative direction meets the far plane first, hence the swap.
            float t0 = (0.0f - origin) / direction, t1 = (size[axis] - origin) / direction;
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        for (float t = enter; t <= leave; t += 0.05f)
        {
            const Vector3f p = ray.m_Origin + ray.m_Direction * t;
            const float surface = map.GetInterpolatedHeight(p.x / size.x, p.z / size.z);
            // Being below at a later step means the ray was above the surface one step before.
            // Being below at the very first point means it came in under the edge, which is no
            // hit.
            if (p.y <= surface)
                return t > enter;
        }
        return false;
    }
    // No background pixel where the terrain covers the pixel and its whole neighbourhood; how many were checked.
    int ExpectNoGaps(const playerframe::Picture& picture)
    {
        std::vector<char> hit((size_t)kWidth * kHeight);
        // Rays go through pixel centres, hence the half-pixel offset.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                hit[(size_t)y * kWidth + x] = RayHitsTerrain((float)x + 0.5f, (float)y + 0.5f) ? 1 : 0;
        int checked = 0, gaps = 0;
        // The two-pixel margin keeps the 5 × 5 neighbourhood inside the mask.
        for (int y = 2; y < kHeight - 2; ++y)
            for (int x = 2; x < kWidth - 2; ++x)
            {
                // Pixels near an outline are left out: the mask follows the full height data while
                // coarse patches are drawn with fewer vertices, so the two silhouettes can differ
                // slightly.
                bool inside = true;
                for (int dy = -2; dy <= 2 && inside; ++dy)
                    for (int dx = -2; dx <= 2 && inside; ++dx)
                        inside = hit[(size_t)(y + dy) * kWidth + (x + dx)] != 0;
                if (!inside)
                    continue;
                ++checked;
                if (picture.At(x, y)[2] < 200)
                {
                    // Five positions are enough to find a crack; the total is reported by the
                    // check after the loop.
                    if (gaps < 5)
                        ADD_FAILURE() << "background at (" << x << ", " << y << ")";
                    ++gaps;
                }
            }
        EXPECT_EQ(gaps, 0);
        // Callers need a lower bound on this, since a view without terrain would have no gaps
        // either.
        return checked;
    }

    Camera* m_Camera = nullptr;
    Korva::Material* m_Material = nullptr;
    TerrainData* m_Data = nullptr;
    std::vector<std::unique_ptr<TerrainRenderer>> m_Renderers;
};
}

TEST_F(TerrainFrame, FlatTerrainIsOnePlane)
{
    ASSERT_NE(QuadTreeNodeRenderer::GetPool(), nullptr) << "the player made the node renderers' pool";
    playerframe::Picture picture;
    // A flat map has no error of its own: errors by level make patches of all three levels meet.
    ASSERT_TRUE(Draw("flat", 2, Vector3f(1, 40, 1), &Flat, 0.04f, Vector3f(20, 18, 20), Vector3f(32, 10, 32), 1.0f,
                     picture));
    // One counter for each level from 0 to 2.
    std::vector<int> levels(3, 0);
    for (const QuadTreeNode* node : terraintest::Drawn(*m_Renderers.back()))
        ++levels[(size_t)node->level];
    // Level 0 together with a coarser level means that patches of different detail share edges in
    // this picture.
    EXPECT_GT(levels[0], 0);
    EXPECT_GT(levels[1] + levels[2], 0);
    ASSERT_EQ(picture.width, kWidth);
    const int checked = ExpectNoGaps(picture);
    EXPECT_GT(checked, kWidth * kHeight / 2);
    // The colour follows the uv: more red towards +x, more green towards +z.
    const Ray ray = m_Camera->ScreenPointToRay(Vector2f(kWidth / 2.0f, kHeight / 2.0f));
    // The surface lies at 0.25 × 40 = 10, so the centre ray is cut with the plane y = 10.
    const float t = (10.0f - ray.m_Origin.y) / ray.m_Direction.y;
    const Vector3f centre = ray.m_Origin + ray.m_Direction * t;
    const std::array<int, 4> middle = picture.At(kWidth / 2, kHeight / 2);
    // The map is 64 units wide. The camera looks at (32, 10, 32), so red and green are about 32 /
    // 64 × 255 = 127.5; the tolerance of 6 equals about 1.5 units on the ground.
    EXPECT_NEAR(middle[0], centre.x / 64.0f * 255.0f, 6.0f);
    EXPECT_NEAR(middle[1], centre.z / 64.0f * 255.0f, 6.0f);
}

TEST_F(TerrainFrame, SlopedTerrainFromACornerHasNoCracks)
{
    playerframe::Picture picture;
    // A levelError of 0 makes FillHeightmap use the measured errors. The eye stands just outside
    // the corner at the origin, looking along the diagonal of a map 128 units wide.
    ASSERT_TRUE(Draw("sloped", 3, Vector3f(1, 30, 1), &Hills, 0.0f, Vector3f(-4, 22, -4), Vector3f(50, 5, 50), 0.25f,
                     picture));
    TerrainRenderer& renderer = *m_Renderers.back();
    const std::vector<const QuadTreeNode*> drawn = terraintest::Drawn(renderer);
    // If nothing was drawn, these start values make both level checks below fail.
    int finest = 99, coarsest = -1;
    for (const QuadTreeNode* node : drawn)
    {
        finest = std::min(finest, node->level);
        coarsest = std::max(coarsest, node->level);
    }
    EXPECT_EQ(finest, 0);
    EXPECT_GE(coarsest, 2) << "coarser patches away from the camera";
    EXPECT_EQ(renderer.GetNode(0, 0, 0)->state, QuadTreeNode::kDrawn) << "the corner by the camera at full detail";
    terraintest::ExpectTransitionsWithinOneLevel(m_Renderers);
    EXPECT_GT(ExpectNoGaps(picture), kWidth * kHeight / 3);
}

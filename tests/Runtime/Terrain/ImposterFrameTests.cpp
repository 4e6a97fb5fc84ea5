// The imposter texture rendered on Mesa's OpenGL ES context: two mesh-tree prototypes, a tall narrow one and a
// short wide one, each drawn in a flat colour by the billboard shader the data builder's tree shader depends on,
// side by side over the imposter camera's background. The texture is read back and kept as a PNG in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/TreeShaders.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"
#include "TreeRendererTestSupport.h"

namespace
{
// Width and height are in mesh units. The colour is given to the material as floats, and expected
// holds the same colour as the 8-bit red, green and blue read back from the texture, so 1 becomes
// 255.
struct TreeShape
{
    float width, height;
    ColorRGBAf color;
    std::array<int, 3> expected;
};
// The proportions mirror each other, so both framings are covered: the first tree (1 by 2, aspect
// 0.5) fills its image from bottom to top, while the second (2 by 1, aspect 2) leaves background
// above and below. Pure red and pure green let a pixel be traced to its tree.
const TreeShape kShapes[2] = {{1.0f, 2.0f, ColorRGBAf(1, 0, 0, 1), {255, 0, 0}},
                              {2.0f, 1.0f, ColorRGBAf(0, 1, 0, 1), {0, 255, 0}}};

// Runs a player over a scene whose one camera serves as the viewer, and owns the objects a test
// makes outside that scene, so TearDown has to destroy them.
class ImposterFrame : public PlayerFrameFixture
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        StartPlayerOverScene(64, 64, [](DataBuilder&, BuiltFile& scene) {
            Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f::zero);
            Camera& camera = *scene.Produce<Camera>();
            camera.SetClearFlags(Camera::kSolidColor);
            Korva::GameObject::AddComponentInternal(cameraObject, camera);
        });
        // A fatal assertion inside a helper leaves only that helper, so this check is what stops
        // SetUp when the player failed to start.
        ASSERT_FALSE(HasFatalFailure());
        m_Camera = playerframe::FindNamed<Camera>(ClassID(Camera), "Main Camera");
        ASSERT_NE(m_Camera, nullptr);
    }
    void TearDown() override
    {
        // Order matters here. The imposter was built on the database inside m_Data, so it goes
        // first. The terrain data follows, then the meshes, materials and shaders its prototypes
        // point at, and the player last.
        m_Imposter.reset();
        if (m_Data != nullptr)
        {
            m_Data->GetTreeDatabase().MainThreadCleanup();
            DestroySingleObject(m_Data);
        }
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        PlayerFrameFixture::TearDown();
    }
    // Registers an object for destruction in TearDown and hands it back, so a creation call can be
    // wrapped in place. Objects are destroyed in the order they were kept.
    template<class T>
    T* Keep(T* object)
    {
        m_Objects.push_back(object);
        return object;
    }

    // The texture's pixels, bottom row first.
    std::vector<ColorRGBA32> Read(RenderTexture* texture)
    {
        const int width = texture->GetWidth(), height = texture->GetHeight();
        Texture2D* image = CreateObjectFromCode<Texture2D>();
        image->InitTexture(width, height, kTexFormatARGB32, 0, 1);
        // ReadPixels copies from the active render texture, so the texture must be active before
        // the call. It is unset again afterwards so that later code does not draw into it by
        // accident.
        RenderTexture::SetActive(texture);
        image->ReadPixels(0, 0, 0, width, height, 0, 0, false, false);
        RenderTexture::SetActive(nullptr);
        std::vector<ColorRGBA32> pixels((size_t)width * height);
        image->GetPixels32(0, pixels.data(), (int)pixels.size());
        DestroySingleObject(image);
        return pixels;
    }
    // The picture is for people to look at. Nothing is asserted about it, so a failed encode or an
    // output file that cannot be opened does not fail the test.
    static void WritePNG(const std::vector<ColorRGBA32>& pixels, int width, int height, const std::string& path)
    {
        Texture2D* image = CreateObjectFromCode<Texture2D>();
        image->InitTexture(width, height, kTexFormatRGBA32, 0, 1);
        // Opaque in the file, so the background shows as the grey it is.
        std::vector<ColorRGBA32> opaque = pixels;
        for (ColorRGBA32& pixel : opaque)
            pixel.a = 255;
        image->SetPixels32(0, opaque.data(), (int)opaque.size());
        dynamic_array<uint8_t> png(kMemTempAlloc);
        if (image->EncodeToPNG(png))
            if (FILE* file = std::fopen(path.c_str(), "wb"))
            {
                std::fwrite(png.data(), 1, png.size(), file);
                std::fclose(file);
            }
        DestroySingleObject(image);
    }

    Camera* m_Camera = nullptr;
    TerrainData* m_Data = nullptr;
    std::unique_ptr<ImposterRenderTexture> m_Imposter;
    std::vector<Object*> m_Objects;
};
}

TEST_F(ImposterFrame, EachTreeLiesInItsRectangleOverTheBackground)
{
    // The data builder's mesh-tree shader and the flat billboard shader it depends on.
    Shader* billboardShader = Keep(CreateObjectFromCode<Shader>());
    ASSERT_TRUE(billboardShader->SetScript(KorvaStr(GetTreeShaderText(kBuiltTreeShaderNames[2]))));
    Shader* treeShader = Keep(CreateObjectFromCode<Shader>());
    ASSERT_TRUE(treeShader->SetScript(KorvaStr(GetTreeShaderText(kBuiltMeshTreeShaderName))));
    treeShader->SetShaderIsBaked(true);
    // The dependency must be in place before SetMaterial runs below, because the billboard
    // material made there is expected to use this shader.
    treeShader->GetDependencies().push_back(PPtr<Shader>(billboardShader));
    Vireshold::FastPropertyName color;
    color.Init("_Color");

    m_Data = static_cast<TerrainData*>(Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<TreeDatabase::Prototype>& prototypes = m_Data->GetTreeDatabase().GetPrototypes();
    prototypes.resize(2);
    for (int i = 0; i < 2; ++i)
    {
        const TreeShape& shape = kShapes[i];
        TreeDatabase::Prototype& prototype = prototypes[(size_t)i];
        prototype.m_Type = kTreeMesh;
        prototype.m_Mesh = PPtr<Mesh>(Keep(MakeBoxMesh(shape.width, shape.height)));
        // The four per-material arrays get one slot each, so that index 0 exists when
        // SetMaterial(0, ...) is called.
        prototype.m_Materials.resize_initialized(1, nullptr);
        prototype.m_BillboardMaterials.resize_initialized(1, nullptr);
        prototype.m_BaseColors.resize_initialized(1, ColorRGBAf());
        prototype.m_HalfOverCutoff.resize_initialized(1, 0.0f);
        Korva::Material* source = Keep(Korva::Material::CreateMaterial(*treeShader, 0));
        source->SetColor(color, shape.color);
        ASSERT_TRUE(prototype.SetMaterial(0, source));
        // The slot was filled with null above, so a material with the billboard shader here shows
        // that SetMaterial made it.
        ASSERT_STREQ(prototype.m_BillboardMaterials[0]->GetShader()->GetName(), kBuiltTreeShaderNames[2]);
        prototype.m_TreeWidth = shape.width;
        prototype.m_TreeHeight = shape.height;
        prototype.m_TreeTop = shape.height;
        prototype.m_TreeAspect = shape.width / shape.height;
    }

    // Built only after the prototypes are complete, because the image rectangles follow from their
    // aspects.
    m_Imposter = std::make_unique<ImposterRenderTexture>(m_Data->GetTreeDatabase());
    ImposterRenderTexture& imposter = *m_Imposter;
    imposter.UpdateImposters(*m_Camera);
    GfxDevice& device = GetGfxDevice();
    // The update may leave a device frame open; it is closed before the texture is read back.
    if (device.GetInsideFrame())
        device.EndFrame();
    RenderTexture* texture = imposter.GetTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->IsCreated());
    const int width = texture->GetWidth(), height = texture->GetHeight();
    // The images are 128 and 256 pixels wide. With one pixel of spacing each that makes 386, and
    // the nearest power of two is 512.
    ASSERT_EQ(width, 512);
    ASSERT_EQ(height, 256);
    const std::vector<ColorRGBA32> pixels = Read(texture);
    mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    WritePNG(pixels, width, height,
             std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_imposters.png");

    auto at = [&](int x, int y) { return pixels[(size_t)y * width + x]; };
    // Compares the four channels with a tolerance of 2 out of 255, which absorbs rounding in the
    // render and read-back.
    auto expect = [&](int x, int y, const std::array<int, 4>& rgba, const std::string& what) {
        const ColorRGBA32 p = at(x, y);
        EXPECT_NEAR(p.r, rgba[0], 2) << what << " at (" << x << ", " << y << ")";
        EXPECT_NEAR(p.g, rgba[1], 2) << what << " at (" << x << ", " << y << ")";
        EXPECT_NEAR(p.b, rgba[2], 2) << what << " at (" << x << ", " << y << ")";
        EXPECT_NEAR(p.a, rgba[3], 2) << what << " at (" << x << ", " << y << ")";
    };
    // The camera's background is 0.2 grey with zero alpha, and 0.2 × 255 = 51.
    const std::array<int, 4> background = {51, 51, 51, 0};
    const std::vector<Rectf>& areas = imposter.GetAreas();
    ASSERT_EQ(areas.size(), 2u);
    // Every pixel of a tree's colour lies inside that tree's rectangle.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const ColorRGBA32 p = at(x, y);
            for (int i = 0; i < 2; ++i)
                if (p.r == kShapes[i].expected[0] && p.g == kShapes[i].expected[1] && p.b == 0)
                {
                    // Rectangles are in texture fractions, so the pixel's centre is used: column 0
                    // of 512 lies at 0.5 / 512. Only exact matches of a tree's colour get here.
                    const float u = ((float)x + 0.5f) / (float)width;
                    if (u < areas[(size_t)i].x || u > areas[(size_t)i].x + areas[(size_t)i].width)
                    {
                        ADD_FAILURE() << "tree " << i << " outside its rectangle at (" << x << ", " << y << ")";
                        // One stray pixel is enough to fail; returning avoids a message for
                        // thousands of others.
                        return;
                    }
                }
        }
    for (int i = 0; i < 2; ++i)
    {
        const Rectf& area = areas[(size_t)i];
        // First and last columns that lie wholly inside the rectangle. For tree 0 it spans about 1
        // to 168.8, giving 1 and 167; for tree 1 about 170.8 to 508.3, giving 171 and 507.
        const int left = (int)std::ceil(area.x * (float)width), right = (int)(area.GetXMax() * (float)width) - 1;
        const int middle = (left + right) / 2;
        const std::array<int, 4> tree = {kShapes[i].expected[0], kShapes[i].expected[1], 0, 255};
        // The view is max(h, w) tall and min(aspect, 1) of that wide, centred on the tree.
        expect(middle, height / 2, tree, "centre of tree " + std::to_string(i));
        // The samples sit two pixels in from the border, so rounding of the edge itself does not
        // decide the result.
        expect(left + 2, height / 2, tree, "left edge of tree " + std::to_string(i));
        expect(right - 2, height / 2, tree, "right edge of tree " + std::to_string(i));
        const bool fillsHeight = kShapes[i].height >= kShapes[i].width;
        expect(middle, 2, fillsHeight ? tree : background, "bottom of image " + std::to_string(i));
        expect(middle, height - 3, fillsHeight ? tree : background, "top of image " + std::to_string(i));
        if (!fillsHeight)
        {
            // The view is 2 units tall and the tree 1, so the tree covers the middle half, rows 64
            // to 192 of 256. The samples at rows 67, 61 and 195 lie three pixels to either side of
            // those borders.
            expect(middle, height / 4 + 3, tree, "lower half of the wide tree");
            expect(middle, height / 4 - 3, background, "below the wide tree");
            expect(middle, 3 * height / 4 + 3, background, "above the wide tree");
        }
    }
    // The gap right of the last image and the spacing between them stay background.
    expect(width - 1, height / 2, background, "right of the images");
}

// A white score "1234" on black, drawn by a camera frame on Mesa's real OpenGL ES context: one font pixel per screen
// pixel, so every glyph's rectangle shows its atlas bitmap and everything else keeps the background bytes. Changing
// the last digit redraws only that glyph. The frames are kept as PNG files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "CameraFrameSupport.h"
#include "GlyphQuadSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::TextMesh;

namespace
{
const int kWidth = 96;
const int kHeight = 48;
// The text's upper-left corner, in pixels from the frame's upper-left.
const int kMargin = 8;

using drawtest::GlyphQuad;

class TextMeshDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(builttest::WriteBuiltinResources("korva_text_draw", m_Folder));
        m_Device = builttest::StartDeviceWithBuiltins(kWidth, kHeight, m_SavedCaps, true);
        ASSERT_NE(m_Device, nullptr);

        // An orthographic camera with one world unit per pixel whose frame's upper-left corner is the origin.
        Korva::GameObject& cameraObject = CreateGameObjectWithHideFlags("Camera", true, 0, "Transform", "Camera", nullptr);
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Camera->SetClearFlags(Camera::kSolidColor);
        m_Camera->SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f));
        m_Camera->SetOrthographic(true);
        m_Camera->SetOrthographicSize(kHeight * 0.5f);
        m_Camera->SetNear(0.3f);
        m_Camera->SetFar(100.0f);
        cameraObject.QueryComponentTransform()->SetPosition(Vector3f(kWidth * 0.5f, -kHeight * 0.5f, -10.0f));
    }

    void TearDown() override
    {
        if (m_Camera != nullptr)
            DestroyObjectHighLevel(m_Camera->GetGameObjectPtr());
        if (m_Text != nullptr)
            DestroyObjectHighLevel(m_Text);
        TextRenderingPrivate::TextMeshGenerator::Flush();
        builttest::DestroyBuiltinResources();
        CleanupBuiltinResourceManager();
        Shader::UnloadDefaultViresholdShader();
        GetRenderManager().SetCurrentCamera(nullptr);
        drawtest::StopDevice(m_Device, m_SavedCaps);
        builttest::RemoveFolder(m_Folder);
    }

    // A white text mesh in the built-in font, anchored upper-left, one font pixel per world unit.
    TextMesh& MakeText(const char* text)
    {
        m_Text = &CreateGameObjectWithHideFlags("Score", true, 0, "Transform", "MeshRenderer", nullptr);
        TextMesh* textMesh = static_cast<TextMesh*>(AddComponent(*m_Text, "TextMesh", nullptr));
        EXPECT_NE(textMesh, nullptr);
        Font* font = textMesh->GetFont();
        EXPECT_NE(font, nullptr);
        textMesh->SetCharacterSize(1.0f / font->GetPixelScale());
        textMesh->SetColor(ColorRGBA32(255, 255, 255, 255));
        textMesh->SetText(KorvaStr(text));
        // The ascent's fractional part moves the glyphs off the pixel grid; the object moves them back.
        const float ascent = font->GetAscent() * textMesh->GetCharacterSize() * font->GetPixelScale();
        const float shift = ascent - std::floor(ascent);
        m_Text->QueryComponentTransform()->SetPosition(Vector3f((float)kMargin, shift - (float)kMargin, 0.0f));
        return *textMesh;
    }

    // Brings changed renderers into the scene, culls and renders the camera and reads the frame back (bottom row
    // first).
    void DrawFrame(const char* name, Image& image)
    {
        drawtest::DrawCameraFrame(*m_Device, *m_Camera, kWidth, kHeight, KORVA_TEST_OUTPUT_DIR, name, image);
    }

    // The screen quads of the mesh's glyphs (four vertices each), with their corners checked to lie on pixel corners.
    std::vector<GlyphQuad> Glyphs(TextMesh& textMesh)
    {
        std::vector<GlyphQuad> glyphs;
        Mesh& mesh = *textMesh.GetMesh();
        const size_t count = mesh.GetVertexCount();
        std::vector<Vector3f> positions(count);
        std::vector<float> uvs(count * 2);
        mesh.ExtractVertexArray(positions.data());
        mesh.ExtractUvArray(0, uvs.data(), 2);
        const Matrix4x4f& toWorld = m_Text->QueryComponentTransform()->GetLocalToWorldMatrix();
        for (size_t first = 0; first + 4 <= count; first += 4)
        {
            Vector3f screen[4];
            for (int i = 0; i < 4; ++i)
                screen[i] = m_Camera->WorldToScreenPoint(toWorld.MultiplyPoint3(positions[first + i]));
            GlyphQuad quad;
            drawtest::SetGlyphBounds(screen, quad);
            // The layout ends with an empty quad.
            if (quad.x1 <= quad.x0 || quad.y1 <= quad.y0)
                continue;
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_NEAR(screen[i].x, std::round(screen[i].x), 1e-3f) << "glyph vertex " << first + i;
                EXPECT_NEAR(screen[i].y, std::round(screen[i].y), 1e-3f) << "glyph vertex " << first + i;
                screen[i].x = std::round(screen[i].x);
                screen[i].y = std::round(screen[i].y);
            }
            quad.x0 = std::round(quad.x0);
            quad.x1 = std::round(quad.x1);
            quad.y0 = std::round(quad.y0);
            quad.y1 = std::round(quad.y1);
            drawtest::SolveGlyphUV(screen, &uvs[first * 2], quad);
            glyphs.push_back(quad);
        }
        return glyphs;
    }

    static const uint8_t* Pixel(const Image& image, int x, int y)
    {
        return image.GetImageData() + (size_t)y * image.GetRowBytes() + (size_t)x * 4;
    }

    // Every glyph rectangle shows the atlas within ±2 (white over black: the coverage in each colour channel); every
    // other pixel is the background exactly. Returns the number of pixels checked against the atlas.
    int CheckFrame(const Image& image, const std::vector<GlyphQuad>& glyphs, const Texture2D& atlas)
    {
        const uint8_t* bitmap = const_cast<Texture2D&>(atlas).GetRawImageData();
        EXPECT_NE(bitmap, nullptr);
        if (bitmap == nullptr)
            return 0;
        int inside = 0, wrongInside = 0, wrongOutside = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                const uint8_t* p = Pixel(image, x, y);
                const GlyphQuad* quad = nullptr;
                for (const GlyphQuad& glyph : glyphs)
                    if (glyph.Covers(x, y))
                        quad = &glyph;
                if (quad == nullptr)
                {
                    if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255)
                    {
                        ADD_FAILURE() << "background pixel " << x << ", " << y << " is " << (int)p[0] << " "
                                      << (int)p[1] << " " << (int)p[2] << " " << (int)p[3];
                        if (++wrongOutside > 10)
                            return inside;
                    }
                    continue;
                }
                ++inside;
                const int expected = drawtest::AtlasValue(atlas, bitmap, *quad, x, y);
                for (int c = 0; c < 3; ++c)
                    if (std::abs((int)p[c] - expected) > 2)
                    {
                        ADD_FAILURE() << "glyph pixel " << x << ", " << y << " channel " << c << " is " << (int)p[c]
                                      << ", the atlas " << expected;
                        if (++wrongInside > 10)
                            return inside;
                        break;
                    }
            }
        return inside;
    }

    std::string m_Folder;
    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    Camera* m_Camera = nullptr;
    Korva::GameObject* m_Text = nullptr;
};
}

TEST_F(TextMeshDraw, TheScoreShowsItsAtlasGlyphsAndANewLastDigitRedrawsOnlyItsGlyph)
{
    TextMesh& textMesh = MakeText("1234");
    std::vector<GlyphQuad> glyphs = Glyphs(textMesh);
    ASSERT_EQ(glyphs.size(), 4u);
    for (const GlyphQuad& glyph : glyphs)
    {
        EXPECT_GE(glyph.x0, 0.0f);
        EXPECT_LE(glyph.x1, (float)kWidth);
        EXPECT_GE(glyph.y0, 0.0f);
        EXPECT_LE(glyph.y1, (float)kHeight);
    }
    Texture2D* atlas = dynamic_cast<Texture2D*>(textMesh.GetFont()->GetTexture());
    ASSERT_NE(atlas, nullptr);

    Image before;
    DrawFrame("1234", before);
    EXPECT_GT(CheckFrame(before, glyphs, *atlas), 4 * 20);
    int lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            lit += Pixel(before, x, y)[0] > 128 ? 1 : 0;
    EXPECT_GT(lit, 4 * 10) << "the digits are drawn";

    textMesh.SetText(KorvaStr("1235"));
    std::vector<GlyphQuad> changed = Glyphs(textMesh);
    ASSERT_EQ(changed.size(), 4u);
    Image after;
    DrawFrame("1235", after);
    EXPECT_GT(CheckFrame(after, changed, *atlas), 4 * 20);

    // Pixels that differ between the frames all lie in the last glyph's rectangle, before or after.
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const uint8_t* a = Pixel(before, x, y);
            const uint8_t* b = Pixel(after, x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3])
                continue;
            ++differing;
            EXPECT_TRUE(glyphs[3].Covers(x, y) || changed[3].Covers(x, y)) << "changed pixel " << x << ", " << y;
        }
    EXPECT_GT(differing, 0);
}

// GUI elements over a camera's image on Mesa's real OpenGL ES context: two overlapping solid images at depths 1
// and 2, a bordered texture nine-sliced to 200 x 100 pixels and a white screen text centred on the frame. Every
// image pixel is exact (point filtering), the text's glyphs show the atlas and everything else keeps the clear
// colour. The GUI layer's hit test finds the front element at each place. The frame stays as a PNG file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GUIElement.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "CameraFrameSupport.h"
#include "GlyphQuadSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"

using TextRenderingPrivate::Font;
using TextRenderingPrivate::GUIText;
using TextRenderingPrivate::TextMeshGenerator;
using TextRenderingPrivate::GetBuiltinFont;

namespace
{
// The size puts the viewport positions used below on whole pixels: 0.25 * 320 = 80, 0.8125 * 256 =
// 208, 0.5 * 320 = 160 and 0.25 * 256 = 64. A size that gave fractions would break the exact boxes
// below.
const int kGUIFrameWidth = 320;
const int kGUIFrameHeight = 256;
const std::array<int, 3> kGUIFrameRed = {255, 0, 0};
const std::array<int, 3> kGUIFrameGreen = {0, 255, 0};
const std::array<int, 3> kGUIFrameBorder = {0, 0, 255};
const std::array<int, 3> kGUIFrameMiddle = {255, 255, 0};
// Must stay equal to the camera's background colour in SetUp. The glyph check also relies on
// black: white text blended over it leaves the coverage itself in each channel.
const std::array<int, 3> kGUIFrameClear = {0, 0, 0};

// Pixel rectangles, bottom-left origin, right and top exclusive.
struct GUIFrameBox
{
    int x0, y0, x1, y1;
    bool Covers(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
// Viewport (0.25, 0.8125) is pixel (80, 208).
const GUIFrameBox kGUIFrameBack = {50, 188, 110, 228};
// The inset (0, -10, 60, 40) from (80, 208) gives x 80 to 140 and y 198 to 238. It shares x 80 to
// 110 and y 198 to 228 with the back box, and there the depth decides the colour.
const GUIFrameBox kGUIFrameFront = {80, 198, 140, 238};
// Viewport (0.5, 0.25) is pixel (160, 64).
const GUIFrameBox kGUIFrameNine = {60, 14, 260, 114};

using GUIFrameGlyph = drawtest::GlyphQuad;

class GUIFrameDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        // When the folder already exists mkdir returns an error that does no harm here, so the
        // result is not looked at.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        // A fatal failure inside the helper ends just the helper, so the macro is needed to stop
        // SetUp as well.
        ASSERT_NO_FATAL_FAILURE(builttest::WriteBuiltinResources("korva_gui_draw", m_Folder));
        m_Device = builttest::StartDeviceWithBuiltins(kGUIFrameWidth, kGUIFrameHeight, m_SavedCaps, true);
        // After a fatal failure here GoogleTest skips the test body but still calls TearDown,
        // which therefore has to cope with a null device and a half-made scene.
        ASSERT_NE(m_Device, nullptr);
        GUILayer::InitializeClass();

        Korva::GameObject& cameraObject =
            CreateGameObjectWithHideFlags("Camera", true, 0, "Transform", "Camera", "GUILayer", nullptr);
        // The camera object must stay the first entry: the test later deactivates everything from
        // index 1 on and still draws through this camera.
        m_Objects.push_back(&cameraObject);
        m_Camera = cameraObject.QueryComponent<Camera>();
        m_Layer = cameraObject.QueryComponent<GUILayer>();
        m_Camera->SetClearFlags(Camera::kSolidColor);
        m_Camera->SetBackgroundColor(ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f));
        m_Camera->SetNear(0.3f);
        m_Camera->SetFar(100.0f);
    }

    void TearDown() override
    {
        // Last made goes first, so the elements are destroyed before the camera, and all of them
        // before the textures they show.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectHighLevel(*it);
        for (Texture2D* texture : m_Textures)
            DestroySingleObject(texture);
        // TearDown also runs when SetUp failed before GUILayer::InitializeClass, so the list is
        // checked before its delayed changes are applied.
        if (GUILayer::GetGUIElements() != nullptr)
            GUILayer::GetGUIElements()->apply_delayed();
        TextRenderingPrivate::TextMeshGenerator::Flush();
        if (Korva::Material* material = GetGUITextureMaterial())
            DestroySingleObject(material);
        GUITexture::CleanupClass();
        builttest::DestroyBuiltinResources();
        CleanupBuiltinResourceManager();
        Shader::UnloadDefaultViresholdShader();
        // The camera was destroyed above, so the render manager must not keep it as the current
        // one.
        GetRenderManager().SetCurrentCamera(nullptr);
        // The device goes after the objects, textures and built-in resources that were used with
        // it. The call puts the saved capabilities back even when m_Device is null.
        drawtest::StopDevice(m_Device, m_SavedCaps);
        builttest::RemoveFolder(m_Folder);
    }

    // A point-filtered texture: the colour inside, another in a band of `border` texels.
    Texture2D& MakeTexture(int size, int border, const std::array<int, 3>& inside, const std::array<int, 3>& edge)
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>();
        // Recorded before the first check, so TearDown destroys the texture even when InitTexture
        // fails.
        m_Textures.push_back(texture);
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageData();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // With size 32 and border 8, texels 0 to 7 and 24 to 31 of either axis are edge
                // and 8 to 23 inside. With border 0 no texel is an edge and the texture is solid.
                const bool onEdge = x < border || y < border || x >= size - border || y >= size - border;
                const std::array<int, 3>& c = onEdge ? edge : inside;
                uint8_t* p = pixels + ((size_t)y * size + x) * 4;
                p[0] = (uint8_t)c[0];
                p[1] = (uint8_t)c[1];
                p[2] = (uint8_t)c[2];
                p[3] = 255;
            }
        // Point filtering gives each pixel the colour of one texel, so stretching 4 texels over 60
        // pixels adds no mixed colours and the frame can be compared exactly.
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->GetSettings().m_WrapMode = kTexWrapClamp;
        // Comes after the raw pixels and settings are written, so that the texture is updated from
        // the finished data.
        texture->UpdateImageData();
        return *texture;
    }

    // Makes an inactive object, named after its one component besides the transform, and activates
    // it once position and scale are set. The z of the position is the depth that orders the
    // elements. TearDown destroys the object through m_Objects.
    Korva::GameObject& MakeElementObject(const char* component, const Vector3f& position, const Vector3f& scale)
    {
        Korva::GameObject& gameObject = CreateGameObjectWithHideFlags(component, false, 0, "Transform", component,
                                                                      nullptr);
        m_Objects.push_back(&gameObject);
        gameObject.QueryComponentTransform()->SetPosition(position);
        gameObject.QueryComponentTransform()->SetLocalScale(scale);
        gameObject.Activate();
        return gameObject;
    }

    // The x and y scale of 0 leaves the size to the inset alone: position (0.25, 0.8125) with
    // inset (-30, -20, 60, 40) covers exactly x 50 to 110 and y 188 to 228.
    GUITexture& MakeImage(Texture2D& texture, const Vector3f& position, const Rectf& inset)
    {
        GUITexture& image =
            *MakeElementObject("GUITexture", position, Vector3f(0, 0, 1)).QueryComponent<GUITexture>();
        image.SetTexture(&texture);
        image.SetColor(ColorRGBAf(1, 1, 1, 1));
        image.SetPixelInset(inset);
        return image;
    }

    void DrawFrame(const char* name, Image& image)
    {
        drawtest::DrawCameraFrame(*m_Device, *m_Camera, kGUIFrameWidth, kGUIFrameHeight, KORVA_TEST_OUTPUT_DIR, name,
                                  image);
    }

    static const uint8_t* Pixel(const Image& image, int x, int y)
    {
        // Steps by the image's own row size, so padded rows read correctly too. The caller keeps x
        // and y inside the frame.
        return image.GetImageData() + (size_t)y * image.GetRowBytes() + (size_t)x * 4;
    }

    // The text's glyph quads on screen, placed as the element places them (pixel correct, left aligned).
    std::vector<GUIFrameGlyph> Glyphs(GUIText& text, Font& font, Rectf& block)
    {
        // Rebuilds on the CPU what the element should draw: it asks for the mesh with the
        // element's own settings, moves the vertices to frame pixels and keeps one quad per
        // visible glyph. The block parameter receives the rectangle of the whole text.
        std::vector<GUIFrameGlyph> glyphs;
        const UTF16String utf16(text.GetText().c_str());
        TextMeshGenerator* generator = TextMeshGenerator::Get(
            utf16, &font, text.GetAnchor(), text.GetAlignment(), 0.0f, text.GetTabSize(), text.GetLineSpacing(),
            text.GetRichText(), text.GetPixelCorrect(), text.GetColor(), text.GetFontSize(), text.GetFontStyle());
        EXPECT_NE(generator, nullptr);
        // The fatal ASSERT macros need a void function, so the failure is recorded above and an
        // empty list returned. The caller's check on the glyph count then stops the test.
        if (generator == nullptr)
            return glyphs;
        const float w = generator->GetBounds().width, h = generator->GetBounds().height;
        // For the middle-centre anchor this has to come out near (-w / 2, h / 2), as the caller
        // checks that the block is centred. For a block of 60 x 16 at (160, 128) the offset (-30,
        // 8) gives x 130 to 190 and y 120 to 136.
        const Vector2f o = generator->GetTextOffset(Rectf(0, 0, -w, 2 * h));
        const Vector3f p = text.GetGameObject().QueryComponentTransform()->GetPosition();
        // Rounds the anchor point to the nearest whole pixel; 0.5 * 320 + 0.5 = 160.5 becomes 160.
        const float X = std::floor(p.x * kGUIFrameWidth + 0.5f), Y = std::floor(p.y * kGUIFrameHeight + 0.5f);
        // The offset leads to the top of the block, so the height is taken off to get the bottom
        // edge that a bottom-left rectangle starts from.
        block = Rectf(X + o.x, Y + o.y - h, w, h);
        Mesh& mesh = *generator->GetMesh();
        const size_t count = mesh.GetVertexCount();
        std::vector<Vector3f> positions(count);
        std::vector<float> uvs(count * 2);
        mesh.ExtractVertexArray(positions.data());
        mesh.ExtractUvArray(0, uvs.data(), 2);
        // Each glyph is four vertices in a row. The condition leaves out an incomplete last group,
        // so positions and uvs are not read past their end.
        for (size_t first = 0; first + 4 <= count; first += 4)
        {
            Vector2f screen[4];
            // Mesh y grows downwards and frame y upwards, hence the minus on y.
            for (int i = 0; i < 4; ++i)
                screen[i] = Vector2f(X + positions[first + i].x + o.x, Y - positions[first + i].y + o.y);
            GUIFrameGlyph quad;
            drawtest::SetGlyphBounds(screen, quad);
            // Quads without area, such as a space could give, cover no pixel and would leave the
            // texture mapping nothing to solve.
            if (quad.x1 <= quad.x0 || quad.y1 <= quad.y0)
                continue;
            for (int i = 0; i < 4; ++i)
            {
                // Pixel-correct text has its corners on whole pixels. A fraction here would make
                // the texel chosen for a pixel ambiguous and the later comparison with the atlas
                // meaningless.
                EXPECT_NEAR(screen[i].x, std::round(screen[i].x), 1e-3f) << "glyph vertex " << first + i;
                EXPECT_NEAR(screen[i].y, std::round(screen[i].y), 1e-3f) << "glyph vertex " << first + i;
            }
            // There are two floats per vertex, so the quad's first coordinate is at first * 2.
            drawtest::SolveGlyphUV(screen, &uvs[first * 2], quad);
            glyphs.push_back(quad);
        }
        return glyphs;
    }

    void CheckTextPlacementAndAlignment();

    std::string m_Folder;
    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    Camera* m_Camera = nullptr;
    GUILayer* m_Layer = nullptr;
    // In order of creation, with the camera first.
    std::vector<Korva::GameObject*> m_Objects;
    // Kept apart from m_Objects because several elements can refer to a texture, which has to
    // outlive them.
    std::vector<Texture2D*> m_Textures;
};
}

// Draws the frame once, then works out the expected colour of every pixel from the boxes and the
// glyph quads, and finally asks the layer's hit test about the same layout.
TEST_F(GUIFrameDraw, ImagesNineSliceAndTextOverTheCameraImage)
{
    Texture2D& red = MakeTexture(4, 0, kGUIFrameRed, kGUIFrameRed);
    Texture2D& green = MakeTexture(4, 0, kGUIFrameGreen, kGUIFrameGreen);
    Texture2D& framed = MakeTexture(32, 8, kGUIFrameMiddle, kGUIFrameBorder);
    // Made front first, so that only the depth puts it in front.
    GUITexture& front = MakeImage(green, Vector3f(0.25f, 0.8125f, 2.0f), Rectf(0, -10, 60, 40));
    GUITexture& back = MakeImage(red, Vector3f(0.25f, 0.8125f, 1.0f), Rectf(-30, -20, 60, 40));
    GUITexture& nine = MakeImage(framed, Vector3f(0.5f, 0.25f, 0.0f), Rectf(-100, -50, 200, 100));
    // The borders equal the 8-texel band of the texture, so the corners keep their size while the
    // 16 x 16 middle is stretched to 184 x 84 pixels.
    nine.SetBorders(8, 8, 8, 8);

    GUIText& text = *MakeElementObject("GUIText", Vector3f(0.5f, 0.5f, 3.0f), Vector3f(1, 1, 1))
                         .QueryComponent<GUIText>();
    text.SetText("Score 42");
    text.SetAnchor(4); // MiddleCenter
    // No font was set on the text, so this gives the fallback. Glyphs must be called with this
    // same font, or its quads would not be those drawn.
    const std::pair<Font*, Korva::Material*> fontAndMaterial = text.GetFontAndMaterial();
    ASSERT_NE(fontAndMaterial.first, nullptr);
    ASSERT_NE(fontAndMaterial.second, nullptr);
    Font& font = *fontAndMaterial.first;

    Image frame;
    DrawFrame("gui", frame);
    Rectf block;
    const std::vector<GUIFrameGlyph> glyphs = Glyphs(text, font, block);
    // "Score 42" has seven characters besides the space.
    ASSERT_GE(glyphs.size(), 7u);
    // The block is centred on the frame within half a pixel and its corners are whole pixels.
    EXPECT_LE(std::fabs(block.x + block.width * 0.5f - kGUIFrameWidth * 0.5f), 0.5f);
    EXPECT_LE(std::fabs(block.y + block.height * 0.5f - kGUIFrameHeight * 0.5f), 0.5f);
    EXPECT_EQ(block.x, std::round(block.x));
    EXPECT_EQ(block.y, std::round(block.y));
    const Rectf screenRect = text.GetScreenRect(m_Camera->GetCameraRect(true));
    EXPECT_EQ(screenRect, block);
    Texture2D* atlas = dynamic_cast<Texture2D*>(font.GetTexture());
    ASSERT_NE(atlas, nullptr);
    // Read after the frame is drawn and the quads are built, so the bitmap is in the state the
    // text left it in.
    const uint8_t* bitmap = atlas->GetRawImageData();
    ASSERT_NE(bitmap, nullptr);

    // A pixel adds at most one to wrong, and both loops end at 12, so a broken frame does not
    // flood the log. The counts below may then be too low as well and fail in turn.
    int wrong = 0, glyphPixels = 0, lit = 0;
    for (int y = 0; y < kGUIFrameHeight && wrong < 12; ++y)
        for (int x = 0; x < kGUIFrameWidth && wrong < 12; ++x)
        {
            const uint8_t* p = Pixel(frame, x, y);
            // Neighbouring glyph quads may share a column: white blended over black, in drawing order.
            bool inGlyph = false;
            float coverage = 0.0f;
            for (const GUIFrameGlyph& g : glyphs)
                if (g.Covers(x, y))
                {
                    inGlyph = true;
                    const float a = drawtest::AtlasValue(*atlas, bitmap, g, x, y) / 255.0f;
                    // The usual blend of white at alpha a over what is there: two quads of 0.5 on
                    // one pixel give 0.5, then 0.5 + 0.5 * 0.5 = 0.75, which is 191 of 255.
                    coverage = a + coverage * (1.0f - a);
                }
            if (inGlyph)
            {
                EXPECT_TRUE(x >= block.x && x < block.x + block.width && y >= block.y && y < block.y + block.height)
                    << x << ", " << y;
                ++glyphPixels;
                // White over black makes all three channels equal to the coverage. The two levels
                // allowed below take up rounding in the blending.
                const int expected = (int)std::lround(coverage * 255.0f);
                lit += p[0] > 128 ? 1 : 0;
                for (int c = 0; c < 3; ++c)
                    if (std::abs((int)p[c] - expected) > 2)
                    {
                        ADD_FAILURE() << "glyph pixel " << x << ", " << y << " is " << (int)p[c] << ", the atlas "
                                      << expected;
                        ++wrong;
                        break;
                    }
                continue;
            }
            std::array<int, 3> expected = kGUIFrameClear;
            // The front box is asked first, so a pixel in the overlap such as (95, 210) must be
            // green. Red there means that depth did not order the images.
            if (kGUIFrameFront.Covers(x, y))
                expected = kGUIFrameGreen;
            else if (kGUIFrameBack.Covers(x, y))
                expected = kGUIFrameRed;
            else if (kGUIFrameNine.Covers(x, y))
            {
                const GUIFrameBox& n = kGUIFrameNine;
                // Border pixels are x 60 to 67 and 252 to 259, and y 14 to 21 and 106 to 113; the
                // rest of the box is the middle.
                const bool edge = x < n.x0 + 8 || x >= n.x1 - 8 || y < n.y0 + 8 || y >= n.y1 - 8;
                expected = edge ? kGUIFrameBorder : kGUIFrameMiddle;
            }
            if (p[0] != expected[0] || p[1] != expected[1] || p[2] != expected[2])
            {
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << (int)p[0] << " " << (int)p[1] << " "
                              << (int)p[2] << ", not " << expected[0] << " " << expected[1] << " " << expected[2];
                ++wrong;
            }
        }
    // An empty atlas and an empty frame would agree with each other pixel by pixel, so these two
    // minimums, 140 covered and 35 bright pixels, prove that text is really there.
    EXPECT_GT(glyphPixels, 7 * 20);
    EXPECT_GT(lit, 7 * 5) << "the glyphs are drawn";

    // Hit tests at the overlap, the nine-slice and the text find the front element; elsewhere nothing.
    struct Case
    {
        float x, y;
        GUIElement* expected;
    };
    // (95, 210) lies in both solid images, (60, 190) in the back one alone and (135, 235) in the
    // front one alone. (70, 20) is on the nine-slice's border and (160, 64) in its middle. The
    // text is tried one pixel inside two opposite corners of its block, where the rectangle counts
    // whether or not a glyph is drawn there.
    const Case cases[] = {
        {95, 210, &front}, {60, 190, &back},  {135, 235, &front}, {70, 20, &nine}, {160, 64, &nine},
        {block.x + 1, block.y + 1, &text}, {block.x + block.width - 1, block.y + block.height - 1, &text},
        {10, 10, nullptr},  {300, 240, nullptr}, {160, 160, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_Layer->HitTest(Vector2f(c.x, c.y)), c.expected) << c.x << ", " << c.y;

    // The built-in resources load once a process: the text's own checks follow over a frame of their own.
    for (size_t i = 1; i < m_Objects.size(); ++i)
        m_Objects[i]->Deactivate(Korva::kNormalDeactivate);
    CheckTextPlacementAndAlignment();
}

// Placement of screen text: the pixel offset, the scale without pixel correction, the built-in font and material
// for a text without its own, and alignment corrections made when drawing only.
void GUIFrameDraw::CheckTextPlacementAndAlignment()
{
    GUIText& text = *MakeElementObject("GUIText", Vector3f(0.5f, 0.5f, 0.0f), Vector3f(1, 1, 1))
                         .QueryComponent<GUIText>();
    // The lines differ in length on purpose: alignment can move the short "12" inside the block,
    // while "Best" fills the width.
    text.SetText("Best\n12");
    text.SetAnchor(4); // MiddleCenter
    const std::pair<Font*, Korva::Material*> fontAndMaterial = text.GetFontAndMaterial();
    ASSERT_NE(fontAndMaterial.first, nullptr);
    EXPECT_EQ(fontAndMaterial.first, GetBuiltinFont());
    EXPECT_EQ(fontAndMaterial.second, (Korva::Material*)GetBuiltinFont()->GetMaterial());
    const Rectf cameraRect = m_Camera->GetCameraRect(true);
    const Rectf base = text.GetScreenRect(cameraRect);
    EXPECT_GT(base.width, 10.0f);
    EXPECT_GT(base.height, 20.0f) << "two lines";

    text.SetPixelOffset(Vector2f(10, -10));
    const Rectf moved = text.GetScreenRect(cameraRect);
    // Frame y grows upwards, so the offset of -10 lowers the rectangle. The comparison is exact
    // because pixel-correct text moves by whole pixels.
    EXPECT_EQ(moved.x, base.x + 10) << "10 right";
    EXPECT_EQ(moved.y, base.y - 10) << "10 down";
    EXPECT_EQ(moved.width, base.width);
    // Back to zero, as the later measurements expect the text centred on its position.
    text.SetPixelOffset(Vector2f(0, 0));

    // Without pixel correction the transform's scale sizes the text; the height comes out positive.
    text.SetPixelCorrect(false);
    const Rectf single = text.GetScreenRect(cameraRect);
    text.GetGameObject().QueryComponentTransform()->SetLocalScale(Vector3f(2, 2, 1));
    const Rectf doubled = text.GetScreenRect(cameraRect);
    EXPECT_GT(single.height, 0.0f);
    EXPECT_NEAR(doubled.width, 2 * single.width, 1e-3f);
    EXPECT_NEAR(doubled.height, 2 * single.height, 1e-3f);
    // The anchor is the middle, so scaling grows the block to both sides: 20 wide from x 150
    // becomes 40 wide from x 140, with the centre at 160 each time.
    EXPECT_NEAR(doubled.x + doubled.width * 0.5f, single.x + single.width * 0.5f, 1e-3f) << "centred both times";
    text.GetGameObject().QueryComponentTransform()->SetLocalScale(Vector3f(1, 1, 1));
    // Scale and pixel correction are both restored before the frames below are drawn.
    text.SetPixelCorrect(true);

    // Every alignment draws its lines inside the same rectangle: the correction happens in the drawing.
    const char* names[] = {"left", "center", "right"};
    // The first and last lit column of each alignment, indexed like names.
    int litColumns[3][2] = {};
    for (int alignment = 0; alignment < 3; ++alignment)
    {
        text.SetAlignment(alignment);
        const Rectf rect = text.GetScreenRect(cameraRect);
        Image frame;
        // The joined string lives until the end of the full expression, so the pointer is valid
        // throughout the call.
        DrawFrame((std::string("text_") + names[alignment]).c_str(), frame);
        // Starting values beyond either end, so the first lit pixel replaces both. A frame without
        // any fails the check on lit below.
        int minX = kGUIFrameWidth, maxX = -1, lit = 0;
        // The other elements were deactivated before this call and the background is black, so any
        // pixel with red in it belongs to this text.
        for (int y = 0; y < kGUIFrameHeight; ++y)
            for (int x = 0; x < kGUIFrameWidth; ++x)
                if (Pixel(frame, x, y)[0] > 0)
                {
                    ++lit;
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    // One pixel of margin is allowed on each side of the rectangle.
                    EXPECT_TRUE(x >= rect.x - 1 && x < rect.x + rect.width + 1 && y >= rect.y - 1 &&
                                y < rect.y + rect.height + 1)
                        << names[alignment] << ": lit pixel " << x << ", " << y << " outside the text's rectangle";
                }
        EXPECT_GT(lit, 30) << names[alignment];
        litColumns[alignment][0] = minX;
        litColumns[alignment][1] = maxX;
    }
    // The longer line spans the block whatever the alignment.
    EXPECT_LE(std::abs(litColumns[0][0] - litColumns[2][0]), 2);
    // If the alignment moved the whole block, both ends would shift together, so left and right
    // are compared at each end with two pixels of slack. The centred frame is covered by the
    // rectangle check alone.
    EXPECT_LE(std::abs(litColumns[0][1] - litColumns[2][1]), 2);
}

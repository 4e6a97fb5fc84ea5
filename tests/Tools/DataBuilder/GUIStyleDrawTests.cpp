// Immediate-mode GUI styles drawn on Mesa's real OpenGL ES context: a nine-sliced button with centred text inside
// a clip, which masks what lies outside it; a control in a clip wholly outside its parent draws nothing. The clip
// texture and text measuring with the built-in font. The frames stay as PNG files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Runtime/Camera/GUITexture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIControls.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/TextRendering/ITextRendering.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"
#include "Tools/DataBuilder/BuiltinResourcesSupport.h"

namespace
{
// The device, the screen, the readback and the pixel scans share this size, and the rectangles in
// the tests are chosen for it. Changing it means working out their expected pixels again.
const int kGUIStyleDrawWidth = 200;
const int kGUIStyleDrawHeight = 160;

// The device and the built-in resources live for the whole suite, while the GUI state and the
// textures belong to one test. A test builds a style, lets DrawFrame render it and then judges the
// pixels through GUIPixel.
class GUIStyleDraw : public ::testing::Test
{
protected:
    // The built-in resources and the device serve every test of the suite.
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        // A fatal failure in here ends the suite setup early and leaves s_Device null, which SetUp
        // checks for.
        ASSERT_NO_FATAL_FAILURE(builttest::WriteBuiltinResources("korva_imgui_draw", s_Folder));
        s_Device = builttest::StartDeviceWithBuiltins(kGUIStyleDrawWidth, kGUIStyleDrawHeight, s_SavedCaps, true);
        ASSERT_NE(s_Device, nullptr);
        // The text module and the screen manager are started only when absent. The flags record
        // that, so the teardown releases just what this suite started.
        if (TextRendering::GetITextRendering() == nullptr)
        {
            InitializeTextRenderingModule();
            s_StartedTextModule = true;
        }
        if (GetScreenManagerPtr() == nullptr)
        {
            InitScreenManager();
            s_StartedScreen = true;
        }
        GetScreenManager().SetScreen(kGUIStyleDrawWidth, kGUIStyleDrawHeight, 60);
    }

    static void TearDownTestSuite()
    {
        // The objects that hold graphics resources go first and the device stops last, because
        // releasing them may still need it.
        TextRenderingPrivate::TextMeshGenerator::Flush();
        CleanupGUIStyleResources();
        if (Korva::Material* material = GetGUITextureMaterial())
            DestroySingleObject(material);
        GUITexture::CleanupClass();
        if (s_StartedTextModule)
            CleanupTextRenderingModule();
        if (s_StartedScreen)
            ReleaseScreenManager();
        builttest::DestroyBuiltinResources();
        CleanupBuiltinResourceManager();
        Shader::UnloadDefaultViresholdShader();
        drawtest::StopDevice(s_Device, s_SavedCaps);
        builttest::RemoveFolder(s_Folder);
    }

    void SetUp() override
    {
        ASSERT_NE(s_Device, nullptr);
        m_Device = s_Device;
        // The hot control sits in state that outlives the fixture, so a control left hot by an
        // earlier test could change how a button is drawn here.
        GetEternalGUIState()->m_HotControl = 0;
    }

    void TearDown() override
    {
        // Styles keep plain pointers to these textures, so they are destroyed only after the test
        // body and its local styles are gone.
        for (Texture2D* texture : m_Textures)
            DestroySingleObject(texture);
    }

    // A point-filtered 16 x 16 texture: blue in a band of 4 texels, grey inside.
    Texture2D& MakeFramedTexture()
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>();
        // Registered before it is initialised, so TearDown destroys it even when an expectation
        // below fails.
        m_Textures.push_back(texture);
        EXPECT_TRUE(texture->InitTexture(16, 16, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageData();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                // Texels 0 to 3 and 12 to 15 on either axis form the band, which leaves 8 x 8 grey
                // texels. The width of 4 must match m_Border in MakeButtonStyle, or the slices
                // would cut through a colour.
                const bool edge = x < 4 || y < 4 || x >= 12 || y >= 12;
                uint8_t* p = pixels + ((size_t)y * 16 + x) * 4;
                p[0] = edge ? 0 : 96;
                p[1] = edge ? 0 : 96;
                p[2] = edge ? 255 : 96;
                p[3] = 255;
            }
        // Nearest sampling keeps the colours at exactly 96 and 255 when the middle slices are
        // stretched. Blending at the band's edge would give in-between values.
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->GetSettings().m_WrapMode = kTexWrapClamp;
        texture->UpdateImageData();
        return *texture;
    }

    // Each call makes a new texture, and the style is valid until TearDown destroys it. White text
    // on the grey of 96 lets the test find glyph pixels by brightness alone.
    GUIStyle MakeButtonStyle()
    {
        GUIStyle style;
        style.m_Normal.m_Background = &MakeFramedTexture();
        style.m_Normal.m_TextColor = ColorRGBAf(1, 1, 1, 1);
        style.m_Border = RectOffset{4, 4, 4, 4};
        style.m_Alignment = 4; // MiddleCenter
        return style;
    }

    // Clears to black, runs the drawing as one repaint OnGUI pass and reads the frame back.
    template<class Draw>
    void DrawFrame(const char* name, Image& image, Draw draw)
    {
        m_Device->BeginFrame();
        const float black[4] = {0, 0, 0, 1};
        m_Device->Clear(kGfxClearAll, black, 1.0f, 0);
        InputEvent repaint;
        repaint.type = 7;
        m_State.SetEvent(repaint);
        // The clip state opens before the object's GUI state and closes after it, so the drawing
        // runs with both in place.
        m_State.m_CanvasGUIState.BeginOnGUI(m_State.GetEvent());
        m_State.BeginOnGUI(m_Object);
        draw();
        m_State.EndOnGUI();
        m_State.m_CanvasGUIState.EndOnGUI(m_State.GetEvent());
        m_Device->EndFrame();
        // Four bytes per pixel is what GUIPixel assumes when it steps along a row.
        image.SetImage(kGUIStyleDrawWidth, kGUIStyleDrawHeight, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kGUIStyleDrawWidth, kGUIStyleDrawHeight, 0, 0));
        // The API number keeps runs on different API versions from overwriting each other's
        // pictures: if ProcessAPI() gives 3, "button" becomes es3_button.png.
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/es" +
                                 std::to_string(glestest::ProcessAPI()) + "_" + name + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    // The pixel at GUI position (x, y): y down from the top of the frame.
    static const uint8_t* GUIPixel(const Image& image, int x, int y)
    {
        // Row 0 of the image is the bottom of the frame, so y is flipped: GUI y = 51 reads row 160
        // - 1 - 51 = 108. The image's own row size is used, so the rows need not be tightly
        // packed.
        return image.GetImageData() + (size_t)(kGUIStyleDrawHeight - 1 - y) * image.GetRowBytes() + (size_t)x * 4;
    }

    // Black is the clear colour, so a black pixel counts as one that nothing was drawn on. Alpha
    // is ignored.
    static bool IsBlack(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

    static std::string s_Folder;
    static GraphicsCaps s_SavedCaps;
    static GfxDeviceGLES* s_Device;
    static bool s_StartedTextModule;
    static bool s_StartedScreen;
    GfxDeviceGLES* m_Device = nullptr;
    std::vector<Texture2D*> m_Textures;
    GUIState m_State;
    ObjectGUIState m_Object;
};

std::string GUIStyleDraw::s_Folder;
GraphicsCaps GUIStyleDraw::s_SavedCaps;
GfxDeviceGLES* GUIStyleDraw::s_Device = nullptr;
bool GUIStyleDraw::s_StartedTextModule = false;
bool GUIStyleDraw::s_StartedScreen = false;
}

TEST_F(GUIStyleDraw, ButtonInsideAClip)
{
    GUIStyle style = MakeButtonStyle();
    GUIContent content;
    content.m_Text.InitFromCharPointer("OK");
    Image frame;
    DrawFrame("button", frame, [&] {
        // The clip covers x 40 to 139 and y 40 to 99 of the frame. The button's position is
        // relative to it, so it spans x 60 to 179 and y 50 to 89 and loses everything from x = 140
        // on.
        m_State.m_CanvasGUIState.Push(m_State.GetEvent(), Rectf(40, 40, 100, 60), Vector2f(0, 0), Vector2f(0, 0),
                                      false);
        IMGUI::GUIButton(m_State, Rectf(20, 10, 120, 40), content, style);
        m_State.m_CanvasGUIState.Pop(m_State.GetEvent());
    });

    int outside = 0, uncovered = 0;
    // The ink box starts inverted. If no pixel passes for text, textX1 stays -1, below textX0 =
    // 200, and the ASSERT_GE further down stops the test.
    int textX0 = kGUIStyleDrawWidth, textX1 = -1, textY0 = kGUIStyleDrawHeight, textY1 = -1;
    for (int y = 0; y < kGUIStyleDrawHeight; ++y)
        for (int x = 0; x < kGUIStyleDrawWidth; ++x)
        {
            const uint8_t* p = GUIPixel(frame, x, y);
            const bool inClip = x >= 40 && x < 140 && y >= 40 && y < 100;
            const bool inButton = x >= 60 && x < 140 && y >= 50 && y < 90;
            if (!inClip && !IsBlack(p))
                ++outside;
            if (inButton && IsBlack(p))
                ++uncovered;
            // Text: brighter than the grey inside; the blue border band has no red.
            if (inButton && p[0] > 140 && p[1] > 140)
            {
                textX0 = std::min(textX0, x);
                textX1 = std::max(textX1, x);
                textY0 = std::min(textY0, y);
                textY1 = std::max(textY1, y);
            }
        }
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(uncovered, 0);
    // Orientation: the border band at the button's top left, the grey inside below and right of it.
    const uint8_t* corner = GUIPixel(frame, 61, 51);
    EXPECT_EQ(corner[2], 255);
    EXPECT_EQ(corner[0], 0);
    const uint8_t* inside = GUIPixel(frame, 66, 56);
    EXPECT_EQ(inside[0], 96);
    EXPECT_EQ(inside[2], 96);
    ASSERT_GE(textX1, textX0);
    // The laid-out text block is centred on the button within a pixel; the glyphs' ink lies inside it (their
    // bearings put the ink's own centre up to two pixels off).
    TextRenderingPrivate::TextMeshGenerator* generator = style.GetGenerator(Rectf(60, 50, 120, 40), content);
    ASSERT_NE(generator, nullptr);
    const float w = generator->GetBounds().width, h = generator->GetBounds().height;
    // The block's origin is rounded to a whole pixel. A width of 21 gives 60 + 49.5 = 109.5,
    // rounded to 110, so its centre is at 120.5, which is why a pixel of tolerance is allowed.
    const float blockX = std::floor(60 + (120 - w) * 0.5f + 0.5f), blockY = std::floor(50 + (40 - h) * 0.5f + 0.5f);
    EXPECT_NEAR(blockX + w * 0.5f, 120.0f, 1.0f);
    EXPECT_NEAR(blockY + h * 0.5f, 70.0f, 1.0f);
    EXPECT_GE(textX0, blockX - 1);
    EXPECT_LE(textX1 + 1, blockX + w + 1);
    EXPECT_GE(textY0, blockY);
    EXPECT_LE(textY1 + 1, blockY + h);
    // The extremes are inclusive pixel indices, hence the + 1: ink on columns 110 to 129 has its
    // centre at 120.
    EXPECT_NEAR((textX0 + textX1 + 1) * 0.5f, 120.0f, 2.0f);
    EXPECT_NEAR((textY0 + textY1 + 1) * 0.5f, 70.0f, 1.0f);
    // A stray bright speck must not pass for the text.
    EXPECT_GE(textX1 - textX0, 8);
}

TEST_F(GUIStyleDraw, ControlInAClipOutsideItsParentDrawsNothing)
{
    GUIStyle style = MakeButtonStyle();
    GUIContent content;
    content.m_Text.InitFromCharPointer("Hidden");
    Image frame;
    DrawFrame("outside", frame, [&] {
        GUIClipState& clip = m_State.m_CanvasGUIState;
        clip.Push(m_State.GetEvent(), Rectf(40, 40, 100, 60), Vector2f(0, 0), Vector2f(0, 0), false);
        // Positions are relative to the parent clip, which is 100 wide, so x = 300 starts well
        // past its right edge. In the frame this clip's origin is (40 + 300, 40 + 10) = (340, 50).
        clip.Push(m_State.GetEvent(), Rectf(300, 10, 50, 40), Vector2f(0, 0), Vector2f(0, 0), false);
        IMGUI::GUIButton(m_State, Rectf(0, 0, 50, 30), content, style);
        // The offset cancels the clip's origin, so the label would cover the frame exactly, from
        // (0, 0) to (200, 160). The button lies off the frame anyway; only this label shows that
        // the clip itself stops the drawing.
        IMGUI::GUILabel(m_State, Rectf(-340, -50, 200, 160), content, style);
        clip.Pop(m_State.GetEvent());
        clip.Pop(m_State.GetEvent());
    });
    int lit = 0;
    for (int y = 0; y < kGUIStyleDrawHeight; ++y)
        for (int x = 0; x < kGUIStyleDrawWidth; ++x)
            lit += !IsBlack(GUIPixel(frame, x, y));
    EXPECT_EQ(lit, 0);
}

TEST_F(GUIStyleDraw, ClipTextureAndMaterials)
{
    ASSERT_NE(GetGUIBlendMaterial(), nullptr);
    ASSERT_NE(GetGUIBlitMaterial(), nullptr);
    ASSERT_NE(GetGUITextMaterial(), nullptr);
    EXPECT_EQ(GetGUIBlendMaterial()->GetHideFlags(), 61);
    Texture2D* clip = GetGUIClipTexture();
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip->GetName(), "KorvaGUIClip");
    EXPECT_EQ(clip->GetDataWidth(), 16);
    EXPECT_EQ(clip->GetDataHeight(), 16);
    EXPECT_EQ(clip->GetTextureFormat(), kTexFormatAlpha8);
    EXPECT_FALSE(clip->HasMipMap());
    EXPECT_EQ(clip->GetHideFlags(), 61);
    EXPECT_EQ(clip->GetSettings().m_FilterMode, kTexFilterNearest);
    EXPECT_EQ(clip->GetSettings().m_WrapMode, kTexWrapClamp);
    const uint8_t* texels = clip->GetRawImageData();
    int wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // The outer ring of texels is 0 and the 14 x 14 inside is 255. With clamped wrapping,
            // a lookup beyond the texture repeats the ring's 0, so it masks everything outside the
            // clip.
            const bool border = x == 0 || y == 0 || x == 15 || y == 15;
            wrong += texels[y * 16 + x] != (border ? 0 : 255);
        }
    EXPECT_EQ(wrong, 0);
    // Made once: the same texture and material again.
    EXPECT_EQ(GetGUIClipTexture(), clip);
}

TEST_F(GUIStyleDraw, MeasuringWithTheBuiltinFont)
{
    GUIStyle label;
    label.m_WordWrap = true;
    // Four different values, so that a mixed-up side shows in the sums: 2 + 3 = 5 across and 4 + 5
    // = 9 down.
    label.m_Padding = RectOffset{2, 3, 4, 5};
    ASSERT_NE(label.GetCurrentFont(), nullptr);
    EXPECT_GT(label.GetLineHeight(), 0.0f);

    GUIContent longText;
    longText.m_Text.InitFromCharPointer("A label that is rather long, laid out on one line");
    GUIStyle plain;
    // The plain style adds no padding, so its size is that of the bare text and serves as the
    // reference for the padded label.
    const Vector2f oneLine = plain.CalcSize(longText);
    ASSERT_GT(oneLine.x, 100.0f);
    float minWidth = 0, maxWidth = 0;
    label.CalcMinMaxWidth(longText, &minWidth, &maxWidth);
    // The minimum width of wrapping text is capped at 32 before the padding is added, which makes
    // 37 here, while the maximum is the full unwrapped line.
    EXPECT_EQ(minWidth, 32.0f + 5.0f);
    EXPECT_EQ(maxWidth, oneLine.x + 5.0f);
    // Word wrap makes a narrow label taller.
    EXPECT_GT(label.CalcHeight(longText, 80.0f), label.CalcHeight(longText, 1000.0f));
    // At 1000 the text fits on one line, so the height is that line plus the vertical padding.
    EXPECT_EQ(label.CalcHeight(longText, 1000.0f), oneLine.y + 9.0f);

    // A text narrower than 32 keeps its width as the minimum.
    GUIContent shortText;
    shortText.m_Text.InitFromCharPointer("i");
    label.CalcMinMaxWidth(shortText, &minWidth, &maxWidth);
    EXPECT_EQ(minWidth, maxWidth);
    EXPECT_LT(maxWidth, 32.0f + 5.0f);

    // An empty content is one line high.
    GUIContent empty;
    // Only the height keeps room for a line of text; the width shrinks to the horizontal padding.
    EXPECT_EQ(label.CalcSize(empty).y, label.GetLineHeight() + 9.0f);
    EXPECT_EQ(label.CalcSize(empty).x, 5.0f);
}

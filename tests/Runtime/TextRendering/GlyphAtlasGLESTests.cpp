// The atlas on Mesa's real OpenGL ES device (direct mode): the texture read back through a frame buffer holds the
// same bytes as the image-mode build of the same text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "FontTestSupport.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/GLESTextureSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/TextRendering/FontTestHooks.h"
#include "Runtime/TextRendering/TextFormatting.h"

using TextRenderingPrivate::Font;

namespace
{
// Used for the render target, the atlas and the read-back, so one pixel stands for one texel.
const int kAtlasSize = 256;

// Runs the font code on a real device context. Objects are remembered by instance ID, so TearDown
// can skip those already gone.
class GlyphAtlasGLES : public glestest::MesaGLESTest
{
protected:
    void SetUp() override
    {
        InitializeFontTestClasses();
        // Font classes are started only if they are not running, and the flag makes TearDown stop
        // only what this fixture started.
        if (TextRenderingPrivate::GetFontsManager() == nullptr)
        {
            Font::InitializeClass();
            m_StartedFonts = true;
        }
        SetUpContext(kAtlasSize, kAtlasSize);
        // False selects direct mode, where glyphs go straight to the device texture; the test
        // switches to image mode later.
        gGraphicsCaps.fontAtlasFlag = false;
    }
    void TearDown() override
    {
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object::IDToPointer(*it) != nullptr)
                DestroySingleObject(Object::IDToPointer(*it));
        // The objects go first, while the context that their textures belong to still exists.
        MesaGLESTest::TearDown();
        if (m_StartedFonts)
            Font::CleanupClass();
    }

    // A dynamic font over the Liberation Sans file with a fresh atlas, the score's glyphs cached.
    Font* CacheScore()
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        m_Objects.push_back(texture->GetInstanceID());
        Font* font = NewFont();
        m_Objects.push_back(font->GetInstanceID());
        font->SetConvertCase(Font::kDynamicFont);
        font->SetFontSize(16);
        std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The font's data comes from the file, so the glyphs do not depend on how the name "Arial"
        // would be resolved.
        font->GetFontData().assign(bytes.begin(), bytes.end());
        font->GetFontNames().push_back("Arial");
        font->SetTexture(PPtr<Texture>(texture));
        font->SetupDynamicFont();
        // The atlas must be set up before any text is cached.
        EXPECT_TRUE(font->ResetCachedTexture());
        // The second text meets an atlas in use: '4' and '2' are already there, and the letters,
        // colon and space are new.
        for (const char* text : {"0123456789", "Score: 42"})
        {
            const std::vector<UTF16> units = ToUTF16(text);
            EXPECT_TRUE(font->CacheFontForText(units.data(), (int)units.size(), 0, 0, {}));
        }
        return font;
    }

    bool m_StartedFonts = false;
    std::vector<int> m_Objects;
};
}

TEST_F(GlyphAtlasGLES, DirectModeTextureMatchesTheImageModeBuild)
{
    Font* direct = CacheScore();
    Texture2D* texture = static_cast<Texture2D*>(direct->GetTexture());
    glestest::BindSystemFramebuffer();
    // Cleared to zero, so a pixel that the draw leaves out reads as empty.
    gl().glClearColor(0, 0, 0, 0);
    gl().glClear(GL_COLOR_BUFFER_BIT);
    DrawTexture((GLuint)TextureIdMap::QueryNativeTexture(texture->GetTextureID()));
    ASSERT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
    const std::vector<uint8_t> rgba = ReadRGBA(0, 0, kAtlasSize, kAtlasSize);
    std::vector<uint8_t> fromDevice((size_t)kAtlasSize * kAtlasSize);
    // Takes the alpha byte, the fourth of each pixel, which carries the glyph coverage: texel 2
    // comes from byte 2 * 4 + 3 = 11.
    for (size_t i = 0; i < fromDevice.size(); ++i)
        fromDevice[i] = rgba[i * 4 + 3];

    // Set before the second build, because the mode has to be known when the glyphs are cached.
    gGraphicsCaps.fontAtlasFlag = true;
    Font* image = CacheScore();
    const uint8_t* pixels = static_cast<Texture2D*>(image->GetTexture())->GetRawImageData();
    ASSERT_NE(pixels, nullptr);
    const std::vector<uint8_t> fromImage(pixels, pixels + fromDevice.size());
    // Two empty atlases would also be equal, so more than 100 texels must hold coverage.
    EXPECT_GT(std::count_if(fromImage.begin(), fromImage.end(), [](uint8_t v) { return v != 0; }), 100);
    EXPECT_TRUE(fromDevice == fromImage);
}

/*
 * Runs the dynamic font atlas against synthetic glyphs and a recording device, so tests can
 * predict every stored byte. Setup starts the font class if needed, installs the device, saves the
 * capabilities and empties the shared glyph table. Making a font installs the bitmap hook, which
 * answers from that table and counts its requests. Teardown removes the hook, destroys the created
 * objects, then restores the capabilities and uninstalls the device.
 */
#include "GlyphAtlasTestSupport.h"

#include "FontTestSupport.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/TextRendering/FontTestHooks.h"

using TextRenderingPrivate::Font;

namespace
{
std::vector<uint8_t> gPixels;
// Set only when this fixture started the class, so a class that was already running is not cleaned
// up here.
bool gFontClassStarted = false;

// FreeType and the font manager lists run from the first fixture to the end of the program.
class FontClassEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (gFontClassStarted)
            Font::CleanupClass();
    }
};
::testing::Environment* const gFontClassEnvironment = ::testing::AddGlobalTestEnvironment(new FontClassEnvironment);

// The request is counted before the lookup, so misses count too. The returned pointer refers to
// the shared buffer and holds only until the next call refills it.
uint8_t* ServeFakeGlyph(unsigned int& width, unsigned int& height, unsigned int& pitch, Rectf& quadRect,
                        float& advance, unsigned int character, int, unsigned int)
{
    ++FakeGlyphRequests();
    width = height = pitch = 0;
    advance = 0.0f;
    quadRect = Rectf();
    std::map<unsigned int, FakeGlyph>::const_iterator found = FakeGlyphs().find(character);
    if (found == FakeGlyphs().end())
        return nullptr;
    const FakeGlyph& glyph = found->second;
    width = glyph.width;
    height = glyph.height;
    pitch = glyph.pitch != 0 ? glyph.pitch : glyph.width;
    advance = glyph.advance;
    quadRect = Rectf(1.0f, 2.0f, (float)width, -(float)height);
    // Bytes beyond the width stay filler: width 3 with pitch 8 leaves five per row, which a copy
    // ignoring the pitch would pick up.
    gPixels.assign((size_t)pitch * height, 0xEE);
    for (unsigned int row = 0; row < height; ++row)
        for (unsigned int column = 0; column < width; ++column)
            gPixels[(size_t)row * pitch + column] = FakeGlyphPixel(character, row, column);
    return width * height != 0 ? gPixels.data() : nullptr;
}
}

std::map<unsigned int, FakeGlyph>& FakeGlyphs()
{
    static std::map<unsigned int, FakeGlyph> glyphs;
    return glyphs;
}

uint8_t FakeGlyphPixel(unsigned int character, unsigned int row, unsigned int column)
{
    // The result lies in 1..250, never 0, so a glyph pixel always differs from a cleared atlas.
    // 'A' (65) at row 1, column 2: 492 % 250 + 1 = 243.
    return (uint8_t)(1 + (character * 7 + row * 31 + column * 3) % 250);
}

int& FakeGlyphRequests()
{
    static int requests = 0;
    return requests;
}

void GlyphAtlasTest::SetUp()
{
    InitializeFontTestClasses();
    if (TextRenderingPrivate::GetFontsManager() == nullptr)
    {
        Font::InitializeClass();
        gFontClassStarted = true;
    }
    m_Device = &recordinggfx::Install();
    m_SavedCaps = gGraphicsCaps;
    gGraphicsCaps.npotTextures = 2;
    gGraphicsCaps.maxTextureSize = 4096;
    gGraphicsCaps.fontAtlasFlag = false;
    FakeGlyphs().clear();
    FakeGlyphRequests() = 0;
}

void GlyphAtlasTest::TearDown()
{
    TextRenderingPrivate::SetCharacterBitmapHook(nullptr);
    // Newest first, and looked up by id, so an object already destroyed is skipped.
    for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        if (Object::IDToPointer(*it) != nullptr)
            DestroySingleObject(Object::IDToPointer(*it));
    m_Objects.clear();
    gGraphicsCaps = m_SavedCaps;
    recordinggfx::Uninstall();
}

Texture2D* GlyphAtlasTest::MakeTexture()
{
    Texture2D* texture = CreateObjectFromCode<Texture2D>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    m_Objects.push_back(texture->GetInstanceID());
    return texture;
}

Font* GlyphAtlasTest::MakeAtlasFont(int fontSize, bool useHook)
{
    if (useHook)
        TextRenderingPrivate::SetCharacterBitmapHook(&ServeFakeGlyph);
    Font* font = NewFont();
    m_Objects.push_back(font->GetInstanceID());
    font->SetConvertCase(Font::kDynamicFont);
    font->SetFontSize(fontSize);
    font->SetCharacterSpacing(1);
    font->SetCharacterPadding(0);
    font->SetTexture(PPtr<Texture>(MakeTexture()));
    font->ResetCachedTexture();
    // Drops what the reset recorded, leaving tests only their own uploads.
    m_Device->ClearCalls();
    m_Device->ClearTextureUploads();
    return font;
}

std::vector<RecordingGfxDevice::TextureUpload> GlyphAtlasTest::SubUploads() const
{
    std::vector<RecordingGfxDevice::TextureUpload> out;
    for (const RecordingGfxDevice::TextureUpload& upload : m_Device->TextureUploads())
        if (upload.kind == "Sub2D")
            out.push_back(upload);
    return out;
}

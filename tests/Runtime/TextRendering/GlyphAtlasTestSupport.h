#pragma once
// A dynamic font over a fresh Alpha8 texture, a recording device and capabilities restored afterwards; glyph bitmaps
// come from a table the test fills (character -> width, height, pitch, advance; pixels derived from the position).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/TextRendering/Font.h"
#include "fakes/RecordingGfxDevice.h"

struct FakeGlyph
{
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int pitch = 0; // 0: the width
    float advance = 0.0f;
};

// The glyphs the bitmap hook serves; a character not listed has no bitmap. Pixel (row, column) of a glyph is
// FakeGlyphPixel(character, row, column).
std::map<unsigned int, FakeGlyph>& FakeGlyphs();
uint8_t FakeGlyphPixel(unsigned int character, unsigned int row, unsigned int column);
// How many bitmaps the hook was asked for.
int& FakeGlyphRequests();

class GlyphAtlasTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A dynamic font of the size with a fresh texture, reset once (the atlas empty).
    TextRenderingPrivate::Font* MakeAtlasFont(int fontSize = 16, bool useHook = true);
    Texture2D* MakeTexture();
    // Sub-rectangle uploads of the device, in order.
    std::vector<RecordingGfxDevice::TextureUpload> SubUploads() const;

    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    std::vector<int> m_Objects;
};

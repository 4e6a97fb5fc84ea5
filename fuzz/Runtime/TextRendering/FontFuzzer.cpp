// Fuzz target: the input after its first byte is a font asset's stored font file, opened by the glyph code through
// FreeType; the first byte picks the glyph size and rendering mode. A file FreeType refuses is reported and opens
// no face; glyphs of an opened face are read across, in every style, within the pitch they are given with.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/TextRendering/DynamicFontFreeType.h"
#include "Runtime/TextRendering/Font.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/EngineRunner/NullGfxDevice.h"
#include "fuzz/FuzzSupport.h"

using fuzzsupport::Check;
using TextRenderingPrivate::Font;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeDataBuilderRuntime();
    if (!IsGfxDevice())
        SetGfxDevice(new NullGfxDevice());
    // Only the input's faces: no system fonts to fall back on.
    if (TextRenderingPrivate::FontsManager* manager = TextRenderingPrivate::GetFontsManager())
    {
        manager->fontDirs.clear();
        manager->fallbacks.clear();
    }
    fuzzsupport::QuietCountingLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Font* font = static_cast<Font*>(Object::Produce(ClassID(Font), 0, kMemFont, kCreateObjectDefault));
    font->Reset();
    font->SetConvertCase(Font::kDynamicFont);
    font->SetFontSize(16);
    font->SetFontRenderingMode(data[0] >> 6);
    font->GetFontData().assign(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);

    fuzzsupport::ResetCounts();
    font->SetupDynamicFont();
    const bool opened = font->GetDynamicData() != nullptr && !font->GetDynamicData()->faces.empty();
    if (!opened)
        Check(fuzzsupport::Counts().errors > 0, "a refused font file was not reported");
    else
    {
        static const unsigned int kCharacters[] = { 'A', 'g', '0', ' ', 0xE9, 0x2713, 0x1F600, 0 };
        const int glyphSize = 1 + (data[0] & 63);
        unsigned int checksum = 0;
        for (unsigned int style = 0; style < 4; ++style)
            for (unsigned int character : kCharacters)
            {
                unsigned int width = 0, height = 0, pitch = 0;
                Rectf quad;
                float advance = 0;
                const uint8_t* bitmap =
                    font->GetCharacterBitmap(width, height, pitch, quad, advance, character, glyphSize, style);
                if (bitmap == nullptr)
                    continue;
                Check(pitch >= width, "a glyph's rows are shorter than its width");
                // Every 16th byte and the last of each row: no 16 bytes in a row go unread, so a row running past
                // the buffer still reads the address sanitizer's guard bytes (at least 16), at a sixteenth of the
                // cost of reading all of a glyph up to the atlas's size.
                for (unsigned int y = 0; y < height; ++y)
                {
                    const uint8_t* row = bitmap + (size_t)y * pitch;
                    for (unsigned int x = 0; x < width; x += 16)
                        checksum += row[x];
                    checksum += row[width - 1];
                }
            }
        // Keeps the reads above from being dropped.
        if (checksum == 0xFFFFFFFFu)
            std::fprintf(stderr, "%u\n", checksum);
    }
    DestroySingleObject(font);
    return 0;
}

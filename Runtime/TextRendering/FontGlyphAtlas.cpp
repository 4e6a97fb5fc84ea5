// The dynamic glyph atlas of fonts. Not built yet: glyphs are never rendered, and a reset only drops the glyph
// records.
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextFormatting.h"

namespace TextRenderingPrivate
{
bool Font::CacheFontForText(const UTF16*, int, int, int, const std::vector<TextFormatChange>&)
{
    return true;
}

bool Font::ResetCachedTexture()
{
    if (!IsDynamic())
        return true;
    m_CharacterRects.clear();
    CacheRects();
    return true;
}
}

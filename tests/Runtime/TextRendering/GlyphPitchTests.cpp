// Glyph bitmaps whose rows FreeType stores bottom-up (a negative pitch) reach the atlas top-down.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/TextRendering/DynamicFontFreeType.h"

namespace
{
TEST(GlyphPitch, BottomUpRowsAreTurnedTopDownAndPositiveRowsLeftAlone)
{
    const struct
    {
        unsigned rows;
        unsigned width;
        int pitch;
    } cases[] = { { 3, 2, -4 }, { 4, 3, -3 }, { 1, 5, -8 }, { 0, 4, -4 }, { 3, 2, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, pitch " << c.pitch);
        const size_t rowBytes = (size_t)(c.pitch < 0 ? -c.pitch : c.pitch);
        // Row r of the image (0 at the top) holds the value 10 * r + column in every byte.
        std::vector<unsigned char> buffer(rowBytes * c.rows + 1, 0xEE);
        for (unsigned r = 0; r < c.rows; ++r)
        {
            const unsigned stored = c.pitch < 0 ? c.rows - 1 - r : r;
            for (size_t column = 0; column < rowBytes; ++column)
                buffer[stored * rowBytes + column] = (unsigned char)(10 * r + column);
        }
        FT_Bitmap bitmap = {};
        bitmap.rows = c.rows;
        bitmap.width = c.width;
        bitmap.pitch = c.pitch;
        bitmap.buffer = c.rows > 0 ? buffer.data() : nullptr;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;

        TextRenderingPrivate::MakeGlyphRowsTopDown(bitmap);

        EXPECT_EQ(bitmap.pitch, (int)rowBytes);
        for (unsigned r = 0; r < c.rows; ++r)
            for (size_t column = 0; column < rowBytes; ++column)
                EXPECT_EQ(buffer[r * rowBytes + column], 10 * r + column) << "row " << r << " column " << column;
        EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the bitmap";
    }
}
}

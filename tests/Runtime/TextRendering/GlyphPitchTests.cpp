// Glyph bitmaps whose rows FreeType stores bottom-up (a negative pitch) reach the atlas top-down; bitmaps whose
// buffer cannot hold their rows are told apart.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/TextRendering/DynamicFontFreeType.h"

namespace
{
TEST(GlyphPitch, BottomUpRowsAreTurnedTopDownAndPositiveRowsLeftAlone)
{
    // An odd row count has a middle row that stays in place, an even one swaps every row, a single
    // row changes only its pitch, no rows come with a null buffer, and a positive pitch must leave
    // the bytes alone.
    const struct
    {
        unsigned rows;
        unsigned width;
        int pitch;
    } cases[] = { { 3, 2, -4 }, { 4, 3, -3 }, { 1, 5, -8 }, { 0, 4, -4 }, { 3, 2, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, pitch " << c.pitch);
        // The full row length, padding included, since whole rows have to move and not just the
        // visible pixels.
        const size_t rowBytes = (size_t)(c.pitch < 0 ? -c.pitch : c.pitch);
        // Row r of the image (0 at the top) holds the value 10 * r + column in every byte.
        std::vector<unsigned char> buffer(rowBytes * c.rows + 1, 0xEE);
        for (unsigned r = 0; r < c.rows; ++r)
        {
            // With a negative pitch the top row lies last in memory: for 3 rows of 4 bytes, row 0
            // fills bytes 8 to 11.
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

        // The pitch ends up positive even without rows: 0 rows with pitch -4 gives 4.
        EXPECT_EQ(bitmap.pitch, (int)rowBytes);
        for (unsigned r = 0; r < c.rows; ++r)
            for (size_t column = 0; column < rowBytes; ++column)
                EXPECT_EQ(buffer[r * rowBytes + column], 10 * r + column) << "row " << r << " column " << column;
        // The buffer has one byte more than the rows need, and it must keep its filler.
        EXPECT_EQ(buffer.back(), 0xEE) << "wrote past the bitmap";
    }
}

// A row needs width times bits per pixel, rounded up to whole bytes, and the pitch counts without
// its sign. Nine mono pixels need 2 bytes, so pitch 1 is too short and -2 is enough; five GRAY4
// pixels are 20 bits, so 3 bytes. Without rows nothing is needed, not even a buffer.
TEST(GlyphPitch, BitmapsWithoutBytesForTheirRowsAreToldApart)
{
    // Room for the largest case that holds, 3 rows of 20 bytes.
    unsigned char bytes[64] = {};
    const struct
    {
        unsigned rows;
        unsigned width;
        int pitch;
        unsigned char mode;
        bool withBuffer;
        bool holds;
    } cases[] = {
        { 7, 6, 0, FT_PIXEL_MODE_MONO, false, false }, // a bitmap font's glyph box without its rows
        { 7, 6, 1, FT_PIXEL_MODE_MONO, false, false },
        { 7, 6, 0, FT_PIXEL_MODE_MONO, true, false },
        { 7, 6, 1, FT_PIXEL_MODE_MONO, true, true },
        { 7, 9, 1, FT_PIXEL_MODE_MONO, true, false },
        { 7, 9, -2, FT_PIXEL_MODE_MONO, true, true },
        { 3, 5, 2, FT_PIXEL_MODE_GRAY2, true, true },
        { 3, 5, 1, FT_PIXEL_MODE_GRAY2, true, false },
        { 3, 5, 3, FT_PIXEL_MODE_GRAY4, true, true },
        { 3, 5, 2, FT_PIXEL_MODE_GRAY4, true, false },
        { 3, 5, 5, FT_PIXEL_MODE_GRAY, true, true },
        { 3, 5, -4, FT_PIXEL_MODE_GRAY, true, false },
        { 3, 5, 20, FT_PIXEL_MODE_BGRA, true, true },
        { 3, 5, 16, FT_PIXEL_MODE_BGRA, true, false },
        { 0, 0, 0, FT_PIXEL_MODE_MONO, false, true }, // an empty glyph (a space)
        { 0, 5, 0, FT_PIXEL_MODE_GRAY, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.rows << ", pitch " << c.pitch << ", mode "
                                        << (int)c.mode << (c.withBuffer ? "" : ", no buffer"));
        FT_Bitmap bitmap = {};
        bitmap.rows = c.rows;
        bitmap.width = c.width;
        bitmap.pitch = c.pitch;
        bitmap.pixel_mode = c.mode;
        bitmap.buffer = c.withBuffer ? bytes : nullptr;
        EXPECT_EQ(TextRenderingPrivate::GlyphBitmapHoldsItsRows(bitmap), c.holds);
    }
}
}

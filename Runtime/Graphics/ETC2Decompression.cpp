/*
 * Decodes ETC2 blocks of 4x4 pixels into four bytes per pixel, red first and alpha last. The three
 * format functions share DecompressBlocks, which walks the source blocks row by row, has
 * DecompressETC2Block decode the colours, runs a per-format alpha step and copies the pixels out.
 * DecompressETC2Block finds the block's mode from its bits and passes the T, H and planar modes to
 * their own decoders. Inside a block, pixels are column-major (x * 4 + y); only the copy into the
 * destination turns them into rows.
 */
#include "Runtime/Graphics/ETC2Decompression.h"

#include <cstddef>

namespace
{
// The row is the 3-bit table number of a half-block, the column the 2-bit pixel index: its high
// bit makes the modifier negative, its low bit picks the larger size.
const int kModifierTable[8][4] = { { 2, 8, -2, -8 },     { 5, 17, -5, -17 },   { 9, 29, -9, -29 },
                                   { 13, 42, -13, -42 }, { 18, 60, -18, -60 }, { 24, 80, -24, -80 },
                                   { 33, 106, -33, -106 }, { 47, 183, -47, -183 } };
const int kDistanceTable[8] = { 3, 6, 11, 16, 23, 32, 41, 64 };
// The row is a 4-bit selector and the column a 3-bit pixel index; columns 0 to 3 lower the alpha,
// columns 4 to 7 raise it or leave it.
const int kAlphaModifierTable[16][8] = {
    { -3, -6, -9, -15, 2, 5, 8, 14 }, { -3, -7, -10, -13, 2, 6, 9, 12 }, { -2, -5, -8, -13, 1, 4, 7, 12 },
    { -2, -4, -6, -13, 1, 3, 5, 12 }, { -3, -6, -8, -12, 2, 5, 7, 11 },  { -3, -7, -9, -11, 2, 6, 8, 10 },
    { -4, -7, -8, -11, 3, 6, 7, 10 }, { -3, -5, -8, -11, 2, 4, 7, 10 },  { -2, -6, -8, -10, 1, 5, 7, 9 },
    { -2, -5, -8, -10, 1, 4, 7, 9 },  { -2, -4, -8, -10, 1, 3, 7, 9 },   { -2, -5, -7, -10, 1, 4, 6, 9 },
    { -3, -4, -7, -10, 2, 3, 6, 9 },  { -1, -2, -3, -10, 0, 1, 2, 9 },   { -4, -6, -8, -9, 3, 5, 7, 8 },
    { -3, -5, -7, -9, 2, 4, 6, 8 } };

// Assembled byte by byte, so the result does not depend on the host's byte order or on the
// alignment of p. The first byte ends up in bits 63 to 56.
uint64_t ReadBigEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Both ends are inclusive: Bits(v, 58, 56) returns three bits. The full 64-bit width must not be
// asked for, as the shift would be undefined.
inline int Bits(uint64_t v, int high, int low)
{
    return int((v >> low) & ((uint64_t(1) << (high - low + 1)) - 1));
}

inline uint8_t Clamp255(int v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Repeats the four bits in both halves of the byte: 0xA becomes 0xAA, and 15 becomes 255.
inline int Extend4(int v)
{
    return v * 17;
}

// Fills the vacated low bits with the top ones so that the largest value reaches 255: 31 gives 248
// | 7 = 255, and 16 gives 128 | 4 = 132. Extend6 and Extend7 work the same way.
inline int Extend5(int v)
{
    return (v << 3) | (v >> 2);
}

inline int Extend6(int v)
{
    return (v << 2) | (v >> 4);
}

inline int Extend7(int v)
{
    return (v << 1) | (v >> 6);
}

// Reads three bits as two's complement: 3 stays 3, 4 becomes -4 and 7 becomes -1.
inline int SignExtend3(int v)
{
    return v >= 4 ? v - 8 : v;
}

// The 2-bit index of pixel i (column-major): most significant bit at 16 + i, least at i.
inline int PixelIndex(uint64_t block, int i)
{
    return int(((block >> (16 + i)) & 1) << 1 | ((block >> i) & 1));
}

// Colours may arrive outside 0..255 after modifiers or interpolation and are clamped here. Alpha
// is stored as it is, so it must already be in range.
void SetPixel(uint8_t out[4], int r, int g, int b, int a)
{
    out[0] = Clamp255(r);
    out[1] = Clamp255(g);
    out[2] = Clamp255(b);
    out[3] = uint8_t(a);
}

void DecodeTOrH(uint64_t block, bool hMode, bool transparentIndex2, uint8_t out[16][4])
{
    int c1[3], c2[3], distanceIndex;
    if (!hMode)
    {
        // Bit 58 is skipped because the red field (bits 63 to 56) had to overflow to select this
        // mode, so some of its bits cannot carry colour.
        c1[0] = Extend4((Bits(block, 60, 59) << 2) | Bits(block, 57, 56));
        c1[1] = Extend4(Bits(block, 55, 52));
        c1[2] = Extend4(Bits(block, 51, 48));
        c2[0] = Extend4(Bits(block, 47, 44));
        c2[1] = Extend4(Bits(block, 43, 40));
        c2[2] = Extend4(Bits(block, 39, 36));
        distanceIndex = (Bits(block, 35, 34) << 1) | Bits(block, 32, 32);
    }
    else
    {
        const int r1 = Bits(block, 62, 59);
        const int g1 = (Bits(block, 58, 56) << 1) | Bits(block, 52, 52);
        const int b1 = (Bits(block, 51, 51) << 3) | Bits(block, 49, 47);
        const int r2 = Bits(block, 46, 43), g2 = Bits(block, 42, 39), b2 = Bits(block, 38, 35);
        c1[0] = Extend4(r1);
        c1[1] = Extend4(g1);
        c1[2] = Extend4(b1);
        c2[0] = Extend4(r2);
        c2[1] = Extend4(g2);
        c2[2] = Extend4(b2);
        // H mode stores only two bits of the distance index; the lowest comes from the order of
        // the two colours, compared as 12-bit numbers, with equality counting as 1. For 0x3A5 and
        // 0x3A4 with stored bits 1 and 0 the index is 4 + 0 + 1 = 5, a distance of 32.
        const int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
        distanceIndex = (Bits(block, 34, 34) << 2) | (Bits(block, 32, 32) << 1) | order;
    }
    const int d = kDistanceTable[distanceIndex];
    int paint[4][3];
    for (int c = 0; c < 3; ++c)
    {
        // T mode keeps the first colour as it is and spreads the second into three; H mode makes a
        // lighter and a darker version of each.
        if (!hMode)
        {
            paint[0][c] = c1[c];
            paint[1][c] = c2[c] + d;
            paint[2][c] = c2[c];
            paint[3][c] = c2[c] - d;
        }
        else
        {
            paint[0][c] = c1[c] + d;
            paint[1][c] = c1[c] - d;
            paint[2][c] = c2[c] + d;
            paint[3][c] = c2[c] - d;
        }
    }
    for (int i = 0; i < 16; ++i)
    {
        const int index = PixelIndex(block, i);
        if (transparentIndex2 && index == 2)
            SetPixel(out[i], 0, 0, 0, 0);
        else
            SetPixel(out[i], paint[index][0], paint[index][1], paint[index][2], 255);
    }
}

// Blends three colours: the origin at (0, 0), one at x = 4 and one at y = 4, the last two lying
// just outside the block. Adding 2 before the shift rounds to nearest: with origin 0 and 255 at x
// = 4, pixel (3, 0) gets (765 + 2) >> 2 = 191. Where x + y exceeds 4 the origin counts negatively,
// so results can leave 0..255 and depend on the clamp in SetPixel.
void DecodePlanar(uint64_t block, uint8_t out[16][4])
{
    const int ro = Extend6(Bits(block, 62, 57));
    const int go = Extend7((Bits(block, 56, 56) << 6) | Bits(block, 54, 49));
    const int bo = Extend6((Bits(block, 48, 48) << 5) | (Bits(block, 44, 43) << 3) | Bits(block, 41, 39));
    const int rh = Extend6((Bits(block, 38, 34) << 1) | Bits(block, 32, 32));
    const int gh = Extend7(Bits(block, 31, 25));
    const int bh = Extend6(Bits(block, 24, 19));
    const int rv = Extend6(Bits(block, 18, 13));
    const int gv = Extend7(Bits(block, 12, 6));
    const int bv = Extend6(Bits(block, 5, 0));
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            SetPixel(out[x * 4 + y], (x * (rh - ro) + y * (rv - ro) + 4 * ro + 2) >> 2,
                     (x * (gh - go) + y * (gv - go) + 4 * go + 2) >> 2,
                     (x * (bh - bo) + y * (bv - bo) + 4 * bo + 2) >> 2, 255);
}

// The source size decides how many blocks are read; the destination size only clips what is
// written. Destination rows are tightly packed at four bytes per pixel, and pixels beyond the
// source blocks are left untouched.
template<class AlphaFn>
void DecompressBlocks(uint8_t* destination, const uint8_t* source, int width, int height, int destinationWidth,
                      int destinationHeight, int blockBytes, bool punchThrough, AlphaFn alpha)
{
    // Rounded up, since a partial block is stored whole: a width of 5 takes (5 + 3) / 4 = 2
    // blocks.
    const int blocksAcross = (width + 3) / 4;
    const int blocksDown = (height + 3) / 4;
    uint8_t pixels[16][4];
    for (int by = 0; by < blocksDown; ++by)
        for (int bx = 0; bx < blocksAcross; ++bx, source += blockBytes)
        {
            // The colour is the last 8 bytes of a block: offset 0 in an 8-byte block, 8 in a
            // 16-byte one. It must be decoded before the alpha step, because it writes every
            // pixel's alpha as well.
            DecompressETC2Block(source + blockBytes - 8, punchThrough, pixels);
            alpha(source, pixels);
            for (int c = 0; c < 4; ++c)
            {
                const int dx = 4 * bx + c;
                if (dx >= destinationWidth)
                    break;
                for (int r = 0; r < 4; ++r)
                {
                    const int dy = 4 * by + r;
                    if (dy >= destinationHeight)
                        break;
                    // The row is widened to size_t before multiplying, so the offset of a large
                    // image is not computed in int.
                    uint8_t* out = destination + ((size_t)dy * destinationWidth + dx) * 4;
                    for (int k = 0; k < 4; ++k)
                        out[k] = pixels[c * 4 + r][k];
                }
            }
        }
}
}

void DecompressETC2Block(const uint8_t* bytes, bool punchThrough, uint8_t out[16][4])
{
    const uint64_t block = ReadBigEndian64(bytes);
    // Without punchThrough this bit chooses between two separate 4-bit colours and a 5-bit colour
    // plus a difference. With it, the difference form is always used, and a clear bit means that
    // index 2 is transparent.
    const bool diffBit = Bits(block, 33, 33) != 0;
    const bool transparent = punchThrough && !diffBit;
    int base[2][3];
    if (!punchThrough && !diffBit)
    {
        base[0][0] = Extend4(Bits(block, 63, 60));
        base[1][0] = Extend4(Bits(block, 59, 56));
        base[0][1] = Extend4(Bits(block, 55, 52));
        base[1][1] = Extend4(Bits(block, 51, 48));
        base[0][2] = Extend4(Bits(block, 47, 44));
        base[1][2] = Extend4(Bits(block, 43, 40));
    }
    else
    {
        const int r = Bits(block, 63, 59), g = Bits(block, 55, 51), b = Bits(block, 47, 43);
        const int r2 = r + SignExtend3(Bits(block, 58, 56));
        const int g2 = g + SignExtend3(Bits(block, 50, 48));
        const int b2 = b + SignExtend3(Bits(block, 42, 40));
        // A second colour outside 0..31 is not a colour but the mark of another mode: red 30 with
        // difference 3 gives 33 and selects T. The order of the tests matters, as the first
        // channel to overflow decides and the later ones are ignored.
        if (r2 < 0 || r2 > 31)
        {
            DecodeTOrH(block, false, transparent, out);
            return;
        }
        if (g2 < 0 || g2 > 31)
        {
            DecodeTOrH(block, true, transparent, out);
            return;
        }
        if (b2 < 0 || b2 > 31)
        {
            // Planar blocks have no pixel indices, so they come out opaque even when the
            // transparent flag is set.
            DecodePlanar(block, out);
            return;
        }
        base[0][0] = Extend5(r);
        base[0][1] = Extend5(g);
        base[0][2] = Extend5(b);
        base[1][0] = Extend5(r2);
        base[1][1] = Extend5(g2);
        base[1][2] = Extend5(b2);
    }
    const int table[2] = { Bits(block, 39, 37), Bits(block, 36, 34) };
    const bool flip = Bits(block, 32, 32) != 0;
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
        {
            const int i = x * 4 + y;
            // With flip set the halves are top and bottom, otherwise left and right; each has its
            // own base colour and modifier row.
            const int sub = flip ? (y >= 2) : (x >= 2);
            const int index = PixelIndex(block, i);
            if (transparent && index == 2)
            {
                SetPixel(out[i], 0, 0, 0, 0);
                continue;
            }
            // Without the opaque flag the small modifiers are zero.
            const int modifier = (transparent && (index & 1) == 0) ? 0 : kModifierTable[table[sub]][index];
            // One modifier goes to all three channels, so it shifts brightness: base 132 with
            // table 2 and index 3 gives 132 - 29 = 103.
            SetPixel(out[i], base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
        }
}

void DecompressETC2_RGB8(uint8_t* destination, const uint8_t* source, int width, int height, int destinationWidth,
                         int destinationHeight)
{
    DecompressBlocks(destination, source, width, height, destinationWidth, destinationHeight, 8, false,
                     [](const uint8_t*, uint8_t(*)[4]) {});
}

void DecompressETC2_RGB8_A1(uint8_t* destination, const uint8_t* source, int width, int height,
                            int destinationWidth, int destinationHeight)
{
    // The alpha step is empty because the colour decoder has already written 0 or 255 for each
    // pixel.
    DecompressBlocks(destination, source, width, height, destinationWidth, destinationHeight, 8, true,
                     [](const uint8_t*, uint8_t(*)[4]) {});
}

void DecompressETC2_RGBA8(uint8_t* destination, const uint8_t* source, int width, int height, int destinationWidth,
                          int destinationHeight)
{
    DecompressBlocks(destination, source, width, height, destinationWidth, destinationHeight, 16, false,
                     [](const uint8_t* block, uint8_t(*pixels)[4]) {
                         // The first 8 bytes hold an 8-bit base, a 4-bit multiplier, a 4-bit table
                         // row and sixteen 3-bit indices.
                         const uint64_t a = ReadBigEndian64(block);
                         const int base = Bits(a, 63, 56);
                         const int multiplier = Bits(a, 55, 52);
                         const int* modifiers = kAlphaModifierTable[Bits(a, 51, 48)];
                         for (int i = 0; i < 16; ++i)
                         {
                             // Indices run down from bit 47: pixel 0 uses bits 47 to 45, pixel 15
                             // bits 2 to 0. They are column-major like the colours, so i addresses
                             // both.
                             const int index = Bits(a, 47 - 3 * i, 45 - 3 * i);
                             // Base 100, multiplier 3, row 0 and index 7 give 100 + 3 * 14 = 142.
                             // A multiplier of 0 gives the whole block the base alpha.
                             pixels[i][3] = Clamp255(base + multiplier * modifiers[index]);
                         }
                     });
}

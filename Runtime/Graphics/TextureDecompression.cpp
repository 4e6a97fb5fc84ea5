/*
 * Turns PVRTC and ETC2 data into plain pixels on the CPU. ETC2 goes straight to its own routines,
 * while PVRTC is decoded here one pixel at a time: the two colours of the four surrounding blocks
 * are blended, a weight is read from the modulation bits, and the weight mixes the two results
 * into four bytes. Neighbouring blocks and pixels wrap around the image edges by bit masks, so
 * PVRTC sides have to be powers of two. Other sides and unsupported formats make the entry
 * function return false.
 */
#include "Runtime/Graphics/TextureDecompression.h"

#include <cstring>

#include "Runtime/Graphics/ETC2Decompression.h"

namespace
{
// A block's two colours as 5-bit R, G, B and 4-bit alpha, its mode flag and its modulation word.
struct PVRTCBlock
{
    int colorA[4];
    int colorB[4];
    bool modeFlag;
    uint32_t modulation;
};

uint32_t ReadLittleEndian32(const uint8_t* p)
{
    // Assembling the value from bytes makes the result independent of the host's byte order and of
    // the pointer's alignment.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool IsPowerOfTwo(int v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

// Exact for powers of two and rounded up otherwise: 8 gives 3, and so does 5.
int Log2(int v)
{
    int n = 0;
    while ((1 << n) < v)
        ++n;
    return n;
}

// Block (x, y) in twiddled order: y in the even bits, x in the odd ones, for the bits both coordinates have; the
// longer side's remaining bits above them.
uint32_t TwiddleIndex(int x, int y, int blocksAcross, int blocksDown)
{
    // With 8 blocks across and 4 down, two bits are interleaved. Block (5, 2) gives 2 from x's
    // lowest bit and 4 from y's second, and the remaining x bit adds 16, so the index is 22.
    const int minBits = Log2(blocksAcross < blocksDown ? blocksAcross : blocksDown);
    uint32_t index = 0;
    for (int bit = 0; bit < minBits; ++bit)
        index |= (uint32_t((y >> bit) & 1) << (2 * bit)) | (uint32_t((x >> bit) & 1) << (2 * bit + 1));
    const int rest = blocksAcross > blocksDown ? (x >> minBits) : (y >> minBits);
    return index | (uint32_t(rest) << (2 * minBits));
}

void UnpackColor(uint32_t field, bool isB, int out[4])
{
    // The top bit marks an opaque colour with full alpha. Without it, three bits go to alpha and
    // the colour channels get fewer.
    if (field & 0x8000)
    {
        out[0] = (field >> 10) & 0x1F;
        out[1] = (field >> 5) & 0x1F;
        if (isB)
            out[2] = field & 0x1F;
        else
        {
            // Colour A has one blue bit less than colour B because bit 0 of its field is the
            // block's mode flag. Repeating the top bit below widens the value over the full range:
            // 0 stays 0, 8 becomes 17 and 15 becomes 31.
            const int b = (field >> 1) & 0xF;
            out[2] = (b << 1) | (b >> 3);
        }
        out[3] = 0xF;
    }
    else
    {
        const int r = (field >> 8) & 0xF;
        const int g = (field >> 4) & 0xF;
        out[0] = (r << 1) | (r >> 3);
        out[1] = (g << 1) | (g >> 3);
        if (isB)
        {
            const int b = field & 0xF;
            out[2] = (b << 1) | (b >> 3);
        }
        else
        {
            const int b = (field >> 1) & 0x7;
            out[2] = (b << 2) | (b >> 1);
        }
        // Three bits doubled reach 14 at most, so only the opaque form gives 15.
        out[3] = ((field >> 12) & 0x7) << 1;
    }
}

void UnpackBlock(const uint8_t* data, PVRTCBlock& block)
{
    block.modulation = ReadLittleEndian32(data);
    const uint32_t color = ReadLittleEndian32(data + 4);
    block.modeFlag = (color & 1) != 0;
    UnpackColor(color & 0xFFFF, false, block.colorA);
    UnpackColor(color >> 16, true, block.colorB);
}

class PVRTCDecoder
{
public:
    PVRTCDecoder(const uint8_t* source, int width, int height, bool twoBit)
        : m_Source(source), m_Width(width), m_Height(height), m_TwoBit(twoBit), m_BlockWidth(twoBit ? 8 : 4)
    {
        // At least two blocks are assumed each way, however small the image is. The source must
        // therefore hold 32 bytes even for a 4x4 image.
        m_BlocksAcross = width / m_BlockWidth < 2 ? 2 : width / m_BlockWidth;
        m_BlocksDown = height / 4 < 2 ? 2 : height / 4;
    }

    void Decode(int destinationWidth, uint8_t* destination)
    {
        // Block coordinates are not negative, so -1 forces the first unpacking. After that the
        // four blocks are reused while neighbouring pixels lie between the same block centres.
        int cachedX = -1, cachedY = -1;
        PVRTCBlock quad[4];
        for (int y = 0; y < m_Height; ++y)
            for (int x = 0; x < m_Width; ++x)
            {
                // The four blocks whose centres surround the pixel, and its position between them.
                const int sx = x - m_BlockWidth / 2 + m_BlocksAcross * m_BlockWidth;
                // Adding the full height keeps the value non-negative for the division and the
                // remainder. In an image 8 high, row 0 gives 0 - 2 + 8 = 6, which is block row 1
                // with offset 2, so the top edge blends with the bottom blocks.
                const int sy = y - 2 + m_BlocksDown * 4;
                const int bx = (sx / m_BlockWidth) & (m_BlocksAcross - 1);
                const int by = (sy / 4) & (m_BlocksDown - 1);
                const int fx = sx % m_BlockWidth;
                const int fy = sy % 4;
                if (bx != cachedX || by != cachedY)
                {
                    const int bx1 = (bx + 1) & (m_BlocksAcross - 1), by1 = (by + 1) & (m_BlocksDown - 1);
                    UnpackBlock(Block(bx, by), quad[0]);
                    UnpackBlock(Block(bx1, by), quad[1]);
                    UnpackBlock(Block(bx, by1), quad[2]);
                    UnpackBlock(Block(bx1, by1), quad[3]);
                    cachedX = bx;
                    cachedY = by;
                }
                int a[4], b[4];
                Interpolate(quad, fx, fy, false, a);
                Interpolate(quad, fx, fy, true, b);
                bool punchAlpha = false;
                const int w = Weight(x, y, punchAlpha);
                uint8_t* out = destination + ((size_t)y * destinationWidth + x) * 4;
                // The weight counts eighths of colour B. With a = 100, b = 200 and w = 3 this is
                // (300 + 800) >> 3 = 137. The sum stays between 8 * a and 8 * b, so the result
                // fits a byte.
                for (int c = 0; c < 4; ++c)
                    out[c] = uint8_t((w * (b[c] - a[c]) + 8 * a[c]) >> 3);
                // Punch-through pixels keep their blended colour and lose only their alpha.
                if (punchAlpha)
                    out[3] = 0;
            }
    }

private:
    const uint8_t* Block(int bx, int by) const
    {
        return m_Source + (size_t)TwiddleIndex(bx, by, m_BlocksAcross, m_BlocksDown) * 8;
    }

    // Bilinear mix of one colour of the four blocks, widened to 8 bits.
    void Interpolate(const PVRTCBlock quad[4], int fx, int fy, bool colorB, int out[4]) const
    {
        const int bw = m_BlockWidth;
        // The weights add up to 16 for blocks 4 wide and to 32 for blocks 8 wide.
        const int weights[4] = { (bw - fx) * (4 - fy), fx * (4 - fy), (bw - fx) * fy, fx * fy };
        for (int c = 0; c < 4; ++c)
        {
            // The shifts below divide by that total and widen in one go. Four blocks at 31 with 4
            // bits per pixel sum to 496, and 248 + 7 = 255; alpha 15 sums to 240, and 240 + 15 =
            // 255.
            int sum = 0;
            for (int q = 0; q < 4; ++q)
                sum += weights[q] * (colorB ? quad[q].colorB[c] : quad[q].colorA[c]);
            // sum is the value times 16 (4 bits per pixel) or 32 (2 bits per pixel).
            if (!m_TwoBit)
                out[c] = c < 3 ? (sum >> 1) + (sum >> 6) : sum + (sum >> 4);
            else
                out[c] = c < 3 ? (sum >> 2) + (sum >> 7) : (sum >> 1) + (sum >> 5);
        }
    }

    const PVRTCBlock& BlockAtPixel(int x, int y, PVRTCBlock& scratch) const
    {
        // Callers may pass a pixel just outside the image. The mask wraps it, so x = -1 in an
        // image 64 wide reads column 63.
        x &= m_Width - 1;
        y &= m_Height - 1;
        UnpackBlock(Block((x / m_BlockWidth) & (m_BlocksAcross - 1), (y / 4) & (m_BlocksDown - 1)), scratch);
        return scratch;
    }

    // The 2-bit value held at a pixel of a 2-bit block (0 or 3 where one bit is stored).
    int StoredValue2(int x, int y) const
    {
        PVRTCBlock block;
        BlockAtPixel(x, y, block);
        // BlockAtPixel wraps only its own copies of the coordinates, so the wrapping is repeated
        // here.
        const int lx = (x & (m_Width - 1)) % 8, ly = (y & (m_Height - 1)) % 4;
        if (!block.modeFlag)
            return ((block.modulation >> (ly * 8 + lx)) & 1) ? 3 : 0;
        // With the mode flag set, each row of 8 pixels holds four 2-bit values, one for every two
        // columns. Pixel (5, 1) reads the bits from 2 * (4 + 2) = 12 upwards.
        return int((Modulation2(block.modulation) >> (2 * (ly * 4 + lx / 2))) & 3);
    }

    // The stored values of a 2-bit block with its mode flag set: the sub-mode bits replaced by value bits.
    static uint32_t Modulation2(uint32_t bits)
    {
        // Bits 0 and 20 carry the sub-mode, so each takes a copy of the bit above it and the value
        // there becomes 0 or 3. Bit 0 has to be tested before the second step overwrites it.
        if (bits & 1)
        {
            if (bits & (1u << 21))
                bits |= 1u << 20;
            else
                bits &= ~(1u << 20);
        }
        if (bits & 2)
            bits |= 1;
        else
            bits &= ~1u;
        return bits;
    }

    // Returns how much of colour B the pixel gets, from 0 for pure A to 8 for pure B.
    int Weight(int x, int y, bool& punchAlpha) const
    {
        static const int kWeights[4] = { 0, 3, 5, 8 };
        static const int kPunchWeights[4] = { 0, 4, 4, 8 };
        PVRTCBlock block;
        BlockAtPixel(x, y, block);
        const int lx = x % m_BlockWidth, ly = y % 4;
        if (!m_TwoBit)
        {
            const int m = int((block.modulation >> (2 * (ly * 4 + lx))) & 3);
            if (block.modeFlag)
            {
                // Value 2 has the same half-way weight as value 1, but makes the pixel
                // transparent.
                punchAlpha = m == 2;
                return kPunchWeights[m];
            }
            return kWeights[m];
        }
        // In blocks with the mode flag, values are stored in a checkerboard, where lx and ly are
        // both even or both odd. The other pixels are averaged from their direct neighbours.
        if (!block.modeFlag || ((lx ^ ly) & 1) == 0)
            return kWeights[StoredValue2(x, y)];
        // Sub-mode: both neighbours pairs, horizontal only, or vertical only.
        int subMode = 1;
        if (block.modulation & 1)
            subMode = (block.modulation & (1u << 20)) ? 3 : 2;
        // A neighbour may lie in another block, or wrap to the far edge. StoredValue2 looks up
        // that block and follows its own mode flag.
        const int l = kWeights[StoredValue2(x - 1, y)], r = kWeights[StoredValue2(x + 1, y)];
        const int u = kWeights[StoredValue2(x, y - 1)], d = kWeights[StoredValue2(x, y + 1)];
        // The added 2 rounds to nearest: weights 3, 5, 5 and 8 give 23 / 4 = 5.
        if (subMode == 1)
            return (l + r + u + d + 2) / 4;
        if (subMode == 2)
            return (l + r + 1) / 2;
        return (u + d + 1) / 2;
    }

    const uint8_t* m_Source;
    int m_Width;
    int m_Height;
    bool m_TwoBit;
    int m_BlockWidth;
    int m_BlocksAcross;
    int m_BlocksDown;
};
}

bool DecompressNativeTextureFormat(TextureFormat format, int width, int height, const uint8_t* source,
                                   int destinationWidth, int destinationHeight, uint8_t* destination)
{
    switch (format)
    {
    case kTexFormatPVRTC_RGB2:
    case kTexFormatPVRTC_RGBA2:
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
    {
        if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
            return false;
        const bool twoBit = format == kTexFormatPVRTC_RGB2 || format == kTexFormatPVRTC_RGBA2;
        // RGB and RGBA variants decode alike, with alpha taken from the blocks. destinationHeight
        // is not consulted, so the destination needs room for height rows of destinationWidth
        // pixels at 4 bytes each.
        PVRTCDecoder(source, width, height, twoBit).Decode(destinationWidth, destination);
        return true;
    }
    case kTexFormatETC2_RGB:
        DecompressETC2_RGB8(destination, source, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatETC2_RGBA1:
        DecompressETC2_RGB8_A1(destination, source, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatETC2_RGBA8:
        DecompressETC2_RGBA8(destination, source, width, height, destinationWidth, destinationHeight);
        return true;
    default:
        return false;
    }
}

bool DecompressNativeTextureFormatWithMipLevel(TextureFormat format, int width, int height, int /*mipLevel*/,
                                               const uint8_t* source, int destinationWidth,
                                               int destinationHeight, uint8_t* destination)
{
    // The mip level plays no part in decoding, so width, height and source have to describe the
    // level itself.
    return DecompressNativeTextureFormat(format, width, height, source, destinationWidth, destinationHeight,
                                         destination);
}

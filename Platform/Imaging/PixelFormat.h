#pragma once

#include <cstdint>

namespace prcore
{
// How a pixel is laid out. Integer formats: a bit count and four masks over the pixel read as a little-endian
// integer. Half and float formats: a bit count and, per channel, its component position (1 = first in memory,
// 0 = absent). An empty description (all zero) converts nothing.
class PixelFormat
{
public:
    enum Type
    {
        kEmpty = 0,
        kInteger = 1,
        kHalf = 2,
        kFloat = 3
    };

    PixelFormat() = default;
    PixelFormat(int bits, uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask)
        : m_Type(bits > 0 && bits <= 32 ? kInteger : kEmpty), m_Bits(bits),
          m_Masks{ redMask, greenMask, blueMask, alphaMask }
    {
    }
    // Half or float channels; positions are 1-based component indices, 0 for a missing channel.
    PixelFormat(int bits, Type type, int red, int green, int blue, int alpha)
        : m_Type(type), m_Bits(bits),
          m_Masks{ (uint32_t)red, (uint32_t)green, (uint32_t)blue, (uint32_t)alpha }
    {
    }

    Type GetType() const { return m_Type; }
    bool IsEmpty() const { return m_Type == kEmpty || m_Bits <= 0; }
    int GetBits() const { return m_Bits; }
    int GetBytes() const { return (m_Bits + 7) / 8; }
    // Channel 0 red, 1 green, 2 blue, 3 alpha: a mask, or a component position.
    uint32_t GetChannel(int channel) const { return m_Masks[channel]; }
    // Only alpha is held: the colour reads as white.
    bool IsAlphaOnly() const { return m_Masks[0] == 0 && m_Masks[1] == 0 && m_Masks[2] == 0 && m_Masks[3] != 0; }

    bool operator==(const PixelFormat& o) const
    {
        return m_Type == o.m_Type && m_Bits == o.m_Bits && m_Masks[0] == o.m_Masks[0] &&
               m_Masks[1] == o.m_Masks[1] && m_Masks[2] == o.m_Masks[2] && m_Masks[3] == o.m_Masks[3];
    }

private:
    Type m_Type = kEmpty;
    int m_Bits = 0;
    uint32_t m_Masks[4] = { 0, 0, 0, 0 };
};
}

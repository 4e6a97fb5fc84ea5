/*
 * Defines a colour of four floats and a colour of four bytes that converts to and from a packed
 * 32-bit word. Both types serialise themselves through a Transfer template, but differently: the
 * float colour sends four named components, while the byte colour sends one word copied straight
 * from memory. The member order of the byte colour is therefore part of its stored form.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/SwapEndianBytes.h"

struct ColorRGBAf
{
    float r, g, b, a;

    constexpr ColorRGBAf() : r(0.0f), g(0.0f), b(0.0f), a(0.0f) {}
    constexpr ColorRGBAf(float inR, float inG, float inB, float inA = 1.0f) : r(inR), g(inG), b(inB), a(inA) {}

    // Indexing past r through this pointer relies on the four floats staying adjacent and in this
    // order.
    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }
    bool operator==(const ColorRGBAf& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const ColorRGBAf& c) const { return !(*this == c); }

    static const char* GetTypeString() { return "ColorRGBA"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(r, "r");
        transfer.Transfer(g, "g");
        transfer.Transfer(b, "b");
        transfer.Transfer(a, "a");
    }
};

// Bytes r, g, b, a in memory: as a little-endian 32-bit word r is bits 0-7 and a bits 24-31.
struct ColorRGBA32
{
    uint8_t r, g, b, a;

    constexpr ColorRGBA32() : r(0), g(0), b(0), a(0) {}
    constexpr ColorRGBA32(uint8_t inR, uint8_t inG, uint8_t inB, uint8_t inA) : r(inR), g(inG), b(inB), a(inA) {}
    // The inverse of AsUInt32: 0xFF000080 gives r = 128, g = 0, b = 0 and a = 255.
    explicit constexpr ColorRGBA32(uint32_t word)
        : r(uint8_t(word)), g(uint8_t(word >> 8)), b(uint8_t(word >> 16)), a(uint8_t(word >> 24)) {}

    constexpr uint32_t AsUInt32() const { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24); }
    bool operator==(const ColorRGBA32& c) const { return AsUInt32() == c.AsUInt32(); }
    bool operator!=(const ColorRGBA32& c) const { return !(*this == c); }

    // Stored as one 32-bit value holding the bytes in memory order: a reader that swapped it swaps it back.
    static const char* GetTypeString() { return "ColorRGBA"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        uint32_t rgba;
        std::memcpy(&rgba, this, sizeof(rgba));
        transfer.Transfer(rgba, "rgba", kHideInEditorMask);
        // When writing, or when the reader reports that the property was not read, the colour
        // keeps its current bytes.
        if (transfer.IsReading() && transfer.DidReadLastProperty())
        {
            if (transfer.ConvertEndianess())
                SwapEndianBytes(rgba);
            std::memcpy(this, &rgba, sizeof(rgba));
        }
    }
};

// Transfer copies exactly one 32-bit word over the whole struct, so padding or an added member
// must not compile.
static_assert(sizeof(ColorRGBA32) == 4, "ColorRGBA32 is four bytes");

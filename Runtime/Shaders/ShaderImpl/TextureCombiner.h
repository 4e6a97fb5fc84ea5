#pragma once

// One fixed-function texture stage's colour or alpha operation packed in 32 bits:
//   bits 0-1 second source, 2-7 second operand, 8-15 operation (bit 15 clear), 16-17 first source,
//   18-23 first operand, 24-31 scale. With bit 15 set, bits 8-9 are a third source, bits 11-12 the third
//   operand's bits 1-2 (its bit 0 is always set) and bits 13-14 pick multiply-add (non-zero) or interpolate.
#include <cstdint>

namespace combiner
{
enum CombinerSource
{
    kSrcPrevious = 0,
    kSrcTexture = 1,
    kSrcConstant = 2,
    kSrcPrimaryColor = 3
};

// Bit 0: the alpha channel; bit 1: one minus the value.
enum CombinerOperand
{
    kOperColor = 0,
    kOperAlpha = 1,
    kOperOneMinusColor = 2,
    kOperOneMinusAlpha = 3
};

enum CombinerOperation
{
    kOpReplace = 0,
    kOpModulate = 1,
    kOpAdd = 2,
    kOpSubtract = 4,
    kOpLerp = 5,
    kOpMultiplyAdd = 8
};

// Replace with the stage texture, scale 1: colour, and alpha.
constexpr uint32_t kDefaultColorCombiner = 0x01010000u;
constexpr uint32_t kDefaultAlphaCombiner = 0x01050004u;

void DecodeTextureCombinerDescriptor(uint32_t descriptor, int& operation, int sources[3], int operands[3],
                                     int& scale);

// A source term as the parser writes it: the source, bit 2 for "alpha", bit 3 for "One -" before it.
constexpr uint32_t MakeCombinerTerm(int source, bool alpha, bool oneMinus)
{
    return (uint32_t)(source & 3) | (alpha ? 4u : 0u) | (oneMinus ? 8u : 0u);
}

// One descriptor per form of a combine expression; x, y and z are terms, scale is 1, 2 or 4.
constexpr uint32_t EncodeReplace(uint32_t x, int scale)
{
    return (x << 16) | ((uint32_t)scale << 24);
}
constexpr uint32_t EncodeModulate(uint32_t x, uint32_t y, int scale)
{
    return y | (x << 16) | ((uint32_t)scale << 24) | 0x100u;
}
// `operation` is kOpAdd or kOpSubtract.
constexpr uint32_t EncodeAddOrSubtract(uint32_t x, uint32_t y, int operation, int scale)
{
    return ((uint32_t)operation << 8) | (x << 16) | y | ((uint32_t)scale << 24);
}
// x to y by z's alpha.
constexpr uint32_t EncodeLerp(uint32_t x, uint32_t y, uint32_t z, int scale)
{
    return ((0x80u | z) << 8) | (x << 16) | y | ((uint32_t)scale << 24);
}
// x * y + z: first source x, second source z, third source y.
constexpr uint32_t EncodeMultiplyAdd(uint32_t x, uint32_t y, uint32_t z, int scale)
{
    return (y << 8) | (x << 16) | z | ((uint32_t)scale << 24) | 0xA000u;
}
}

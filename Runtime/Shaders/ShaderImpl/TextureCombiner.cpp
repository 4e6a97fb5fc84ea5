/*
 * Unpacks a combiner descriptor into operation, sources, operands and scale, undoing the header's
 * Encode functions; bit 15 decides how bits 8-14 are read.
 */
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"

namespace combiner
{
void DecodeTextureCombinerDescriptor(uint32_t d, int& operation, int sources[3], int operands[3], int& scale)
{
    sources[0] = (int)((d >> 16) & 3);
    operands[0] = (int)((d >> 18) & 0x3F);
    sources[1] = (int)(d & 3);
    operands[1] = (int)((d >> 2) & 0x3F);
    scale = (int)(d >> 24);
    if (d & 0x8000u)
    {
        sources[2] = (int)((d >> 8) & 3);
        // A "One -" term sets bit 11, giving operand 3.
        operands[2] = (int)(((d >> 10) & 6) | 1);
        operation = (d & 0x6000u) != 0 ? kOpMultiplyAdd : kOpLerp;
    }
    else
    {
        operation = (int)((d >> 8) & 0xFF);
        sources[2] = 0;
        operands[2] = 0;
    }
}
}

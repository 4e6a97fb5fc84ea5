/*
 * Orders fixed-function states for use as program cache keys, and derives two facts from a state's
 * settings: whether a stage reads its texture, and the fog constants. The comparators go through
 * fields one by one and finish with the combiners of the active stages.
 */
#include "Runtime/GfxDevice/ffp/FFPState.h"

#include <cmath>

#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"

namespace ffp
{
namespace
{
// -1 / 0 / 1 over the stages' combiners below the stage count (equal counts assumed).
int CompareStages(const State& a, const State& b)
{
    // Words of stages past the count are ignored, so leftovers there do not split otherwise equal
    // keys.
    const int count = a.texUnitCount < kMaxStages ? a.texUnitCount : kMaxStages;
    for (int i = 0; i < count; ++i)
    {
        if (a.colorCombiners[i] != b.colorCombiners[i])
            return a.colorCombiners[i] < b.colorCombiners[i] ? -1 : 1;
        if (a.alphaCombiners[i] != b.alphaCombiners[i])
            return a.alphaCombiners[i] < b.alphaCombiners[i] ? -1 : 1;
    }
    return 0;
}

// Compares as unsigned bytes, so a signed field of -1 sorts as 255, after 3. Falls through when
// the fields are equal.
#define KORVA_FFP_COMPARE(field)                                                                                    \
    if ((uint32_t)(uint8_t)a.field != (uint32_t)(uint8_t)b.field)                                                   \
        return (uint32_t)(uint8_t)a.field < (uint32_t)(uint8_t)b.field;
}

bool VertexStateCompare::operator()(const State& a, const State& b) const
{
    if (a.lightTypes != b.lightTypes)
        return a.lightTypes < b.lightTypes;
    KORVA_FFP_COMPARE(texUnitCube)
    KORVA_FFP_COMPARE(texUnitCount)
    KORVA_FFP_COMPARE(lightCount)
    KORVA_FFP_COMPARE(fogMode)
    KORVA_FFP_COMPARE(flags)
    return CompareStages(a, b) < 0;
}

// Lighting fields and flags are left out because BuildFShaderSource does not read them; states
// differing only there share a fragment program. The stage count must be compared before
// CompareStages, which relies on equal counts.
bool FragmentStateCompare::operator()(const State& a, const State& b) const
{
    KORVA_FFP_COMPARE(texUnitCube)
    KORVA_FFP_COMPARE(texUnitCount)
    KORVA_FFP_COMPARE(fogMode)
    KORVA_FFP_COMPARE(alphaTest)
    return CompareStages(a, b) < 0;
}
#undef KORVA_FFP_COMPARE
}

bool IsTextureUsed(const ffp::State& state, int stage)
{
    if (stage < 0 || stage >= ffp::kMaxStages)
        return false;
    const uint32_t words[2] = { state.colorCombiners[stage], state.alphaCombiners[stage] };
    for (uint32_t word : words)
    {
        int operation = 0, scale = 1;
        int sources[3], operands[3];
        combiner::DecodeTextureCombinerDescriptor(word, operation, sources, operands, scale);
        switch (operation)
        {
        // These are the operations CombinerStatement can write out; for others it emits a
        // constant, which samples nothing.
        case 0: case 1: case 2: case 4: case 5: case 8:
            if (sources[0] == 1 || sources[1] == 1 || sources[2] == 1)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

void FixedFunctionFogParams(int mode, float start, float end, float density, float out[4])
{
    // The factors are 1/sqrt(ln 2) and 1/ln 2, which let the shader use exp2 where the fog formula
    // has a power of e.
    out[0] = density * 1.2011224f;
    out[1] = density * 1.442695f;
    out[2] = 0.0f;
    out[3] = 0.0f;
    const float range = end - start;
    if (mode == 1 && std::fabs(range) > 0.0001f)
    {
        // With start 10 and end 110 this gives -0.01 and 1.1, so z * out[2] + out[3] is 1 at depth
        // 10 and 0 at depth 110. The range check above keeps the division away from zero.
        out[2] = -1.0f / range;
        out[3] = end / range;
    }
}

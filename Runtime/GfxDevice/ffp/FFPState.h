#pragma once

// The fixed-function emulation state: what a generated program depends on, and the key its programs are
// cached under.
#include <cstdint>

namespace ffp
{
enum
{
    kMaxStages = 4,
    kMaxLights = 8
};

enum StateFlags
{
    kFlagLighting = 1 << 0,
    kFlagSeparateSpecular = 1 << 1,
    kFlagAllLightsDirectional = 1 << 2,
    kFlagNoVertexColor = 1 << 3,
    kFlagColorMaterialAmbientDiffuse = 1 << 4,
    kFlagColorMaterialEmission = 1 << 5,
    kFlagHasNormal = 1 << 7
};

struct State
{
    uint32_t colorCombiners[kMaxStages];
    uint32_t alphaCombiners[kMaxStages];
    uint32_t lightTypes; // light i in bits 4i..4i+3 (0 spot, 1 directional, 2 point)
    uint8_t texUnitCount;
    uint8_t lightCount; // 0 with lighting off
    uint8_t texUnitCube; // bit i: stage i samples a cube map
    int8_t fogMode;
    int8_t alphaTest; // CompareFunction; 0 no test
    uint8_t flags;    // StateFlags
};
}

namespace ffp
{
// Strict orderings (map comparators): the part of the state a vertex program, or a fragment program, depends on.
struct VertexStateCompare
{
    bool operator()(const State& a, const State& b) const;
};
struct FragmentStateCompare
{
    bool operator()(const State& a, const State& b) const;
};
}

// True when the stage's colour or alpha combiner reads the stage's texture.
bool IsTextureUsed(const ffp::State& state, int stage);

// The fog parameters generated programs read: (density × 1.2011224, density × 1.442695, −1 / (end − start),
// end / (end − start)); the last two 0 unless the fog is linear (mode 1) over a range above 0.0001.
void FixedFunctionFogParams(int mode, float start, float end, float density, float out[4]);

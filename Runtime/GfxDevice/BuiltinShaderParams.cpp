/*
 * Translates shader uniform names into fixed table indices and back, and notes where a compiled
 * program keeps its instance matrices. InitializeBuiltinShaderParamNames turns the name arrays and
 * their synonyms into four heap lookups held in file-level pointers; the Is...Param queries search
 * those, so they find nothing before that call or after the cleanup. The Get...Name functions read
 * the static arrays directly and need no set-up. An index is also the slot in
 * BuiltinShaderParamValues, or in BuiltinShaderParamIndices for instance matrices, so array order,
 * enum values and synonym indices have to change together.
 */
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The position of a name is its index and has to agree with ShaderBuiltinInstanceMatrixParam:
// "_Object2World" stands at 2, which is kShaderInstanceMatM. CheckMatrixParam uses the same index
// as the slot in its mat array.
const char* const kInstanceMatrixNames[] = {
    "glstate_matrix_mvp", // 0
    "glstate_matrix_modelview0", // 1
    "_Object2World", // 2
    "_World2Object", // 3
    "glstate_matrix_transpose_modelview0", // 4
    "glstate_matrix_invtrans_modelview0", // 5
    "_glesNormalMatrix", // 6
};

// Entries 5 to 8 are the targets of kMatrixSynonyms, and BuiltinShaderMatrixParam names 0, 1, 2,
// 5, 9 and 14, so a name inserted in the middle would shift them. A new name fits at the end, with
// kShaderMatCount raised by one.
const char* const kMatrixNames[] = {
    "korva_MatrixV", // 0
    "glstate_matrix_projection", // 1
    "korva_MatrixVP", // 2
    "_WorldToCamera", // 3
    "_CameraToWorld", // 4
    "_World2Shadow", // 5
    "_World2Shadow1", // 6
    "_World2Shadow2", // 7
    "_World2Shadow3", // 8
    "korva_LightmapMatrix", // 9
    "_Projector", // 10
    "_ProjectorDistance", // 11
    "_ProjectorClip", // 12
    "_GUIClipTextureMatrix", // 13
    "_LightMatrix0", // 14
    "korva_CameraProjection", // 15
    "korva_CameraInvProjection", // 16
};

// Both spellings, such as "gray" at 3 and "grey" at 4, are entries of their own rather than
// synonyms. Each has its own slot in the texture values, so a texture stored under one index is
// not seen under the other.
const char* const kTexEnvNames[] = {
    "white", // 0
    "black", // 1
    "red", // 2
    "gray", // 3
    "grey", // 4
    "grayscaleRamp", // 5
    "greyscaleRamp", // 6
    "bump", // 7
    "blackCube", // 8
    "lightmap", // 9
    "korva_Lightmap", // 10
    "korva_LightmapInd", // 11
    "korva_DynamicLightmap", // 12
    "korva_DynamicDirectionality", // 13
    "korva_DynamicNormal", // 14
    "_DitherMaskLOD", // 15
    "_DitherMaskLOD2D", // 16
    "korva_RandomRotation16", // 17
    "korva_NHxRoughness", // 18
    "korva_SpecCube0", // 19
    "korva_SpecCube1", // 20
    "_PlanarReflectionTex0", // 21
    "_PlanarReflectionTex1", // 22
    "_PlanarReflectionTex2", // 23
};

// Per-light values come in runs of eight, where the slot is the run's first index plus the light
// number: the position of light 5 is 8 + 5 = 13, its attenuation 24 + 5 = 29. "_LightColor0" at 34
// is a different slot from "korva_LightColor0" at 0. Dotted names such as
// "_glesFrontMaterial.diffuse" are matched as whole strings.
const char* const kVectorNames[] = {
    "korva_LightColor0", // 0
    "korva_LightColor1", // 1
    "korva_LightColor2", // 2
    "korva_LightColor3", // 3
    "korva_LightColor4", // 4
    "korva_LightColor5", // 5
    "korva_LightColor6", // 6
    "korva_LightColor7", // 7
    "korva_LightPosition0", // 8
    "korva_LightPosition1", // 9
    "korva_LightPosition2", // 10
    "korva_LightPosition3", // 11
    "korva_LightPosition4", // 12
    "korva_LightPosition5", // 13
    "korva_LightPosition6", // 14
    "korva_LightPosition7", // 15
    "korva_SpotDirection0", // 16
    "korva_SpotDirection1", // 17
    "korva_SpotDirection2", // 18
    "korva_SpotDirection3", // 19
    "korva_SpotDirection4", // 20
    "korva_SpotDirection5", // 21
    "korva_SpotDirection6", // 22
    "korva_SpotDirection7", // 23
    "korva_LightAtten0", // 24
    "korva_LightAtten1", // 25
    "korva_LightAtten2", // 26
    "korva_LightAtten3", // 27
    "korva_LightAtten4", // 28
    "korva_LightAtten5", // 29
    "korva_LightAtten6", // 30
    "korva_LightAtten7", // 31
    "glstate_lightmodel_ambient", // 32
    "_WorldSpaceLightPos0", // 33
    "_LightColor0", // 34
    "_WorldSpaceCameraPos", // 35
    "_ProjectionParams", // 36
    "_ScreenParams", // 37
    "_ZBufferParams", // 38
    "korva_OrthoParams", // 39
    "_LightPositionRange", // 40
    "korva_Ambient", // 41
    "korva_LightmapFade", // 42
    "_ShadowOffsets0", // 43
    "_ShadowOffsets1", // 44
    "_ShadowOffsets2", // 45
    "_ShadowOffsets3", // 46
    "_LightShadowData", // 47
    "korva_LightShadowBias", // 48
    "_LightSplitsNear", // 49
    "_LightSplitsFar", // 50
    "korva_ShadowSplitSpheres0", // 51
    "korva_ShadowSplitSpheres1", // 52
    "korva_ShadowSplitSpheres2", // 53
    "korva_ShadowSplitSpheres3", // 54
    "korva_ShadowSplitSqRadii", // 55
    "korva_ShadowCascadeScales", // 56
    "korva_ShadowFadeCenterAndType", // 57
    "korva_LODFade", // 58
    "korva_LightmapST", // 59
    "korva_DynamicLightmapST", // 60
    "korva_SHAr", // 61
    "korva_SHAg", // 62
    "korva_SHAb", // 63
    "korva_SHBr", // 64
    "korva_SHBg", // 65
    "korva_SHBb", // 66
    "korva_SHC", // 67
    "_Time", // 68
    "_SinTime", // 69
    "_CosTime", // 70
    "_PiTime", // 71
    "korva_DeltaTime", // 72
    "korva_4LightPosX0", // 73
    "korva_4LightPosY0", // 74
    "korva_4LightPosZ0", // 75
    "korva_4LightAtten0", // 76
    "korva_FogStart", // 77
    "korva_FogEnd", // 78
    "korva_FogDensity", // 79
    "korva_FogColor", // 80
    "korva_FogParams", // 81
    "korva_ColorSpaceGrey", // 82
    "korva_ColorSpaceDouble", // 83
    "korva_ColorSpaceLuminance", // 84
    "korva_LightGammaCorrectionConsts", // 85
    "korva_NPOTScale", // 86
    "korva_CameraWorldClipPlanes0", // 87
    "korva_CameraWorldClipPlanes1", // 88
    "korva_CameraWorldClipPlanes2", // 89
    "korva_CameraWorldClipPlanes3", // 90
    "korva_CameraWorldClipPlanes4", // 91
    "korva_CameraWorldClipPlanes5", // 92
    "korva_AmbientSky", // 93
    "korva_AmbientEquator", // 94
    "korva_AmbientGround", // 95
    "korva_ColorSpaceDielectricSpec", // 96
    "_PlanarReflection0", // 97
    "_PlanarReflection1", // 98
    "_PlanarReflection2", // 99
    "_PlanarReflectionTangent0", // 100
    "_PlanarReflectionTangent1", // 101
    "_PlanarReflectionTangent2", // 102
    "_PlanarReflectionBiTangent0", // 103
    "_PlanarReflectionBiTangent1", // 104
    "_PlanarReflectionBiTangent2", // 105
    "white_TexelSize", // 106
    "black_TexelSize", // 107
    "red_TexelSize", // 108
    "gray_TexelSize", // 109
    "grey_TexelSize", // 110
    "grayscaleRamp_TexelSize", // 111
    "greyscaleRamp_TexelSize", // 112
    "bump_TexelSize", // 113
    "blackCube_TexelSize", // 114
    "lightmap_TexelSize", // 115
    "korva_Lightmap_TexelSize", // 116
    "korva_LightmapInd_TexelSize", // 117
    "korva_DynamicLightmap_TexelSize", // 118
    "korva_DynamicLightmapDirectionality_TexelSize", // 119
    "_LightTextureB0_TexelSize", // 120
    "_GUIClipTexture_TexelSize", // 121
    "_DitherMaskLOD_TexelSize", // 122
    "_DitherMaskLOD2D_TexelSize", // 123
    "korva_RandomRotation16_TexelSize", // 124
    "korva_NHxRoughness_TexelSize", // 125
    "korva_SpecCube_TexelSize", // 126
    "white_HDR", // 127
    "black_HDR", // 128
    "red_HDR", // 129
    "gray_HDR", // 130
    "grey_HDR", // 131
    "grayscaleRamp_HDR", // 132
    "greyscaleRamp_HDR", // 133
    "bump_HDR", // 134
    "blackCube_HDR", // 135
    "lightmap_HDR", // 136
    "korva_Lightmap_HDR", // 137
    "korva_LightmapInd_HDR", // 138
    "korva_DynamicLightmap_HDR", // 139
    "korva_DynamicLightmapDirectionality_HDR", // 140
    "_LightTextureB0_HDR", // 141
    "_GUIClipTexture_HDR", // 142
    "_DitherMaskLOD_HDR", // 143
    "_DitherMaskLOD2D_HDR", // 144
    "korva_RandomRotation16_HDR", // 145
    "korva_NHxRoughness_HDR", // 146
    "korva_SpecCube0_HDR", // 147
    "korva_SpecCube0_BoxMax", // 148
    "korva_SpecCube0_BoxMin", // 149
    "korva_SpecCube0_ProbePosition", // 150
    "korva_SpecCube1_HDR", // 151
    "korva_SpecCube1_BoxMax", // 152
    "korva_SpecCube1_BoxMin", // 153
    "korva_SpecCube1_ProbePosition", // 154
    "_glesFFColor", // 155
    "_glesTextureEnvColor0", // 156
    "_glesTextureEnvColor1", // 157
    "_glesTextureEnvColor2", // 158
    "_glesTextureEnvColor3", // 159
    "_glesTextureST0", // 160
    "_glesTextureST1", // 161
    "_glesTextureST2", // 162
    "_glesTextureST3", // 163
    "_glesFrontMaterial.emission", // 164
    "_glesFrontMaterial.ambient", // 165
    "_glesFrontMaterial.diffuse", // 166
    "_glesFrontMaterial.specular", // 167
    "_glesFrontMaterial.shininess", // 168
    "_glesAlphaTestReference", // 169
    "_glesFogColor", // 170
    "_glesFogParams", // 171
    "_glesLightColor0", // 172
    "_glesLightColor1", // 173
    "_glesLightColor2", // 174
    "_glesLightColor3", // 175
    "_glesLightColor4", // 176
    "_glesLightColor5", // 177
    "_glesLightColor6", // 178
    "_glesLightColor7", // 179
};

// The counts also size the value arrays in the header, so a name added without raising its count
// stops the build here. Only the length is checked: two swapped names would still compile and
// exchange their indices.
static_assert(sizeof(kInstanceMatrixNames) / sizeof(kInstanceMatrixNames[0]) == kShaderInstanceMatCount);
static_assert(sizeof(kMatrixNames) / sizeof(kMatrixNames[0]) == kShaderMatCount);
static_assert(sizeof(kTexEnvNames) / sizeof(kTexEnvNames[0]) == kShaderTexEnvCount);
static_assert(sizeof(kVectorNames) / sizeof(kVectorNames[0]) == kShaderVecCount);

// An entry borrows its name. The pointer leads to a string literal, which lives as long as the
// program, so entries can be copied and sorted freely and nobody frees the text.
struct NameAndIndex
{
    const char* name;
    int index;
};

// Second names for lights 0 to 3, leading to the slots of the primary names:
// "glstate_light2_position" gives 10, as "korva_LightPosition2" does. The indices are written by
// hand and no assert covers them, so they must follow any renumbering of kVectorNames.
const NameAndIndex kVectorSynonyms[] = {
    { "glstate_light0_diffuse", 0 }, { "glstate_light1_diffuse", 1 },
    { "glstate_light2_diffuse", 2 }, { "glstate_light3_diffuse", 3 },
    { "glstate_light0_position", 8 }, { "glstate_light1_position", 9 },
    { "glstate_light2_position", 10 }, { "glstate_light3_position", 11 },
    { "glstate_light0_attenuation", 24 }, { "glstate_light1_attenuation", 25 },
    { "glstate_light2_attenuation", 26 }, { "glstate_light3_attenuation", 27 },
    { "glstate_light0_spotDirection", 16 }, { "glstate_light1_spotDirection", 17 },
    { "glstate_light2_spotDirection", 18 }, { "glstate_light3_spotDirection", 19 },
};

// Five names for four slots: with or without the trailing 0, the first shadow matrix is index 5.
// The way back knows only the primary spelling, so GetBuiltinMatrixParamName(5) returns
// "_World2Shadow".
const NameAndIndex kMatrixSynonyms[] = {
    { "korva_World2Shadow", 5 }, { "korva_World2Shadow0", 5 }, { "korva_World2Shadow1", 6 },
    { "korva_World2Shadow2", 7 }, { "korva_World2Shadow3", 8 },
};

typedef std::vector<NameAndIndex> Lookup;
// The four pointers are filled by one function and cleared by one other, which is why a test of
// the first can stand for the whole set.
Lookup* gInstanceMatrixLookup = nullptr;
Lookup* gVectorLookup = nullptr;
Lookup* gMatrixLookup = nullptr;
Lookup* gTexEnvLookup = nullptr;

// N is deduced from the array, so the table length cannot be passed wrongly. The caller owns the
// returned vector.
template<size_t N>
Lookup* BuildLookup(const char* const (&names)[N], const NameAndIndex* synonyms = nullptr, size_t synonymCount = 0)
{
    Lookup* lookup = new Lookup();
    lookup->reserve(N + synonymCount);
    // The index is taken from the array position before the sort and travels with its name from
    // then on; an entry's place in the sorted vector says nothing about its index.
    for (size_t i = 0; i < N; ++i)
        lookup->push_back({ names[i], (int)i });
    for (size_t i = 0; i < synonymCount; ++i)
        lookup->push_back(synonyms[i]);
    // Names within one lookup have to stay distinct: std::sort does not keep equal elements in
    // order, so with a repeated name it would be open which index Find meets first.
    std::sort(lookup->begin(), lookup->end(),
              [](const NameAndIndex& a, const NameAndIndex& b) { return std::strcmp(a.name, b.name) < 0; });
    return lookup;
}

// Compares whole names, case included, so "White" does not match "white". On failure the caller's
// index keeps its old value.
bool Find(const Lookup* lookup, const char* name, int* index)
{
    // A lookup that is not built is answered like an unknown name.
    if (lookup == nullptr || name == nullptr)
        return false;
    // The arrays are short: a plain scan, first match.
    for (const NameAndIndex& entry : *lookup)
    {
        if (std::strcmp(entry.name, name) == 0)
        {
            if (index != nullptr)
                *index = entry.index;
            return true;
        }
    }
    return false;
}
}

void InitializeBuiltinShaderParamNames()
{
    // A second call must not build again, since overwriting the pointers would leak the first set.
    if (gInstanceMatrixLookup != nullptr)
        return;
    gInstanceMatrixLookup = BuildLookup(kInstanceMatrixNames);
    gVectorLookup = BuildLookup(kVectorNames, kVectorSynonyms, sizeof(kVectorSynonyms) / sizeof(kVectorSynonyms[0]));
    gMatrixLookup = BuildLookup(kMatrixNames, kMatrixSynonyms, sizeof(kMatrixSynonyms) / sizeof(kMatrixSynonyms[0]));
    gTexEnvLookup = BuildLookup(kTexEnvNames);
}

void CleanupBuiltinShaderParamNames()
{
    delete gInstanceMatrixLookup;
    delete gVectorLookup;
    delete gMatrixLookup;
    delete gTexEnvLookup;
    // Resetting to null makes later queries return false instead of reading freed memory, and lets
    // InitializeBuiltinShaderParamNames build the lookups anew.
    gInstanceMatrixLookup = gVectorLookup = gMatrixLookup = gTexEnvLookup = nullptr;
}

bool IsShaderInstanceMatrixParam(const char* name, int* index)
{
    return Find(gInstanceMatrixLookup, name, index);
}

// Synonyms are resolved here, so the caller gets the primary slot and cannot tell which spelling
// was used.
bool IsVectorBuiltinParam(const char* name, int* index)
{
    return Find(gVectorLookup, name, index);
}

bool IsMatrixBuiltinParam(const char* name, int* index)
{
    return Find(gMatrixLookup, name, index);
}

bool IsTexEnvBuiltinParam(const char* name, int* index)
{
    return Find(gTexEnvLookup, name, index);
}

// This getter and the three after it index the array without a range check; the caller must pass 0
// up to the table's count minus one.
const char* GetShaderInstanceMatrixParamName(int index)
{
    return kInstanceMatrixNames[index];
}

const char* GetBuiltinMatrixParamName(int index)
{
    return kMatrixNames[index];
}

const char* GetBuiltinVectorParamName(int index)
{
    return kVectorNames[index];
}

const char* GetBuiltinTexEnvParamName(int index)
{
    return kTexEnvNames[index];
}

// Writes slots 8 to 15 and only their x; the other components stay as the default construction of
// Vector4f leaves them.
BuiltinShaderParamValues::BuiltinShaderParamValues()
{
    // Light positions default to (1, 0, 0, 0).
    for (int i = 0; i < 8; ++i)
        m_VectorParamValues[kShaderVecLightPosition0 + i].x = 1.0f;
}

// Meant to be called for each uniform a program reports: the name picks the slot, the rest is
// stored as given. Naming the same matrix twice keeps the last location.
bool BuiltinShaderParamIndices::CheckMatrixParam(const char* name, int gpuIndex, int rows, int cols, int cbID)
{
    int index = 0;
    // Also false for every name while the lookups are not built, so they must exist before
    // programs are examined.
    if (!IsShaderInstanceMatrixParam(name, &index))
        return false;
    mat[index].gpuIndex = gpuIndex;
    // Rows and columns are narrowed to 16 bits, ample for matrix dimensions.
    mat[index].rows = (int16_t)rows;
    mat[index].cols = (int16_t)cols;
    mat[index].cbID = cbID;
    return true;
}

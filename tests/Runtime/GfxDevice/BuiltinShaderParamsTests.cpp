/*
 * Checks the name tables of the built-in shader parameters and the two small classes that rest on
 * them. The expected names are spelled out here in index order, then compared in both directions:
 * index to name through the getters and name to index through the finders. Further tests cover
 * synonyms and failed lookups, the starting values of a fresh value store, and the recording of
 * instance matrices. The tables have to be initialised before any lookup, which the fixture does
 * once for the whole suite.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"

namespace
{
// The name tables are global state, set up before the first test of the suite and cleaned up after
// the last. The tests only look names up, so they can share one initialisation.
class BuiltinShaderParamsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeBuiltinShaderParamNames(); }
    static void TearDownTestSuite() { CleanupBuiltinShaderParamNames(); }
};

// The tables as published: the names shader programs are written against, index by index.
std::vector<std::string> Numbered(const char* stem, int first, int last)
{
    // Both ends are included: Numbered("_ShadowOffsets", 0, 3) gives four names, from
    // _ShadowOffsets0 to _ShadowOffsets3.
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back(stem + std::to_string(i));
    return out;
}

// Appends the parts in the order given. The position of a name in the result is the index it is
// expected to have, so moving a part shifts everything after it.
std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const std::vector<std::string>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Keeps the order of the stems, so the same list can produce two parallel blocks that differ only
// in their suffix.
std::vector<std::string> Suffixed(const std::vector<std::string>& stems, const char* suffix)
{
    std::vector<std::string> out;
    for (const std::string& stem : stems)
        out.push_back(stem + suffix);
    return out;
}

// Builds the 180 vector names in index order. A name inserted in the middle moves all later
// indices, and the fixed indices in NamesAndSynonymsResolve then have to move too.
std::vector<std::string> ExpectedVectorNames()
{
    // These 20 stems are used twice, for the _TexelSize block at 106 to 125 and the _HDR block at
    // 127 to 146. The list differs from the texture table below, for example in _LightTextureB0
    // and _GUIClipTexture, so one can't stand in for the other.
    const std::vector<std::string> textured = { "white", "black", "red", "gray", "grey", "grayscaleRamp",
                                                "greyscaleRamp", "bump", "blackCube", "lightmap", "korva_Lightmap",
                                                "korva_LightmapInd", "korva_DynamicLightmap",
                                                "korva_DynamicLightmapDirectionality", "_LightTextureB0",
                                                "_GUIClipTexture", "_DitherMaskLOD", "_DitherMaskLOD2D",
                                                "korva_RandomRotation16", "korva_NHxRoughness" };
    // Light data is grouped by property and not by light, eight entries each: colours at 0,
    // positions at 8, spot directions at 16 and attenuations at 24. The position of light 2 is
    // therefore 8 + 2 = 10.
    return Joined({
        Numbered("korva_LightColor", 0, 7), Numbered("korva_LightPosition", 0, 7), Numbered("korva_SpotDirection", 0, 7),
        Numbered("korva_LightAtten", 0, 7),
        { "glstate_lightmodel_ambient", "_WorldSpaceLightPos0", "_LightColor0", "_WorldSpaceCameraPos",
          "_ProjectionParams", "_ScreenParams", "_ZBufferParams", "korva_OrthoParams", "_LightPositionRange",
          "korva_Ambient", "korva_LightmapFade" },
        Numbered("_ShadowOffsets", 0, 3),
        { "_LightShadowData", "korva_LightShadowBias", "_LightSplitsNear", "_LightSplitsFar" },
        Numbered("korva_ShadowSplitSpheres", 0, 3),
        { "korva_ShadowSplitSqRadii", "korva_ShadowCascadeScales", "korva_ShadowFadeCenterAndType", "korva_LODFade",
          "korva_LightmapST", "korva_DynamicLightmapST", "korva_SHAr", "korva_SHAg", "korva_SHAb", "korva_SHBr",
          "korva_SHBg", "korva_SHBb", "korva_SHC", "_Time", "_SinTime", "_CosTime", "_PiTime", "korva_DeltaTime",
          "korva_4LightPosX0", "korva_4LightPosY0", "korva_4LightPosZ0", "korva_4LightAtten0", "korva_FogStart",
          "korva_FogEnd", "korva_FogDensity", "korva_FogColor", "korva_FogParams", "korva_ColorSpaceGrey",
          "korva_ColorSpaceDouble", "korva_ColorSpaceLuminance", "korva_LightGammaCorrectionConsts",
          "korva_NPOTScale" },
        Numbered("korva_CameraWorldClipPlanes", 0, 5),
        { "korva_AmbientSky", "korva_AmbientEquator", "korva_AmbientGround", "korva_ColorSpaceDielectricSpec" },
        Numbered("_PlanarReflection", 0, 2), Numbered("_PlanarReflectionTangent", 0, 2),
        Numbered("_PlanarReflectionBiTangent", 0, 2),
        Suffixed(textured, "_TexelSize"), { "korva_SpecCube_TexelSize" },
        Suffixed(textured, "_HDR"),
        { "korva_SpecCube0_HDR", "korva_SpecCube0_BoxMax", "korva_SpecCube0_BoxMin", "korva_SpecCube0_ProbePosition",
          "korva_SpecCube1_HDR", "korva_SpecCube1_BoxMax", "korva_SpecCube1_BoxMin", "korva_SpecCube1_ProbePosition",
          "_glesFFColor" },
        Numbered("_glesTextureEnvColor", 0, 3), Numbered("_glesTextureST", 0, 3),
        { "_glesFrontMaterial.emission", "_glesFrontMaterial.ambient", "_glesFrontMaterial.diffuse",
          "_glesFrontMaterial.specular", "_glesFrontMaterial.shininess", "_glesAlphaTestReference", "_glesFogColor",
          "_glesFogParams" },
        Numbered("_glesLightColor", 0, 7),
    });
}

TEST_F(BuiltinShaderParamsTest, EveryIndexHasThePublishedNameAndRoundTrips)
{
    // Each row ties a list of expected names to the getter and the finder of its table, so one
    // loop can check all four tables.
    const struct
    {
        const char* table;
        std::vector<std::string> expected;
        const char* (*name)(int);
        bool (*find)(const char*, int*);
    } tables[] = {
        { "instance matrices",
          { "glstate_matrix_mvp", "glstate_matrix_modelview0", "_Object2World", "_World2Object",
            "glstate_matrix_transpose_modelview0", "glstate_matrix_invtrans_modelview0", "_glesNormalMatrix" },
          GetShaderInstanceMatrixParamName, IsShaderInstanceMatrixParam },
        { "vectors", ExpectedVectorNames(), GetBuiltinVectorParamName, IsVectorBuiltinParam },
        { "matrices",
          { "korva_MatrixV", "glstate_matrix_projection", "korva_MatrixVP", "_WorldToCamera", "_CameraToWorld",
            "_World2Shadow", "_World2Shadow1", "_World2Shadow2", "_World2Shadow3", "korva_LightmapMatrix",
            "_Projector", "_ProjectorDistance", "_ProjectorClip", "_GUIClipTextureMatrix", "_LightMatrix0",
            "korva_CameraProjection", "korva_CameraInvProjection" },
          GetBuiltinMatrixParamName, IsMatrixBuiltinParam },
        { "textures",
          { "white", "black", "red", "gray", "grey", "grayscaleRamp", "greyscaleRamp", "bump", "blackCube",
            "lightmap", "korva_Lightmap", "korva_LightmapInd", "korva_DynamicLightmap", "korva_DynamicDirectionality",
            "korva_DynamicNormal", "_DitherMaskLOD", "_DitherMaskLOD2D", "korva_RandomRotation16",
            "korva_NHxRoughness", "korva_SpecCube0", "korva_SpecCube1", "_PlanarReflectionTex0",
            "_PlanarReflectionTex1", "_PlanarReflectionTex2" },
          GetBuiltinTexEnvParamName, IsTexEnvBuiltinParam },
    };
    // Literal numbers, so that a parameter added to or removed from an enum shows up here even
    // before the names are compared.
    EXPECT_EQ(kShaderInstanceMatCount, 7);
    EXPECT_EQ(kShaderVecCount, 180);
    EXPECT_EQ(kShaderMatCount, 17);
    EXPECT_EQ(kShaderTexEnvCount, 24);
    // Runs parallel to tables: entry t is the count for row t, so both must keep the same order.
    const int counts[] = { kShaderInstanceMatCount, kShaderVecCount, kShaderMatCount, kShaderTexEnvCount };
    for (size_t t = 0; t < std::size(tables); ++t)
    {
        const auto& table = tables[t];
        // Stops the test when the lengths differ, because the loop below indexes the expected
        // names up to the count of the enum.
        ASSERT_EQ((int)table.expected.size(), counts[t]) << table.table;
        for (int i = 0; i < counts[t]; ++i)
        {
            const std::string& expected = table.expected[i];
            const char* name = table.name(i);
            // Must come before the next line, since building a std::string from a null pointer is
            // undefined.
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::string(name), expected) << table.table << " " << i;
            // Starts at -1, which is no valid index, so a finder that returns true without storing
            // an index is caught.
            int found = -1;
            EXPECT_TRUE(table.find(expected.c_str(), &found)) << table.table << " " << expected;
            EXPECT_EQ(found, i) << table.table << " " << expected;
            // The tables are disjoint.
            int other = 0;
            // Each bool adds 0 or 1, so a name known to two tables would give 2. The indices
            // written to other are not looked at.
            int hits = IsShaderInstanceMatrixParam(expected.c_str(), &other) +
                       IsVectorBuiltinParam(expected.c_str(), &other) + IsMatrixBuiltinParam(expected.c_str(), &other) +
                       IsTexEnvBuiltinParam(expected.c_str(), &other);
            EXPECT_EQ(hits, 1) << expected;
        }
    }
}

TEST_F(BuiltinShaderParamsTest, NamesAndSynonymsResolve)
{
    // The glstate_light names map to the start of the property's block plus the light number:
    // light 3's spotDirection is 16 + 3 = 19 and light 1's attenuation is 24 + 1 = 25. Three
    // spellings of the first shadow matrix share index 5. The failing rows cover a name from
    // another table, a wrong case, a light number without a synonym and an empty name.
    const struct
    {
        const char* name;
        bool (*find)(const char*, int*);
        bool found;
        int index;
    } cases[] = {
        { "korva_World2Shadow0", IsMatrixBuiltinParam, true, 5 },
        { "korva_World2Shadow", IsMatrixBuiltinParam, true, 5 },
        { "_World2Shadow", IsMatrixBuiltinParam, true, 5 },
        { "korva_World2Shadow3", IsMatrixBuiltinParam, true, 8 },
        { "glstate_light2_position", IsVectorBuiltinParam, true, 10 },
        { "glstate_light3_spotDirection", IsVectorBuiltinParam, true, 19 },
        { "glstate_light0_diffuse", IsVectorBuiltinParam, true, 0 },
        { "glstate_light1_attenuation", IsVectorBuiltinParam, true, 25 },
        { "_Time", IsVectorBuiltinParam, true, 68 },
        { "korva_SpecCube_TexelSize", IsVectorBuiltinParam, true, 126 },
        { "korva_NHxRoughness_HDR", IsVectorBuiltinParam, true, 146 },
        { "_glesLightColor7", IsVectorBuiltinParam, true, 179 },
        { "_glesFrontMaterial.shininess", IsVectorBuiltinParam, true, 168 },
        { "grey", IsTexEnvBuiltinParam, true, 4 },
        { "_PlanarReflectionTex2", IsTexEnvBuiltinParam, true, 23 },
        { "glstate_matrix_mvp", IsShaderInstanceMatrixParam, true, 0 },
        { "_Object2World", IsShaderInstanceMatrixParam, true, 2 },
        { "glstate_matrix_mvp", IsMatrixBuiltinParam, false, -1 },
        { "_Object2World", IsMatrixBuiltinParam, false, -1 },
        { "_time", IsVectorBuiltinParam, false, -1 },
        { "glstate_light4_position", IsVectorBuiltinParam, false, -1 },
        { "", IsVectorBuiltinParam, false, -1 },
    };
    for (const auto& c : cases)
    {
        // For a name that isn't found the expected index is -1 as well, so a failed lookup must
        // not leave another number behind.
        int index = -1;
        EXPECT_EQ(c.find(c.name, &index), c.found) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
    // A caller that only wants to know whether a name is built in may pass null for the index.
    EXPECT_TRUE(IsVectorBuiltinParam("_Time", nullptr));
    // The way back from an index gives the table's own name and not the synonym that led to it.
    EXPECT_STREQ(GetBuiltinMatrixParamName(5), "_World2Shadow");
    EXPECT_STREQ(GetBuiltinVectorParamName(10), "korva_LightPosition2");
}

TEST_F(BuiltinShaderParamsTest, ValuesStartZeroExceptLightPositions)
{
    // A fresh store, in which nothing has been set before the reads below.
    BuiltinShaderParamValues values;
    int index = 0;
    ASSERT_TRUE(IsVectorBuiltinParam("korva_LightPosition3", &index));
    EXPECT_EQ(values.GetVectorParam(index), Vector4f(1, 0, 0, 0));
    ASSERT_TRUE(IsVectorBuiltinParam("korva_LightColor3", &index));
    EXPECT_EQ(values.GetVectorParam(index), Vector4f(0, 0, 0, 0));
    // Slots 8 to 15 are the block of the eight light positions. Each starts as (1, 0, 0, 0), while
    // every other vector equals a default Vector4f.
    for (int i = 0; i < kShaderVecCount; ++i)
        EXPECT_EQ(values.GetVectorParam(i), (i >= 8 && i < 16) ? Vector4f(1, 0, 0, 0) : Vector4f()) << i;
    // Matrices start with all 16 elements at zero, not as identity, so code that reads one before
    // it is set gets a zero matrix.
    for (int i = 0; i < kShaderMatCount; ++i)
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(values.GetMatrixParam(i)[e], 0.0f) << i;
    for (int i = 0; i < kShaderTexEnvCount; ++i)
    {
        // An unset texture slot has the id 0 and the dimension kTexDimAny.
        EXPECT_EQ(values.GetTexEnvParam(i).GetTextureID(), 0);
        EXPECT_EQ(values.GetTexEnvParam(i).GetTexDim(), kTexDimAny);
    }
}

TEST_F(BuiltinShaderParamsTest, CheckMatrixParamRecordsOnlyInstanceMatrices)
{
    BuiltinShaderParamIndices indices;
    // A gpuIndex of -1 marks an instance matrix that no call has recorded yet.
    for (const auto& m : indices.mat)
        EXPECT_EQ(m.gpuIndex, -1);

    // The arguments after the name are the GPU index, the rows, the columns and the constant
    // buffer id. _World2Object is entry 3 of the instance matrix table, so the record lands in
    // mat[3].
    EXPECT_TRUE(indices.CheckMatrixParam("_World2Object", 12, 4, 3, 2));
    EXPECT_EQ(indices.mat[3].gpuIndex, 12);
    EXPECT_EQ(indices.mat[3].rows, 4);
    EXPECT_EQ(indices.mat[3].cols, 3);
    EXPECT_EQ(indices.mat[3].cbID, 2);

    // A copy taken after one matrix is recorded, so the loop can also show that this record
    // survives the rejected names.
    const BuiltinShaderParamIndices before = indices;
    // One name from the table of other matrices, one vector, one name in no table and an empty
    // one. Each must be refused, even though korva_MatrixV is a built-in matrix.
    for (const char* other : { "korva_MatrixV", "_Time", "_MyMatrix", "" })
    {
        EXPECT_FALSE(indices.CheckMatrixParam(other, 1, 4, 4, 0)) << other;
        // Compares whole records, so a refused name may not change even a single field, such as
        // rows, in any slot.
        for (int i = 0; i < kShaderInstanceMatCount; ++i)
            EXPECT_EQ(std::memcmp(&indices.mat[i], &before.mat[i], sizeof(indices.mat[i])), 0) << other;
    }
}
}

#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"

namespace
{
class BuiltinShaderParamsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeBuiltinShaderParamNames(); }
    static void TearDownTestSuite() { CleanupBuiltinShaderParamNames(); }
};

TEST_F(BuiltinShaderParamsTest, EveryIndexNamesItselfAndRoundTrips)
{
    const struct
    {
        const char* table;
        int count;
        const char* (*name)(int);
        bool (*find)(const char*, int*);
    } tables[] = {
        { "instance matrices", kShaderInstanceMatCount, GetShaderInstanceMatrixParamName, IsShaderInstanceMatrixParam },
        { "vectors", kShaderVecCount, GetBuiltinVectorParamName, IsVectorBuiltinParam },
        { "matrices", kShaderMatCount, GetBuiltinMatrixParamName, IsMatrixBuiltinParam },
        { "textures", kShaderTexEnvCount, GetBuiltinTexEnvParamName, IsTexEnvBuiltinParam },
    };
    EXPECT_EQ(kShaderInstanceMatCount, 7);
    EXPECT_EQ(kShaderVecCount, 180);
    EXPECT_EQ(kShaderMatCount, 17);
    EXPECT_EQ(kShaderTexEnvCount, 24);
    for (const auto& t : tables)
    {
        for (int i = 0; i < t.count; ++i)
        {
            const char* name = t.name(i);
            ASSERT_NE(name, nullptr);
            EXPECT_GT(std::strlen(name), 0u) << t.table << " " << i;
            int found = -1;
            EXPECT_TRUE(t.find(name, &found)) << t.table << " " << name;
            EXPECT_EQ(found, i) << t.table << " " << name;
            // The tables are disjoint.
            int other = 0;
            int hits = IsShaderInstanceMatrixParam(name, &other) + IsVectorBuiltinParam(name, &other) +
                       IsMatrixBuiltinParam(name, &other) + IsTexEnvBuiltinParam(name, &other);
            EXPECT_EQ(hits, 1) << name;
        }
    }
}

TEST_F(BuiltinShaderParamsTest, NamesAndSynonymsResolve)
{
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
        int index = -1;
        EXPECT_EQ(c.find(c.name, &index), c.found) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
    }
    EXPECT_TRUE(IsVectorBuiltinParam("_Time", nullptr));
    EXPECT_STREQ(GetBuiltinMatrixParamName(5), "_World2Shadow");
    EXPECT_STREQ(GetBuiltinVectorParamName(10), "korva_LightPosition2");
}

TEST_F(BuiltinShaderParamsTest, ValuesStartZeroExceptLightPositions)
{
    BuiltinShaderParamValues values;
    int index = 0;
    ASSERT_TRUE(IsVectorBuiltinParam("korva_LightPosition3", &index));
    EXPECT_EQ(values.GetVectorParam(index), Vector4f(1, 0, 0, 0));
    ASSERT_TRUE(IsVectorBuiltinParam("korva_LightColor3", &index));
    EXPECT_EQ(values.GetVectorParam(index), Vector4f(0, 0, 0, 0));
    for (int i = 0; i < kShaderVecCount; ++i)
        EXPECT_EQ(values.GetVectorParam(i), (i >= 8 && i < 16) ? Vector4f(1, 0, 0, 0) : Vector4f()) << i;
    for (int i = 0; i < kShaderMatCount; ++i)
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(values.GetMatrixParam(i)[e], 0.0f) << i;
    for (int i = 0; i < kShaderTexEnvCount; ++i)
    {
        EXPECT_EQ(values.GetTexEnvParam(i).GetTextureID(), 0);
        EXPECT_EQ(values.GetTexEnvParam(i).GetTexDim(), kTexDimAny);
    }
}

TEST_F(BuiltinShaderParamsTest, CheckMatrixParamRecordsOnlyInstanceMatrices)
{
    BuiltinShaderParamIndices indices;
    for (const auto& m : indices.mat)
        EXPECT_EQ(m.gpuIndex, -1);

    EXPECT_TRUE(indices.CheckMatrixParam("_World2Object", 12, 4, 3, 2));
    EXPECT_EQ(indices.mat[3].gpuIndex, 12);
    EXPECT_EQ(indices.mat[3].rows, 4);
    EXPECT_EQ(indices.mat[3].cols, 3);
    EXPECT_EQ(indices.mat[3].cbID, 2);

    const BuiltinShaderParamIndices before = indices;
    for (const char* other : { "korva_MatrixV", "_Time", "_MyMatrix", "" })
    {
        EXPECT_FALSE(indices.CheckMatrixParam(other, 1, 4, 4, 0)) << other;
        for (int i = 0; i < kShaderInstanceMatCount; ++i)
            EXPECT_EQ(std::memcmp(&indices.mat[i], &before.mat[i], sizeof(indices.mat[i])), 0) << other;
    }
}
}

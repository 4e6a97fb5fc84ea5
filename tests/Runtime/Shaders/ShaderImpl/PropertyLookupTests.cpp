/*
 * Checks where a shader property's value is taken from. A lookup tries the device's built-in
 * values, then the given sheet, then the global sheet, and reports through an output argument
 * which of them answered. When none does, it still returns a usable pointer: zeros, an identity
 * matrix or a default texture environment. The global sheet belongs to the shared pass context and
 * outlives each test, whereas the device is new for every test, so property names are kept
 * distinct and the global sheet must not be left pointing at a test's local textures.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Shaders/ShaderTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

using Vireshold::FastPropertyName;
using Vireshold::PropertySheet;
using Vireshold::TexEnv;
namespace shaderprops = Vireshold::shaderprops;

namespace
{
class PropertyLookupTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, before any SetUp, which needs the shared pass context to
    // exist.
    static void SetUpTestSuite()
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
    }
    void SetUp() override
    {
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        m_Context = Vireshold::g_SharedPassContext;
        ASSERT_NE(m_Context, nullptr);
    }
    void TearDown() override
    {
        // The device is deregistered before it is deleted, so the global pointer does not refer to
        // freed memory.
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    PropertySheet& Globals() { return m_Context->m_Properties; }
    BuiltinShaderParamValues& Builtins() { return m_Device->GetBuiltinParamValues(); }
    // Declares a texture property as a shader would, with a dimension and the name of a default
    // texture but no texture bound. The environment has to be in the entry before
    // InitTextureProperty is called on it.
    TexEnv* Declare(PropertySheet& sheet, const char* name, int dimension, const char* defaultTexture)
    {
        PropertySheet::TextureProperty& property = sheet.GetTexEnvsMap()[PropertyName(name)];
        property.texEnv = KORVA_NEW(TexEnv, kMemShader)(dimension, defaultTexture);
        sheet.InitTextureProperty(PropertyName(name), property, nullptr);
        return property.texEnv;
    }

    RecordingGfxDevice* m_Device = nullptr;
    Vireshold::ShaderPassContext* m_Context = nullptr;
};

TEST_F(PropertyLookupTest, ValuesComeFromBuiltinsThenTheSheetThenTheGlobalSheet)
{
    PropertySheet sheet;
    Builtins().SetVectorParam(kShaderVecTime, Vector4f(1.0f, 2.0f, 3.0f, 4.0f));
    Matrix4x4f view;
    view.SetIdentity();
    // Elements are stored by column, so index 12 is row 0, column 3, which the checks below read
    // with Get(0, 3).
    view[12] = 5.0f;
    Builtins().SetMatrixParam(kShaderMatView, view);

    // The same name is set as a float, a vector and a matrix. The kinds are kept apart, so each
    // lookup must find its own value and not disturb the others.
    sheet.SetFloat(PropertyName("_LookupBoth"), 1.0f);
    sheet.SetVector(PropertyName("_LookupBoth"), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    sheet.SetMatrix(PropertyName("_LookupBoth"), view);
    // Differs from the sheet's 1.0, so the result shows that the sheet hides the global value.
    Globals().SetFloat(PropertyName("_LookupBoth"), 2.0f);
    Globals().SetFloat(PropertyName("_LookupGlobal"), 3.0f);
    Globals().SetVector(PropertyName("_LookupGlobal"), Vector4f(3.0f, 3.0f, 3.0f, 3.0f));

    const struct
    {
        FastPropertyName name;
        shaderprops::PropertyLocation location;
        // Asking for a built-in vector as a float gives its first component, hence 1.0 for _Time.
        // An unset or unknown name gives 0.
        float value;
    } floats[] = {
        { FastPropertyName(), shaderprops::kUninitialisedProperty, 0.0f },
        { PropertyName("_Time"), shaderprops::kBuiltinProperty, 1.0f },
        { PropertyName("_LookupBoth"), shaderprops::kLocalProperty, 1.0f },
        { PropertyName("_LookupGlobal"), shaderprops::kGlobalProperty, 3.0f },
        { PropertyName("_LookupNowhere"), shaderprops::kNotFoundProperty, 0.0f },
    };
    for (const auto& c : floats)
    {
        shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
        const float* value = shaderprops::GetFloat(&sheet, *m_Context, c.name, location);
        EXPECT_EQ(location, c.location) << c.name.GetName();
        EXPECT_EQ(*value, c.value) << c.name.GetName();
    }

    shaderprops::PropertyLocation location;
    const Vector4f* time = shaderprops::GetVector(&sheet, *m_Context, PropertyName("_Time"), location);
    EXPECT_EQ(location, shaderprops::kBuiltinProperty);
    // Compares addresses: the lookup hands out the device's own value and not a copy.
    EXPECT_EQ(time, &Builtins().GetVectorParam(kShaderVecTime));
    EXPECT_EQ(shaderprops::GetVector(&sheet, *m_Context, PropertyName("_LookupGlobal"), location)->w, 3.0f);
    EXPECT_EQ(location, shaderprops::kGlobalProperty);
    // Without a sheet the search goes on to the global one, which has _LookupBoth only as a float,
    // so the vector is not found and reads as zeros.
    const Vector4f* missing = shaderprops::GetVector(nullptr, *m_Context, PropertyName("_LookupBoth"), location);
    EXPECT_EQ(location, shaderprops::kNotFoundProperty);
    EXPECT_EQ(missing->x + missing->y + missing->z + missing->w, 0.0f);
    shaderprops::GetVector(&sheet, *m_Context, FastPropertyName(), location);
    EXPECT_EQ(location, shaderprops::kUninitialisedProperty);

    EXPECT_EQ(shaderprops::GetMatrix(&sheet, *m_Context, PropertyName("korva_MatrixV"), location)->Get(0, 3), 5.0f);
    EXPECT_EQ(location, shaderprops::kBuiltinProperty);
    EXPECT_EQ(shaderprops::GetMatrix(&sheet, *m_Context, PropertyName("_LookupBoth"), location)->Get(0, 3), 5.0f);
    EXPECT_EQ(location, shaderprops::kLocalProperty);
    // Both names end in the identity matrix, and only the location tells a name that was never set
    // from one that was looked for in vain.
    for (FastPropertyName name : { PropertyName("_LookupNowhere"), FastPropertyName() })
    {
        const Matrix4x4f* matrix = shaderprops::GetMatrix(&sheet, *m_Context, name, location);
        EXPECT_TRUE(matrix->IsIdentity(1e-6f));
        EXPECT_EQ(location, name.IsValid() ? shaderprops::kNotFoundProperty : shaderprops::kUninitialisedProperty);
    }
    // A vector id indexes past the matrix table: no built-in matrix answers it.
    EXPECT_TRUE(shaderprops::GetMatrix(&sheet, *m_Context, PropertyName("_CosTime"), location)->IsIdentity(1e-6f));
    EXPECT_EQ(location, shaderprops::kNotFoundProperty);
}

// A stored handle of 0 counts as no buffer, so the search goes on as if the entry were absent: 0
// in the sheet gives way to the global 5. With 0 in the global sheet as well, the property is
// reported as not found.
TEST_F(PropertyLookupTest, ComputeBufferHandleZeroFallsThrough)
{
    PropertySheet sheet;
    sheet.SetComputeBuffer(PropertyName("_BufferZeroHere"), 0);
    Globals().SetComputeBuffer(PropertyName("_BufferZeroHere"), 5);
    sheet.SetComputeBuffer(PropertyName("_BufferHere"), 3);
    Globals().SetComputeBuffer(PropertyName("_BufferZeroEverywhere"), 0);

    const struct
    {
        const char* name;
        shaderprops::PropertyLocation location;
        ComputeBufferID value;
    } cases[] = {
        { "_BufferZeroHere", shaderprops::kGlobalProperty, 5 },
        { "_BufferHere", shaderprops::kLocalProperty, 3 },
        { "_BufferZeroEverywhere", shaderprops::kNotFoundProperty, 0 },
        { "_BufferNowhere", shaderprops::kNotFoundProperty, 0 },
    };
    for (const auto& c : cases)
    {
        shaderprops::PropertyLocation location;
        EXPECT_EQ(*shaderprops::GetComputeBuffer(&sheet, *m_Context, PropertyName(c.name), location), c.value)
            << c.name;
        EXPECT_EQ(location, c.location) << c.name;
    }
    shaderprops::PropertyLocation location;
    shaderprops::GetComputeBuffer(&sheet, *m_Context, FastPropertyName(), location);
    EXPECT_EQ(location, shaderprops::kUninitialisedProperty);
}

TEST_F(PropertyLookupTest, TexEnvLookupFollowsBuiltinsSheetDefaultsAndGlobals)
{
    TestTexture white(11, kTexDim2D);
    // Index 0 is the slot of the built-in name "white". Binding a 2D texture there lets the rows
    // below tell a matching dimension from a wrong one.
    TexEnv* deviceWhite = &Builtins().GetWritableTexEnvParam(0);
    deviceWhite->InitFromTexture(&white, nullptr, -1, nullptr, -1);
    TestTexture flat(21, kTexDim2D);
    TestTexture cube(22, kTexDimCUBE);
    TestTexture global(31, kTexDim2D);

    // Declared after the textures, so it is destroyed before the ones bound in it.
    PropertySheet sheet;
    TexEnv* local = sheet.SetTexture(PropertyName("_EnvLocal"), &flat);
    TexEnv* localCube = sheet.SetTexture(PropertyName("_EnvLocalCube"), &cube);
    TexEnv* unbound = sheet.SetTexture(PropertyName("_EnvUnbound"), nullptr);
    Declare(sheet, "_EnvWhiteDefault", kTexDim2D, "white");
    // The default is kept as a name and resolved at lookup, so the global texture it refers to can
    // be set afterwards, as the next line does.
    Declare(sheet, "_EnvGlobalDefault", kTexDim2D, "_EnvGlobalFallback");
    TexEnv* fallback = Globals().SetTexture(PropertyName("_EnvGlobalFallback"), &global);
    TexEnv* globalOnly = Globals().SetTexture(PropertyName("_EnvGlobalOnly"), &global);
    TexEnv* shadowed = Globals().SetTexture(PropertyName("_EnvLocal"), &global);

    const struct
    {
        const char* name;
        // The requested dimension has to fit the texture found, and kTexDimAny accepts whatever is
        // there. A 2D texture asked for as a cube is passed over, and the search ends in the
        // default environment for cubes.
        int dimension;
        shaderprops::PropertyLocation location;
        TexEnv* expected;
    } cases[] = {
        { "white", kTexDim2D, shaderprops::kBuiltinProperty, deviceWhite },
        { "white", kTexDimAny, shaderprops::kBuiltinProperty, deviceWhite },
        { "white", kTexDimCUBE, shaderprops::kNotFoundProperty, Vireshold::GetDefaultTexEnv(kTexDimCUBE) },
        { "_EnvLocal", kTexDim2D, shaderprops::kLocalProperty, local },
        { "_EnvLocalCube", kTexDimAny, shaderprops::kLocalProperty, localCube },
        // Not a cube in the sheet: the global one is 2D as well.
        { "_EnvLocal", kTexDimCUBE, shaderprops::kNotFoundProperty, Vireshold::GetDefaultTexEnv(kTexDimCUBE) },
        { "_EnvWhiteDefault", kTexDim2D, shaderprops::kBuiltinProperty, deviceWhite },
        { "_EnvGlobalDefault", kTexDim2D, shaderprops::kGlobalProperty, fallback },
        { "_EnvGlobalOnly", kTexDim2D, shaderprops::kGlobalProperty, globalOnly },
        { "_EnvUnbound", kTexDim2D, shaderprops::kNotFoundProperty, Vireshold::GetDefaultTexEnv(kTexDim2D) },
        { "_EnvNowhere", kTexDim3D, shaderprops::kNotFoundProperty, Vireshold::GetDefaultTexEnv(kTexDim3D) },
    };
    for (const auto& c : cases)
    {
        shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
        TexEnv* env = shaderprops::GetTexEnv(&sheet, *m_Context, PropertyName(c.name), c.dimension, location);
        // Pointers are compared, so GetDefaultTexEnv must give the same object each time for one
        // dimension.
        EXPECT_EQ(env, c.expected) << c.name << " " << c.dimension;
        EXPECT_EQ(location, c.location) << c.name << " " << c.dimension;
    }
    // Setting a null texture still creates an environment, and the global entry for _EnvLocal is a
    // separate object from the sheet's entry of the same name.
    EXPECT_NE(unbound, nullptr);
    EXPECT_NE(shadowed, local);

    // The default environments: dimension and declared dimension d, nothing bound.
    for (int d = kTexDimNone; d <= kTexDimAny; ++d)
    {
        const TexEnv* env = Vireshold::GetDefaultTexEnv(d);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(env->GetTexDim(), d);
        EXPECT_EQ(env->GetDeclaredTexDim(), d);
        EXPECT_EQ(env->GetTextureID(), 0);
        EXPECT_FALSE(env->GetDefaultTextureName().IsValid());
    }

    // Reports the dimension of what a name refers to. An entry with nothing bound gives
    // kTexDimNone, whereas a name found nowhere gives kTexDimUnknown; the null sheet makes
    // _EnvLocalCube such a name, since it is set in the local sheet only.
    const struct
    {
        const PropertySheet* sheet;
        const char* name;
        int dimension;
    } infos[] = {
        { &sheet, "_EnvLocalCube", kTexDimCUBE },
        { &sheet, "_EnvUnbound", kTexDimNone },
        { &sheet, "_EnvGlobalOnly", kTexDim2D },
        { nullptr, "_EnvLocalCube", kTexDimUnknown },
        { &sheet, "_EnvNowhere", kTexDimUnknown },
        { &sheet, "white", kTexDim2D },
        { &sheet, "black", kTexDimAny },
    };
    for (const auto& c : infos)
    {
        // Starts at a value that none of the rows expects, so a lookup that leaves it unwritten
        // fails.
        int dimension = 99;
        shaderprops::GetTexEnvInfo(c.sheet, *m_Context, PropertyName(c.name), dimension);
        EXPECT_EQ(dimension, c.dimension) << c.name;
    }

    // These environments stay in the global sheet after the test, but the texture bound to them is
    // a local variable, so they are cleaned up before it goes out of scope. The three names were
    // set above, so find succeeds.
    for (const char* name : { "_EnvGlobalFallback", "_EnvGlobalOnly", "_EnvLocal" })
        Globals().GetTexEnvsMap().find(PropertyName(name))->second.texEnv->MainThreadCleanup();
}
}

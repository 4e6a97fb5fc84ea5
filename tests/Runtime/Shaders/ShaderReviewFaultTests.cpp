// Shader passes removed at run time, made-up property ids and constant buffer sizes from a shader file.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderModelTestSupport.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Shaders/ShaderTestSupport.h"
#include "Tools/DataBuilder/BuiltinShaders.h"

namespace
{
using namespace shadermodel;
using Korva::Material;
using Vireshold::FastPropertyName;

// Fixture that installs the built-in error shader as the default shader for each test and
// afterwards removes it, the shaders made from text and the objects listed in m_Made.
class ShaderReviewFaultTest : public ShaderModelTest
{
protected:
    void SetUp() override
    {
        ShaderModelTest::SetUp();
        m_Shaders = std::make_unique<TestShaders>();
        Shader* shader = m_Shaders->FromText(GetBuiltinShaderText("Internal-ErrorShader.shader"), false);
        // Remembered because TearDown deletes the parsed form itself, at a point where the shader
        // that pointed to it is already gone.
        m_DefaultParsed = shader->GetParsedShader();
        Shader::SetDefault(shader);
    }
    void TearDown() override
    {
        // Ids are stored in place of pointers, so an object that a test has already destroyed is
        // looked up as null and skipped.
        for (int id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        m_Shaders.reset();
        Shader::SetDefault(nullptr);
        if (m_DefaultParsed != nullptr)
            KORVA_DELETE(m_DefaultParsed, kMemShader);
        // Swapping with an empty vector also gives up the storage, which clear() does not. Entries
        // left in these static lists would carry over into the next test.
        std::vector<int>().swap(Shader::ShadersWithErrors());
        std::vector<int>().swap(Shader::ShadersWithUnsupportedState());
        // The base fixture goes last, mirroring SetUp, where it came first.
        ShaderModelTest::TearDown();
    }

    std::unique_ptr<TestShaders> m_Shaders;
    Vireshold::IntShader* m_DefaultParsed = nullptr;
    // Instance ids of objects a test creates itself; TearDown destroys them.
    std::vector<int> m_Made;
};

// Every pass the shader can reach through its parsed form.
bool IsOneOfTheShadersPasses(const Shader& shader, const Vireshold::Pass* pass)
{
    // The pass is compared by address and not dereferenced, so a pointer into a removed sub-shader
    // can be passed in and gives false.
    const Vireshold::IntShader* parsed = shader.GetParsedShader();
    for (int s = 0; parsed != nullptr && s < parsed->GetSubShaderCount(); ++s)
        for (int p = 0; p < parsed->GetSubShader(s).GetTotalPassCount(); ++p)
            if (parsed->GetSubShader(s).GetPass(p) == pass)
                return true;
    return false;
}

TEST_F(ShaderReviewFaultTest, ASubShaderRemovedAtRunTimeTakesTheCachedShadowCasterAlong)
{
    // The shadow caster lives in the first sub-shader, whose grab pass the device stops supporting.
    Shader* shader = m_Shaders->FromText(
        "Shader \"Test/Dropped\" { SubShader { GrabPass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } "
        "SubShader { Pass { } } }");
    ASSERT_EQ(shader->GetParsedShader()->GetSubShaderCount(), 2);
    // Makes sure the cached pass is set before the removal; otherwise the null check further down
    // would prove nothing.
    ASSERT_TRUE(IsOneOfTheShadersPasses(*shader, shader->GetShadowCasterPass()));

    // The capability is switched off after loading, so that the first sub-shader is still present
    // and gets dropped by the later check.
    gGraphicsCaps.hasGrabPass = false;
    // The shader has to be marked before HandleShadersWithErrors runs, since that call does the
    // check whose outcome is read below.
    Shader::MarkShaderStateNotSupported(shader);
    OutputCapture output;
    Shader::HandleShadersWithErrors();

    ASSERT_TRUE(shader->IsSupported());
    ASSERT_EQ(shader->GetParsedShader()->GetSubShaderCount(), 1);
    EXPECT_EQ(shader->GetShadowCasterPass(), nullptr) << "points into the removed sub-shader";
    // With no shadow caster left, the index is back at 0, so the null pass above is what tells
    // this state from a shadow caster at index 0.
    EXPECT_EQ(shader->GetShadowCasterPassIndex(), 0);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);

    // A shader whose shadow caster survives the removal keeps pointing at it.
    gGraphicsCaps.hasGrabPass = true;
    Shader* kept = m_Shaders->FromText(
        "Shader \"Test/Kept\" { SubShader { GrabPass { } Pass { } } "
        "SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    // Grab passes were supported again while this shader was loaded; turning them off now removes
    // its first sub-shader.
    gGraphicsCaps.hasGrabPass = false;
    Shader::MarkShaderStateNotSupported(kept);
    Shader::HandleShadersWithErrors();
    ASSERT_EQ(kept->GetParsedShader()->GetSubShaderCount(), 1);
    EXPECT_TRUE(IsOneOfTheShadersPasses(*kept, kept->GetShadowCasterPass()));
    // The shadow caster is the second pass of the sub-shader that remains, hence index 1.
    EXPECT_EQ(kept->GetShadowCasterPassIndex(), 1);
}

TEST_F(ShaderReviewFaultTest, ASecondSupportCheckTakesAKeptShadowPassOffTheCountOnce)
{
    // An unsupported shadow pass is kept but not counted as usable, at load and again at run time.
    gGraphicsCaps.hasGrabPass = false;
    Shader* shader = m_Shaders->FromText(
        "Shader \"Test/Twice\" { SubShader { Pass { } GrabPass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    ASSERT_TRUE(shader->IsSupported());
    const Vireshold::SubShader& loaded = shader->GetParsedShader()->GetSubShader(0);
    // Both passes stay in the list, but the unsupported grab pass does not count as valid.
    ASSERT_EQ(loaded.GetTotalPassCount(), 2);
    EXPECT_EQ(loaded.GetValidPassCount(), 1);

    // Two rounds show that the count does not drift: taking the kept pass off again at each check
    // would give 0 and then -1 in place of 1.
    for (int check = 1; check <= 2; ++check)
    {
        SCOPED_TRACE(check);
        Shader::MarkShaderStateNotSupported(shader);
        Shader::HandleShadersWithErrors();
        ASSERT_TRUE(shader->IsSupported());
        // Looked up anew in each round, because a check can remove sub-shaders and leave an older
        // reference dangling.
        const Vireshold::SubShader& sub = shader->GetParsedShader()->GetSubShader(0);
        EXPECT_EQ(sub.GetTotalPassCount(), 2);
        EXPECT_EQ(sub.GetValidPassCount(), 1);
    }
}

// Ids a script may pass as a plain integer: built-in tags with an index past their table.
const struct
{
    const char* label;
    // The top two bits select the table, 1 for vectors, 2 for matrices and 3 for textures, and the
    // low 30 bits are the index. So 0x7FFFFFFF is vector 0x3FFFFFFF, and -2, which is 0xFFFFFFFE,
    // is texture 0x3FFFFFFE. A count used as an index is the first one past the end of its own
    // table.
    uint32_t id;
} kHostileIDs[] = {
    { "vector 180", 0x40000000u | kShaderVecCount },
    { "vector 0x3FFFFFFF", 0x7FFFFFFFu },
    { "matrix 17", 0x80000000u | kShaderMatCount },
    { "matrix 180", 0x80000000u | kShaderVecCount },
    { "matrix 0x3FFFFFFF", 0xBFFFFFFFu },
    { "texture 24", 0xC0000000u | kShaderTexEnvCount },
    { "texture 1000000", 0xC0000000u | 1000000u },
    { "-2", 0xFFFFFFFEu },
};

// Writes the raw index and skips Init, which PropertyName uses to turn a text into a name, so any
// bit pattern can be formed.
FastPropertyName MadeUp(uint32_t id)
{
    FastPropertyName name;
    name.index = (int32_t)id;
    return name;
}

TEST_F(ShaderReviewFaultTest, MadeUpBuiltinIdsNameNothingAndFindNothing)
{
    for (const auto& c : kHostileIDs)
    {
        SCOPED_TRACE(c.label);
        const FastPropertyName name = MadeUp(c.id);
        EXPECT_TRUE(name.IsBuiltinOutOfRange());
        EXPECT_STREQ(name.GetName(), "<noninit>");

        // Set to a different value before each lookup, so that kNotFoundProperty afterwards must
        // have been written by the call.
        Vireshold::shaderprops::PropertyLocation location = Vireshold::shaderprops::kLocalProperty;
        // Even when nothing is found the returned pointer can be read, and it yields 0.
        EXPECT_EQ(*Vireshold::shaderprops::GetFloat(nullptr, *m_Context, name, location), 0.0f);
        EXPECT_EQ(location, Vireshold::shaderprops::kNotFoundProperty);
        location = Vireshold::shaderprops::kLocalProperty;
        Vireshold::shaderprops::GetVector(nullptr, *m_Context, name, location);
        EXPECT_EQ(location, Vireshold::shaderprops::kNotFoundProperty);
        location = Vireshold::shaderprops::kLocalProperty;
        Vireshold::shaderprops::GetMatrix(nullptr, *m_Context, name, location);
        EXPECT_EQ(location, Vireshold::shaderprops::kNotFoundProperty);
        location = Vireshold::shaderprops::kLocalProperty;
        Vireshold::shaderprops::GetTexEnv(nullptr, *m_Context, name, kTexDimAny, location);
        EXPECT_EQ(location, Vireshold::shaderprops::kNotFoundProperty);
        int dimension = 0;
        Vireshold::shaderprops::GetTexEnvInfo(nullptr, *m_Context, name, dimension);
        // The result is compared for texture ids; for the vector and matrix ids the call just has
        // to get through.
        if (name.IsBuiltinTexEnv())
            EXPECT_EQ(dimension, kTexDimUnknown);
    }
    // The last index of each table is still a built-in.
    for (uint32_t id : { 0x40000000u | (kShaderVecCount - 1), 0x80000000u | (kShaderMatCount - 1),
                         0xC0000000u | (kShaderTexEnvCount - 1) })
    {
        // Count minus one is the highest valid index, which catches a bounds check that is off by
        // one.
        EXPECT_FALSE(MadeUp(id).IsBuiltinOutOfRange()) << std::hex << id;
        EXPECT_STRNE(MadeUp(id).GetName(), "<noninit>") << std::hex << id;
    }
}

TEST_F(ShaderReviewFaultTest, MaterialSettersRefuseMadeUpBuiltinIds)
{
    Shader* shader = m_Shaders->FromText(
        "Shader \"Test/Props\" { Properties { _MainTex (\"Base\", 2D) = \"white\" { } } SubShader { Pass { } } }");
    Material* material = CreateObjectFromCode<Material>();
    m_Made.push_back(material->GetInstanceID());
    material->SetShader(shader);
    TestTexture* texture = KORVA_NEW(TestTexture, kMemTexture)(77, kTexDim2D);
    // The texture needs its instance id before the next line can record it for TearDown.
    Object::AllocateAndAssignInstanceID(texture);
    m_Made.push_back(texture->GetInstanceID());

    for (const auto& c : kHostileIDs)
    {
        SCOPED_TRACE(c.label);
        const FastPropertyName name = MadeUp(c.id);
        // Created for each row, so the refusals counted below belong to this id alone.
        LogCapture log;
        material->SetTexture(name, texture);
        material->SetFloat(name, 1.0f);
        material->SetColor(name, ColorRGBAf(1, 1, 1, 1));
        material->SetColorIndexed(name, 0, 1.0f);
        material->SetMatrix(name, Matrix4x4f::identity);
        material->SetTextureOffset(name, Vector2f(1, 1));
        material->SetTextureScale(name, Vector2f(2, 2));
        material->SetTextureScaleAndOffsetIndexed(name, 1, 3.0f);
        // Counts the error lines that name this id. The id is printed as a signed number, so
        // 0xFFFFFFFE is searched for as -2.
        size_t refusals = 0;
        for (const LogCapture::Line& line : log.Lines())
            refusals += line.kind == LogType_Error &&
                        line.text.find(std::to_string((int32_t)c.id) + " is not a shader property id") !=
                            std::string::npos;
        // Eight setters are called above, and each must refuse with exactly one error.
        EXPECT_EQ(refusals, 8u);
        // A refused set must leave nothing behind that a getter could find.
        EXPECT_EQ(material->GetTexture(name), nullptr);
        EXPECT_FALSE(material->HasProperty(name));
    }
    // An interned name still works.
    material->SetTexture(PropertyName("_MainTex"), texture);
    EXPECT_EQ(material->GetTexture(PropertyName("_MainTex")), texture);
}

TEST_F(ShaderReviewFaultTest, ConstantBufferSizesTheDeviceCannotHoldAreRefused)
{
    const struct
    {
        const char* size;
        // The value after number parsing, which the error message quotes; 99999999999 does not fit
        // and becomes INT32_MAX.
        int32_t parsed;
        // Accepted sizes are rounded up to a multiple of 16, so 20 becomes 32. 65520 is already a
        // multiple and passes, while 65521 would round to 65536 and is refused. Rounding INT32_MAX
        // up would overflow an int, and negative sizes are refused as well.
        int32_t built; // 0: refused
    } cases[] = {
        { "32", 32, 32 },
        { "20", 20, 32 },
        { "65520", 65520, 65520 },
        { "65521", 65521, 0 },
        { "1000000000", 1000000000, 0 },
        { "2147483647", INT32_MAX, 0 },
        { "99999999999", INT32_MAX, 0 },
        { "-16", -16, 0 },
        { "-2147483648", INT32_MIN, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        const std::string text = std::string("Shader \"Test/CB\" { SubShader { Pass { Program \"vp\" { "
                                             "SubProgram \"gles3 \" { ConstBuffer \"CB\" ") +
                                 c.size + " Vector 0 [_InCB] BindCB \"CB\" 0 \"v-cb\" } } } } }";
        // Scripted before Build, under the same text as the subprogram in the shader, so that the
        // device reports that program as supported.
        m_Device->ScriptGpuProgram("v-cb", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
        LogCapture log;
        Built built;
        Build(built, text, kGfxRendererOpenGLES30);
        ASSERT_NE(built.shader, nullptr) << built.Messages();
        const Vireshold::Program* program =
            built.shader->GetSubShader(0).GetPass(0)->GetState().GetProgram(kShaderVertex);
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->GetSubProgramCount(), 1);
        const GpuProgramParameters::ConstantBufferList& buffers =
            program->GetSubProgram(0)->GetParams().GetConstantBuffers();
        // A refused buffer is still in the list, with size 0, so the entry can be read for each
        // row.
        ASSERT_EQ(buffers.size(), 1u);
        EXPECT_EQ(buffers[0].m_Size, c.built);
        // The message is looked up with the parsed size, as the built size of a refused buffer is
        // just 0.
        const bool refused = log.HasError("constant buffer 'CB' size " + std::to_string(c.parsed) + " is out of range");
        EXPECT_EQ(refused, c.built == 0);
        // The binding from BindCB is checked for accepted buffers.
        if (c.built != 0)
            EXPECT_EQ(buffers[0].m_BindIndex, 0);
    }
}
}

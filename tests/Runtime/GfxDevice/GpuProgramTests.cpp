/*
 * Follows shader text from its prefix check through program creation, the splitting of one text
 * into stages, and the parameter tables that go with a program. The fixture installs a recording
 * device globally, and the creation tests switch its renderer, so the same text can be accepted in
 * one case and refused in another. The table tests add parameters first and read them back
 * afterwards; MakeReady or a call to GetValueParams brings the tables into their sorted state, and
 * a later addition ends it. Lookups go by interned name, and the tests of plain text functions
 * need no fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "LogCapture.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"

using Vireshold::FastPropertyName;

namespace
{
// Interning gives equal names for equal text, so a test can add a parameter by its string and find
// it again through a name built separately.
FastPropertyName Name(const char* text)
{
    FastPropertyName name;
    name.Init(text);
    return name;
}

class GpuProgramTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, and nothing here undoes it between tests.
    // Names interned by one test therefore remain, so expected ids are taken from Name instead of
    // being written as numbers.
    static void SetUpTestSuite()
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
    }
    void SetUp() override
    {
        // CreateGpuProgram takes only a text and an output, so the renderer it goes by comes from
        // the globally installed device. The device has to be in place before a test picks a
        // renderer.
        m_Device = new RecordingGfxDevice();
        SetGfxDevice(m_Device);
        // Metal programs compile on the recording Metal layer's device.
        MTLSetSystemDeviceAvailable(true);
        m_MetalDevice = MTLCreateSystemDefaultDevice();
        metal::g_Device = m_MetalDevice;
    }
    void TearDown() override
    {
        // Both globals are cleared before the objects behind them are released, so neither is left
        // pointing at a destroyed device.
        metal::g_Device = nullptr;
        MTLReleaseDevice(m_MetalDevice);
        MTLSetSystemDeviceAvailable(false);
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    RecordingGfxDevice* m_Device = nullptr;
    MTLDevice* m_MetalDevice = nullptr;
};

// The text a created program kept, and which kind of program it is.
std::string Describe(GpuProgram* program)
{
    // A null pointer would fail both casts below and come out as "other", which would hide the
    // difference between no program and one of an unexpected class.
    if (program == nullptr)
        return "null";
    // Without a context an OpenGL ES program cannot compile; its text is checked on a real one.
    if (dynamic_cast<GlslGpuProgramGLES*>(program) != nullptr)
        return "gles";
    // The result joins the shader type and the source the function was built from. "metal_fs
    // fragment half4 xlatMtlMain()" becomes "metal2:fragment half4 xlatMtlMain()", which also
    // shows that the tag and the space after it are removed before compiling.
    if (GpuProgramMetal* metal = dynamic_cast<GpuProgramMetal*>(program))
        return "metal" + std::to_string(metal->GetShaderType()) + ":" +
               (metal->GetFunction() != nullptr ? metal->GetFunction()->source() : std::string("no function"));
    return "other";
}

TEST_F(GpuProgramTest, PrefixTableDecidesUsabilityAndCreationPerRenderer)
{
    // The rows pin down which tag wins when one is the start of another. "!!GLES31 newer tag" also
    // begins with "!!GLES", yet OpenGL ES 2.0 refuses it, so it counts as a "!!GLES3" text, while
    // "!!GLESx body" falls back to the shorter tag.
    const struct
    {
        GfxDeviceRenderer renderer;
        const char* text;
        // 0 means the renderer accepts the text and 1 that it refuses it. Acceptance does not
        // promise a program: "agal_ps body" gives 0 on OpenGL ES 2.0 and still creates nothing.
        int usable;
        const char* created;
    } cases[] = {
        { kGfxRendererOpenGLES20, "!!GLES3#version 300 es", 1, "null" },
        { kGfxRendererOpenGLES30, "!!GLES3#version 300 es", 0, "gles" },
        { kGfxRendererOpenGLES20, "!!GLES31 newer tag", 1, "null" },
        { kGfxRendererOpenGLES30, "!!GLES31 newer tag", 0, "gles" },
        { kGfxRendererOpenGLES20, "!!GLESx body", 0, "gles" },
        { kGfxRendererOpenGLES30, "!!GLESx body", 1, "null" },
        { kGfxRendererMetal, "!!GLESx body", 1, "null" },
        { kGfxRendererMetal, "metal_vs vertex float4 xlatMtlMain()", 0, "metal1:vertex float4 xlatMtlMain()" },
        { kGfxRendererMetal, "metal_fs fragment half4 xlatMtlMain()", 0, "metal2:fragment half4 xlatMtlMain()" },
        { kGfxRendererOpenGLES30, "metal_vs vertex", 1, "null" },
        { kGfxRendererOpenGLES30, "!!GLSL body", 1, "null" },
        { kGfxRendererOpenGLES20, "vs_2_0 body", 1, "null" },
        { kGfxRendererOpenGLES20, "ps_4_0_level_9 body", 1, "null" },
        { kGfxRendererOpenGLES20, "sce_fp_rsx body", 1, "null" },
        { kGfxRendererOpenGLES20, "sce_gs body", 1, "null" },
        { kGfxRendererOpenGLES20, "agal_ps body", 0, "null" },
        // The null renderer accepts every text; creation still goes by the table.
        { kGfxRendererNull, "!!GLSL body", 0, "null" },
        { kGfxRendererNull, "!!GLES3 body", 0, "null" },
        { kGfxRendererNull, "vs_5_0 body", 0, "null" },
    };
    for (const auto& c : cases)
    {
        m_Device->SetRenderer(c.renderer);
        EXPECT_EQ(CheckGpuProgramUsable(c.text), c.usable) << c.renderer << " " << c.text;
        LogCapture log;
        CreateGpuProgramOutput output;
        GpuProgram* program = CreateGpuProgram(c.text, output);
        EXPECT_EQ(Describe(program), c.created) << c.renderer << " " << c.text;
        // A known tag that yields no program for this renderer stays silent, unlike the unknown
        // texts in a later test, which each log one line.
        EXPECT_TRUE(log.Lines().empty()) << c.text;
        delete program;
    }
}

TEST_F(GpuProgramTest, CreatedProgramsCarryTheirTypeAndSupport)
{
    m_Device->SetRenderer(kGfxRendererOpenGLES30);
    CreateGpuProgramOutput output;
    GpuProgram* gles = CreateGpuProgram("!!GLES3 x", output);
    ASSERT_NE(gles, nullptr);
    EXPECT_EQ(gles->GetImplType(), kGpuProgramImplGLES);
    // No context to compile in.
    EXPECT_FALSE(gles->IsSupported());
    // Only the support flag changes here, as there is still no context to compile in. IsSupported
    // follows that flag.
    gles->SetNotSupported(false);
    EXPECT_TRUE(gles->IsSupported());
    delete gles;

    m_Device->SetRenderer(kGfxRendererMetal);
    GpuProgram* metal = CreateGpuProgram("metal_fs fragment half4 xlatMtlMain()", output);
    ASSERT_NE(metal, nullptr);
    // The implementation type of a Metal program depends on its stage: 2 for this fragment text
    // and 1 for the vertex text further down.
    EXPECT_EQ(metal->GetImplType(), 2);
    EXPECT_EQ(metal->GetGpuProgramLevel(), 2);
    EXPECT_TRUE(metal->IsSupported());
    delete metal;
    // A text without the entry point is kept as an unsupported program.
    LogCapture log;
    GpuProgram* noEntry = CreateGpuProgram("metal_vs y", output);
    // A failed Metal compile still returns an object, so callers must ask IsSupported and cannot
    // take a non-null result for a working program.
    ASSERT_NE(noEntry, nullptr);
    EXPECT_EQ(noEntry->GetImplType(), 1);
    EXPECT_FALSE(noEntry->IsSupported());
    delete noEntry;
}

TEST_F(GpuProgramTest, UnknownErrorAndEmptyTextsAreReportedAndCreateNothing)
{
    m_Device->SetRenderer(kGfxRendererOpenGLES30);
    const struct
    {
        const char* text;
        int usable;
        LogType kind;
        // Matched as a part of the logged line, so a row may give just the piece that matters. The
        // warning quotes at most the first ten characters: "0123456789abcdef" appears as
        // '0123456789', while the eight of "!!error2" appear whole.
        const char* message;
    } cases[] = {
        { "!!error", 0, LogType_Debug, "Shader had programs with errors, disabling subshader\n" },
        { "", 0, LogType_Warning, "GpuProgram creation error: empty shader string" },
        { "0123456789abcdef", 0, LogType_Warning,
          "Failed to create a shader variant (starts with '0123456789'). You probably have precompiled shader asset "
          "from an old Korva version." },
        // Usable 1, but a text that reaches creation anyway falls through to the unknown-text warning.
        { "3.0-!!ARBfp1.0 body", 1, LogType_Warning, "(starts with '3.0-!!ARBf')" },
        // Only the exact text counts as a failed offline compile.
        { "!!error2", 0, LogType_Warning, "(starts with '!!error2')" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CheckGpuProgramUsable(c.text), c.usable) << c.text;
        LogCapture log;
        CreateGpuProgramOutput output;
        EXPECT_EQ(CreateGpuProgram(c.text, output), nullptr) << c.text;
        const std::vector<LogCapture::Line> lines = log.Lines();
        // Exactly one line is required, so a text that took two of the reporting paths would fail
        // here. The assertion also guards the lines[0] accesses below.
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_EQ(lines[0].kind, c.kind) << c.text;
        EXPECT_NE(lines[0].text.find(c.message), std::string::npos) << lines[0].text;
    }
}

TEST_F(GpuProgramTest, DeviceCreationForwardsToThePrefixTable)
{
    m_Device->SetRenderer(kGfxRendererOpenGLES20);
    CreateGpuProgramOutput output;
    GpuProgram* program = m_Device->CreateGpuProgram("!!GLES body", output);
    EXPECT_EQ(Describe(program), "gles");
    m_Device->DestroyGpuProgram(program);
    EXPECT_EQ(m_Device->CountOf("DestroyGpuProgram"), 1u);
}

TEST_F(GpuProgramTest, CreationOutputMakesItsObjectsOnceAndOwnsThem)
{
    CreateGpuProgramOutput output;
    // The getters do not create anything: they give null until the matching Create call has run.
    // Repeated Create calls return the same object, so references taken earlier stay valid.
    EXPECT_EQ(output.GetParams(), nullptr);
    EXPECT_EQ(output.GetChannelAssigns(), nullptr);
    GpuProgramParameters& params = output.CreateParams();
    EXPECT_EQ(&output.CreateParams(), &params);
    ChannelAssigns& channels = output.CreateChannelAssigns();
    EXPECT_EQ(&output.CreateChannelAssigns(), &channels);
    EXPECT_STREQ(output.GetShaderName(), "");
}

TEST(GpuProgramText, ShaderParameterArrays)
{
    // Either an array size above 1 or a "[0]" suffix makes an array. "ab" with size 2 passes by
    // size and "ab[0]" with size 1 by suffix, whereas "[0]" alone fails because no name precedes
    // the suffix, and "ab[1]" has the wrong index.
    const struct
    {
        const char* name;
        int arraySize;
        bool result;
        bool endsWithIndex;
    } cases[] = {
        { "ab[0]", 1, true, true }, { "[0]", 1, false, false }, { "ab", 2, true, false },
        { "ab[0]", 3, true, true }, { "abcd", 1, false, false }, { "ab[1]", 1, false, false },
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected value, so the check fails if the function leaves
        // the flag unwritten, also when it returns false.
        bool flag = !c.endsWithIndex;
        EXPECT_EQ(IsShaderParameterArray(c.name, std::strlen(c.name), c.arraySize, &flag), c.result) << c.name;
        EXPECT_EQ(flag, c.endsWithIndex) << c.name;
        EXPECT_EQ(IsShaderParameterArray(c.name, std::strlen(c.name), c.arraySize, nullptr), c.result) << c.name;
    }
}

TEST(GpuProgramText, ExtractDefineBlock)
{
    // The block starts right after the name and keeps the whitespace that ends it; the remainder
    // loses the directives and one character after #endif. In "two blocks" that character is X and
    // then !, so the remainder joins to "A\nB\nC" and the blocks to "\n1\n 2\n". A nested #if
    // needs its own #endif, and an unterminated block runs to the end of the text.
    const struct
    {
        const char* label;
        const char* source;
        const char* block;
        const char* remainder;
    } cases[] = {
        { "one block", "pre\n#ifdef VERTEX\nvs\n#endif\npost", "\nvs\n", "pre\npost" },
        { "longer name skipped", "#ifdef VERTEXX\nno\n#endif\n#ifdef VERTEX\tyes\n#endif\n", "\tyes\n",
          "#ifdef VERTEXX\nno\n#endif\n" },
        { "nested kept", "#ifdef VERTEX\na\n#if B\nb\n#endif\nc\n#endif\nrest", "\na\n#if B\nb\n#endif\nc\n",
          "rest" },
        { "two blocks", "A\n#ifdef VERTEX\n1\n#endifXB\n#ifdef VERTEX 2\n#endif!C", "\n1\n 2\n", "A\nB\nC" },
        { "no block", "void main() {}\n", "", "void main() {}\n" },
        { "name at the very end", "x #ifdef VERTEX", "", "x #ifdef VERTEX" },
        { "unterminated", "head\n#ifdef VERTEX\nbody\n#if X\n", "\nbody\n#if X\n", "head\n" },
    };
    for (const auto& c : cases)
    {
        // Preset so that a function which appended to the output, or left it alone when there is
        // no block, would be caught.
        KorvaStr remainder = "stale";
        const KorvaStr block = glsl::ExtractDefineBlock("VERTEX", c.source, &remainder);
        EXPECT_EQ(std::string(block.c_str()), c.block) << c.label;
        EXPECT_EQ(std::string(remainder.c_str()), c.remainder) << c.label;
        EXPECT_EQ(std::string(glsl::ExtractDefineBlock("VERTEX", c.source, nullptr).c_str()), c.block) << c.label;
    }

    // The way programs split one text into their stages.
    KorvaStr rest;
    const KorvaStr vertex = glsl::ExtractDefineBlock(
        "VERTEX", "common\n#ifdef VERTEX\nv\n#endif\n#ifdef FRAGMENT\nf\n#endif\n", &rest);
    // The second call works on what the first left over, "common\n#ifdef FRAGMENT\nf\n#endif\n",
    // so after both only the shared text remains.
    KorvaStr common;
    const KorvaStr fragment = glsl::ExtractDefineBlock("FRAGMENT", rest, &common);
    EXPECT_EQ(std::string(vertex.c_str()), "\nv\n");
    EXPECT_EQ(std::string(fragment.c_str()), "\nf\n");
    EXPECT_EQ(std::string(common.c_str()), "common\n");
}

// Parameter tables.

TEST_F(GpuProgramTest, ParameterTablesGrowByTheValueSizes)
{
    GpuProgramParameters params;
    EXPECT_EQ(params.GetStatus(), GpuProgramParameters::kStatusEmpty);
    params.AddBufferParam(3, "_TblBuffer", nullptr);
    EXPECT_EQ(params.GetValuesSize(), 4);
    EXPECT_EQ(params.GetStatus(), GpuProgramParameters::kStatusEmpty); // buffers do not mark the tables
    params.AddVectorParam(0, kShaderParamFloat, 4, "_TblVector", -1, nullptr);
    EXPECT_EQ(params.GetValuesSize(), 20);
    EXPECT_EQ(params.GetStatus(), GpuProgramParameters::kStatusChanged);
    params.AddMatrixParam(1, kShaderParamFloat, "_TblMatrix", 4, 4, -1, nullptr);
    EXPECT_EQ(params.GetValuesSize(), 88);
    params.AddTextureParam(0, -1, "_TblTexture", kTexDim2D, nullptr);
    EXPECT_EQ(params.GetValuesSize(), 100);
    // The array of three adds 68 bytes, from 100 to 168. That equals the step of the 4x4 matrix
    // above and is not three times the 16 of a single vector.
    params.AddVectorParam(2, kShaderParamFloat, 4, "_TblArray", -1, nullptr, 3);
    EXPECT_EQ(params.GetValuesSize(), 168);

    // An instance matrix only records its location.
    params.AddMatrixParam(7, kShaderParamFloat, "glstate_matrix_mvp", 4, 4, -1, nullptr);
    EXPECT_EQ(params.GetValuesSize(), 168);
    // Only the vector, the matrix and the array count as value parameters; the buffer and the
    // texture add to the size but are not in this list.
    EXPECT_EQ(params.GetValueParams().size(), 3u);
    const BuiltinShaderParamIndices::MatrixParamData& mvp = params.GetBuiltinParams().mat[kShaderInstanceMatMVP];
    EXPECT_EQ(mvp.gpuIndex, 7);
    EXPECT_EQ(mvp.rows, 4);
    // 0 stands for a matrix outside any constant buffer, which is why keys of real buffers must
    // differ from 0.
    EXPECT_EQ(mvp.cbID, 0);

    const GpuProgramParameters::ValueParameter* vector = params.FindParam(Name("_TblVector"));
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->m_ArraySize, 1);
    EXPECT_EQ(vector->m_RowCount, 1);
    EXPECT_EQ(vector->m_ColCount, 4);
    EXPECT_EQ(vector->m_IsMatrix, 0);
    const GpuProgramParameters::ValueParameter* matrix = params.FindParam(Name("_TblMatrix"));
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->m_IsMatrix, 1);
    EXPECT_EQ(matrix->m_RowCount, 4);
    EXPECT_EQ(params.FindParam(Name("_TblArray"))->m_ArraySize, 3);
}

TEST_F(GpuProgramTest, NamesSetTakesEachNonBuiltinNameOnce)
{
    GpuProgramParameters params;
    PropertyNamesSet names;
    params.AddVectorParam(0, kShaderParamFloat, 4, "_SetVector", -1, &names);
    // The repeated name is ignored although its width differs, so the set keeps the 16 bytes of
    // the first entry and adds nothing for this one.
    params.AddVectorParam(1, kShaderParamFloat, 1, "_SetVector", -1, &names);
    params.AddVectorParam(2, kShaderParamFloat, 4, "_Time", -1, &names);
    params.AddMatrixParam(3, kShaderParamFloat, "korva_MatrixV", 4, 4, -1, &names);
    params.AddTextureParam(0, -1, "_SetTexture", kTexDim2D, &names);
    params.AddBufferParam(1, "_SetBuffer", &names);
    params.AddMatrixParam(4, kShaderParamFloat, "_SetMatrix", 4, 4, -1, &names);

    ASSERT_EQ(names.names.size(), 4u);
    for (const char* name : { "_SetVector", "_SetTexture", "_SetBuffer", "_SetMatrix" })
        EXPECT_EQ(names.names.count_one(Name(name).index), 1u) << name;
    // One vector, one texture, one buffer and one matrix make 100 bytes. The builtin names _Time
    // and korva_MatrixV add neither a name nor a size.
    EXPECT_EQ(names.valueSize, 16u + 12u + 4u + 68u);
    EXPECT_TRUE(std::is_sorted(names.names.begin(), names.names.end()));
}

TEST_F(GpuProgramTest, MakeReadySortsByNameAndIndexesEveryBuffer)
{
    // Interned in this order, so their ids ascend this way.
    const FastPropertyName a = Name("_ReadyA"), b = Name("_ReadyB"), c = Name("_ReadyC"), d = Name("_ReadyD");
    GpuProgramParameters params;
    GpuProgramParameters::ConstantBuffer cb;
    cb.m_Name = Name("ReadyBlock");
    cb.m_Size = 64;
    cb.m_BindIndex = 0;
    // The buffer has to be in the list before parameters are added to it, because the index passed
    // to the Add calls is a position in this list, with -1 for the globals.
    params.GetConstantBuffers().push_back(cb);

    params.AddVectorParam(10, kShaderParamFloat, 4, "_ReadyC", -1, nullptr);
    params.AddVectorParam(11, kShaderParamFloat, 4, "_ReadyA", -1, nullptr);
    params.AddVectorParam(32, kShaderParamFloat, 4, "_ReadyD", 0, nullptr);
    params.AddVectorParam(16, kShaderParamFloat, 4, "_ReadyB", 0, nullptr);
    params.MakeReady();
    EXPECT_TRUE(params.IsReady());

    const GpuProgramParameters::ValueParameterArray& globals = params.GetValueParams();
    ASSERT_EQ(globals.size(), 2u);
    EXPECT_EQ(globals[0].m_Name, a);
    EXPECT_EQ(globals[1].m_Name, c);
    const GpuProgramParameters::ValueParameterArray& buffered = params.GetConstantBuffers()[0].m_ValueParams;
    EXPECT_EQ(buffered[0].m_Name, b);
    EXPECT_EQ(buffered[1].m_Name, d);

    const dynamic_array<GpuProgramParameters::NameToValueIndex>& named = params.GetNamedParams();
    ASSERT_EQ(named.size(), 4u);
    const struct
    {
        FastPropertyName name;
        int cb;
        int index;
        // The index column is the position after sorting within the parameter's own array, so
        // _ReadyC is 1 among the globals although it was added first. The last column is the
        // location given on adding, which sorting must carry along with the name.
        int gpuIndex;
    } expected[] = { { a, -1, 0, 11 }, { b, 0, 0, 16 }, { c, -1, 1, 10 }, { d, 0, 1, 32 } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(named[i].m_Name, expected[i].name.index) << i;
        EXPECT_EQ(named[i].m_CBIndex, expected[i].cb) << i;
        EXPECT_EQ(named[i].m_ValueIndex, expected[i].index) << i;
        // A value that no row expects, so FindParam has to write the index, including -1 for a
        // global parameter.
        int cbIndex = 99;
        const GpuProgramParameters::ValueParameter* found = params.FindParam(expected[i].name, &cbIndex);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->m_Index, expected[i].gpuIndex) << i;
        EXPECT_EQ(cbIndex, expected[i].cb) << i;
    }
    EXPECT_EQ(params.FindParam(Name("_ReadyMissing")), nullptr);

    // New parameters mark the tables changed until the next MakeReady.
    params.AddTextureParam(0, -1, "_ReadyTex", kTexDim2D, nullptr);
    EXPECT_FALSE(params.IsReady());
    // Called for its effect: reading the value parameters makes changed tables ready again without
    // an explicit MakeReady.
    params.GetValueParams();
    EXPECT_TRUE(params.IsReady());
}

TEST_F(GpuProgramTest, TextureParametersAreFoundOnlyByTheirExactDimension)
{
    GpuProgramParameters params;
    params.AddTextureParam(0, -1, "_DimTex", kTexDim2D, nullptr);
    params.AddTextureParam(1, 3, "_DimTex", kTexDimCUBE, nullptr);
    // kTexDimAny is not a wildcard in this lookup. One name may hold several entries, told apart
    // by dimension, so a caller must ask for the dimension that was declared.
    EXPECT_EQ(params.FindTextureParam(Name("_DimTex"), kTexDimAny), nullptr);
    EXPECT_EQ(params.FindTextureParam(Name("_DimTex"), kTexDim3D), nullptr);
    ASSERT_NE(params.FindTextureParam(Name("_DimTex"), kTexDim2D), nullptr);
    EXPECT_EQ(params.FindTextureParam(Name("_DimTex"), kTexDim2D)->m_Index, 0);
    ASSERT_NE(params.FindTextureParam(Name("_DimTex"), kTexDimCUBE), nullptr);
    EXPECT_EQ(params.FindTextureParam(Name("_DimTex"), kTexDimCUBE)->m_SamplerIndex, 3);
}

TEST_F(GpuProgramTest, InstanceMatrixInAConstantBufferIsKeyedByNameAndSize)
{
    GpuProgramParameters params;
    GpuProgramParameters::ConstantBuffer block;
    block.m_Name = Name("KeyedBlock");
    block.m_Size = 192;
    // List position and bind index are deliberately different: this block is at position 0 with
    // binding 1, and the next is at position 1 with binding 0. Mixing them up would give the
    // matrices each other's keys.
    block.m_BindIndex = 1;
    params.GetConstantBuffers().push_back(block);
    // Name id 0 at binding 0 still gives a key that is not 0.
    GpuProgramParameters::ConstantBuffer first;
    first.m_Name.index = 0;
    first.m_Size = 64;
    first.m_BindIndex = 0;
    params.GetConstantBuffers().push_back(first);

    params.AddMatrixParam(64, kShaderParamFloat, "_Object2World", 4, 4, 0, nullptr);
    params.AddMatrixParam(0, kShaderParamFloat, "glstate_matrix_mvp", 4, 4, 1, nullptr);
    params.AddMatrixParam(5, kShaderParamFloat, "_World2Object", 4, 4, -1, nullptr);

    const BuiltinShaderParamIndices& builtins = params.GetBuiltinParams();
    EXPECT_EQ(builtins.mat[kShaderInstanceMatM].gpuIndex, 64);
    // The key holds the name id in the low bits and the size from bit 16 up. For the block with
    // name id 0 and size 64 this gives 64 << 16, or 4194304, so the size alone keeps it apart from
    // the 0 of a matrix outside any buffer.
    EXPECT_EQ(builtins.mat[kShaderInstanceMatM].cbID, Name("KeyedBlock").index | (192 << 16));
    EXPECT_EQ(builtins.mat[kShaderInstanceMatMVP].cbID, 64 << 16);
    EXPECT_EQ(builtins.mat[kShaderInstanceMatInvM].cbID, 0);
    // Instance matrices take no room in the value tables, whether they lie in a constant buffer or
    // not.
    EXPECT_EQ(params.GetValuesSize(), 0);
}
}

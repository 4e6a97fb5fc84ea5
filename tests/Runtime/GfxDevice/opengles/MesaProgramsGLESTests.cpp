// GLSL programs on Mesa's real contexts: "!!GLES3" texts on ES 3 and "!!GLES" texts on ES 2.0 (the entry run
// under the version override) compile, link, reflect and draw; the binary cache skips compiling.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ffp/ShaderGeneratorGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "fakes/ForwardingDeviceGLES.h"
#include "fakes/ShellDeviceDouble.h"

namespace
{
// Builds shader programs on a real context and checks what the engine learns from them and what
// they draw. The fixture gives each test its own capabilities, device state, recording device and
// temporary cache folder, and undoes all of it afterwards. Hand-written texts go through Create,
// which fills an output with the reflected parameters; tests compare those with GL's own answers,
// or pack a value buffer, apply it and read the centre pixel. The later tests feed a table of
// fixed function states to the shader generator and link the results directly. Global pointers and
// capabilities are shared, so setup and teardown order matters.
const int kSize = 16;

// Goes up by one for each shader compiled while the hook is in place. Tests set it to 0 before the
// creation they want to measure.
int g_CompileCount = 0;
// Non-null exactly while the counting function sits in the function table; TearDown uses that to
// know whether there is something to put back.
PFNGLCOMPILESHADERPROC g_RealCompileShader = nullptr;
// Stands in for glCompileShader in the function table, so it needs the same signature and calling
// convention. It still compiles, so programs come out as usual.
void GL_APIENTRY CountingCompileShader(GLuint shader)
{
    ++g_CompileCount;
    g_RealCompileShader(shader);
}

// Parameters are looked up by name object, not by text, so each lookup in the tests goes through
// here.
Vireshold::FastPropertyName Name(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}

// The reflection program: a float4, an array, a 3x3, a 4x4, the mvp, two samplers, skipped names, a remapped
// light uniform and (ES 3) a uniform block.
const char* const kReflectES3 =
    "!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "struct LightSourceParameters { vec4 diffuse; vec4 position; };\n"
    "uniform LightSourceParameters _glesLightSource[4];\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 _World;\n"
    "uniform highp mat3 _Rot;\n"
    "uniform highp vec4 weights[3];\n"
    "uniform highp vec4 _korva_FogParams;\n"
    "in highp vec4 _glesVertex;\n"
    "out highp vec4 v;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _World * _glesVertex * gl_DepthRange.far;\n"
    "  v = vec4(_Rot * weights[0].xyz, 1.0) + weights[1] + weights[2] + _korva_FogParams + _glesLightSource[1].position;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "layout(std140) uniform _Block { highp vec4 _BlockColor; highp mat3 _BlockRot; };\n"
    "uniform sampler2D _MainTex;\n"
    "uniform samplerCube _Cube;\n"
    "uniform mediump vec4 _Tint;\n"
    "in highp vec4 v;\n"
    "out mediump vec4 fragColor;\n"
    "void main() { fragColor = _BlockColor + vec4(_BlockRot[1], 1.0) + _Tint + texture(_MainTex, v.xy) + "
    "texture(_Cube, v.xyz) + v; }\n"
    "#endif\n";

// Declares the same plain uniforms as the ES 3 text so that one set of checks serves both, but
// GLSL ES 1.00 has no uniform blocks. Each uniform must feed an output: the linker may drop an
// unused one, which then has no location. Reading weights[2] keeps all three elements active, and
// gl_DepthRange.far is there to bring in a built-in uniform that reflection has to skip.
const char* const kReflectES2 =
    "!!GLES#ifdef VERTEX\n"
    "#version 100\n"
    "struct LightSourceParameters { vec4 diffuse; vec4 position; };\n"
    "uniform LightSourceParameters _glesLightSource[4];\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 _World;\n"
    "uniform highp mat3 _Rot;\n"
    "uniform highp vec4 weights[3];\n"
    "uniform highp vec4 _korva_FogParams;\n"
    "attribute highp vec4 _glesVertex;\n"
    "varying highp vec4 v;\n"
    "void main() {\n"
    "  gl_Position = glstate_matrix_mvp * _World * _glesVertex * gl_DepthRange.far;\n"
    "  v = vec4(_Rot * weights[0].xyz, 1.0) + weights[1] + weights[2] + _korva_FogParams + _glesLightSource[1].position;\n"
    "}\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 100\n"
    "uniform sampler2D _MainTex;\n"
    "uniform samplerCube _Cube;\n"
    "uniform mediump vec4 _Tint;\n"
    "varying highp vec4 v;\n"
    "void main() { gl_FragColor = _Tint + texture2D(_MainTex, v.xy) + textureCube(_Cube, v.xyz) + v; }\n"
    "#endif\n";

// A full-screen triangle coloured by uniforms: _Tint (global) plus, on ES 3, _BlockColor (block) scaled by the
// alpha of an unbound texture (1).
const char* const kDrawES3 =
    "!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "in highp vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "layout(std140) uniform _Block { highp vec4 _Pad; highp vec4 _BlockColor; };\n"
    "uniform sampler2D _MainTex;\n"
    "uniform mediump vec4 _Tint;\n"
    "out mediump vec4 fragColor;\n"
    "void main() { fragColor = vec4(_BlockColor.rgb * texture(_MainTex, vec2(0.5)).a + _Tint.rgb + _Pad.rgb, 1.0); }\n"
    "#endif\n";

// Without a version line GLSL ES means version 1.00. There is no block or sampler here, so the
// colour is _Tint alone.
const char* const kDrawES2 =
    "!!GLES#ifdef VERTEX\n"
    "attribute highp vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform mediump vec4 _Tint;\n"
    "void main() { gl_FragColor = vec4(_Tint.rgb, 1.0); }\n"
    "#endif\n";

// Owns everything a test creates: programs and outputs are collected in vectors and deleted in
// TearDown, so a failed assertion in the middle of a test leaks nothing.
class MesaPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glestest::MakeContext(kSize, kSize));
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/korva-programs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        shelldouble::Config().cachesDir = m_Folder;
        // The capabilities are a global that tests change freely, such as cutting the texture
        // units to 1. The copy lets TearDown restore them for whatever runs next in the process.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps = GraphicsCaps();
        {
            // The capture lives only as long as this block, so later console output is not taken
            // by it.
            glestest::ConsoleCapture console;
            gles::InitApi(glestest::ProcessRenderer(), gGraphicsCaps);
            if (glestest::ProcessAPI() == 3)
                gGraphicsCaps.InitGLES30();
            else
                gGraphicsCaps.InitGLES20();
        }
        // Without a cache unless a test turns it on.
        gGraphicsCaps.gles.hasBinaryShaders = false;
        glestest::BindSystemFramebuffer();
        GLES_InvalidateApiOverride();
        // The state has to be reachable through the global pointer and invalidated before the
        // device and programs use it, so that no cached value is taken for what the new context
        // holds.
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        gles::Invalidate(*m_State);
        m_Device = new glestest::ForwardingDeviceGLES(glestest::ProcessRenderer());
        SetGfxDevice(m_Device);
    }

    // Undoes SetUp roughly backwards. The real compile function goes back first, programs are
    // deleted while the device and its state still exist, and the global pointers are cleared
    // around the deletions. The cache folder is inside the temporary one and must be removed
    // first, because rmdir takes only empty directories.
    void TearDown() override
    {
        if (g_RealCompileShader != nullptr)
        {
            gCoreFuncGLES->glCompileShader = g_RealCompileShader;
            g_RealCompileShader = nullptr;
        }
        for (GpuProgram* program : m_Programs)
            delete program;
        for (CreateGpuProgramOutput* output : m_Outputs)
            delete output;
        SetGfxDevice(nullptr);
        delete m_Device;
        g_DeviceStateGLES = nullptr;
        delete m_State;
        CleanupBinaryShadersSupportGLES();
        gGraphicsCaps = m_SavedCaps;
        RemoveFolder(m_Folder + "/KorvaShaderCache");
        RemoveFolder(m_Folder);
        shelldouble::Reset();
    }

    // Removes the files directly inside the folder and then the folder. A path that does not exist
    // does no harm: the list is empty and the result of rmdir is ignored, which is the case for
    // tests that never turn the cache on.
    static void RemoveFolder(const std::string& path)
    {
        for (const std::string& file : Files(path))
            std::remove((path + "/" + file).c_str());
        rmdir(path.c_str());
    }

    // Returns bare names in whatever order the system lists them, and an empty list when the
    // folder cannot be opened. Names starting with a dot are skipped, which also drops the entries
    // for the folder itself and its parent.
    static std::vector<std::string> Files(const std::string& path)
    {
        std::vector<std::string> files;
        if (DIR* dir = opendir(path.c_str()))
        {
            while (dirent* entry = readdir(dir))
            {
                if (entry->d_name[0] != '.')
                    files.push_back(entry->d_name);
            }
            closedir(dir);
        }
        return files;
    }

    static CoreFuncGLES& gl() { return *gCoreFuncGLES; }
    // The API is fixed for the whole process, so one run takes only one side of each branch on
    // this.
    static bool ES3() { return glestest::ProcessAPI() == 3; }

    // The output is stored before the program is made, so it is freed even when creation returns
    // null. A second call points the caller's variable at a new output, while the old one stays
    // alive in m_Outputs. The cast relies on the text being a GLSL program text, as the ones in
    // these tests are.
    GlslGpuProgramGLES* Create(const char* text, CreateGpuProgramOutput*& output)
    {
        output = new CreateGpuProgramOutput();
        output->SetShaderName("Test/Shader");
        output->SetPropertyNames(&m_Names);
        m_Outputs.push_back(output);
        GpuProgram* program = CreateGpuProgram(text, *output);
        if (program != nullptr)
            m_Programs.push_back(program);
        return static_cast<GlslGpuProgramGLES*>(program);
    }

    void CountCompiles()
    {
        g_CompileCount = 0;
        // Hooking twice would save the counting function as the real one, and it would then call
        // itself without end.
        if (g_RealCompileShader == nullptr)
        {
            g_RealCompileShader = gCoreFuncGLES->glCompileShader;
            gCoreFuncGLES->glCompileShader = &CountingCompileShader;
        }
    }

    // Draws with whatever program is current, so the caller applies one first. State that could
    // hide the triangle is switched off, and the clear to opaque black gives a known colour where
    // nothing is drawn.
    void DrawFullScreen()
    {
        // One triangle with corners at -1, 3 covers the whole clip square: its long edge just
        // passes through the corner 1, 1.
        static const float kTriangle[6] = { -1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f };
        // ES 3 allows vertex data in client memory only with vertex array object 0 bound.
        if (ES3())
            gl().glBindVertexArray(0);
        // With a buffer bound, the pointer passed below would be read as an offset into it and not
        // as an address.
        gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl().glDisable(GL_DEPTH_TEST);
        gl().glDisable(GL_CULL_FACE);
        gl().glDisable(GL_BLEND);
        gl().glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl().glClearColor(0, 0, 0, 1);
        gl().glClear(GL_COLOR_BUFFER_BIT);
        gl().glEnableVertexAttribArray(0);
        // Only x and y are given; GL fills in z = 0 and w = 1, so the shader's position needs no
        // transform. Attribute 0 is where the programs have _glesVertex.
        gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kTriangle);
        gl().glDrawArrays(GL_TRIANGLES, 0, 3);
        gl().glDisableVertexAttribArray(0);
    }

    // Reads one pixel at 8, 8 as red, green, blue, alpha bytes from the bound frame buffer.
    std::vector<uint8_t> CentrePixel()
    {
        std::vector<uint8_t> pixel(4);
        gl().glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }

    std::string m_Folder;
    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
    glestest::ForwardingDeviceGLES* m_Device = nullptr;
    // Each output made by Create points at this set, so names from several programs in one test
    // gather here.
    PropertyNamesSet m_Names;
    std::vector<GpuProgram*> m_Programs;
    std::vector<CreateGpuProgramOutput*> m_Outputs;
};

TEST_F(MesaPrograms, ReflectsValuesArraysMatricesSamplersAndBlocks)
{
    CreateGpuProgramOutput* output = nullptr;
    GlslGpuProgramGLES* program = Create(ES3() ? kReflectES3 : kReflectES2, output);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    ASSERT_NE(program->GetGLName(), 0u);
    EXPECT_EQ(program->GetImplType(), kGpuProgramImplGLES);
    const GLuint glName = program->GetGLName();
    const GpuProgramParameters& params = *output->GetParams();

    const GpuProgramParameters::ValueParameter* tint = params.FindParam(Name("_Tint"));
    ASSERT_NE(tint, nullptr);
    // For a plain uniform the stored index is its GL location, so GL itself is asked for the
    // expected value.
    EXPECT_EQ(tint->m_Index, gl().glGetUniformLocation(glName, "_Tint"));
    EXPECT_EQ(tint->m_ColCount, 4);
    EXPECT_EQ(tint->m_Type, kShaderParamFloat);

    // An array is split into one parameter for each element: weights[2] is found as "weights2"
    // with the location of "weights[2]" and an array size of 1. The bare name must not be found.
    for (int k = 0; k < 3; ++k)
    {
        const std::string element = "weights" + std::to_string(k);
        const GpuProgramParameters::ValueParameter* w = params.FindParam(Name(element.c_str()));
        ASSERT_NE(w, nullptr) << element;
        EXPECT_EQ(w->m_Index, gl().glGetUniformLocation(glName, ("weights[" + std::to_string(k) + "]").c_str()));
        EXPECT_EQ(w->m_ArraySize, 1);
    }
    EXPECT_EQ(params.FindParam(Name("weights")), nullptr);

    const GpuProgramParameters::ValueParameter* rot = params.FindParam(Name("_Rot"));
    ASSERT_NE(rot, nullptr);
    EXPECT_EQ(rot->m_RowCount, 3);
    EXPECT_EQ(rot->m_ColCount, 3);
    EXPECT_EQ(rot->m_Index, gl().glGetUniformLocation(glName, "_Rot"));
    const GpuProgramParameters::ValueParameter* world = params.FindParam(Name("_World"));
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->m_RowCount, 4);
    EXPECT_TRUE(world->m_IsMatrix);

    // The mvp is an instance matrix; fog and "gl_" names are skipped; the light uniform becomes vector 9.
    EXPECT_EQ(params.GetBuiltinParams().mat[kShaderInstanceMatMVP].gpuIndex,
              gl().glGetUniformLocation(glName, "glstate_matrix_mvp"));
    EXPECT_EQ(params.FindParam(Name("glstate_matrix_mvp")), nullptr);
    EXPECT_EQ(params.FindParam(Name("_korva_FogParams")), nullptr);
    // The search is tied to position 0, so it returns 0 exactly when the name starts with "gl_".
    for (const GpuProgramParameters::ValueParameter& p : params.GetValueParams())
        EXPECT_NE(std::string(p.m_Name.GetName()).rfind("gl_", 0), 0u) << p.m_Name.GetName();
    // The lookup uses the engine's name, while the location has to be that of the struct member in
    // the shader, _glesLightSource[1].position.
    const GpuProgramParameters::ValueParameter* light = params.FindParam(Name("korva_LightPosition1"));
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->m_Name.IsBuiltinVector());
    EXPECT_EQ(light->m_Name.BuiltinIndex(), 9);
    EXPECT_EQ(light->m_Index, gl().glGetUniformLocation(glName, "_glesLightSource[1].position"));

    // Samplers take units 0, 1 in order, written into the program.
    const GpuProgramParameters::TextureParameterList& textures = params.GetTextureParams();
    ASSERT_EQ(textures.size(), 2u);
    for (size_t i = 0; i < textures.size(); ++i)
    {
        EXPECT_EQ(textures[i].m_Index, (int)i);
        // Starts at -1 so that a query that writes nothing is not mistaken for unit 0.
        GLint unit = -1;
        const PFNGLGETUNIFORMIVPROC getUniformiv = (PFNGLGETUNIFORMIVPROC)GetGLExtProcAddress("glGetUniformiv");
        ASSERT_NE(getUniformiv, nullptr);
        getUniformiv(glName, gl().glGetUniformLocation(glName, textures[i].m_Name.GetName()), &unit);
        EXPECT_EQ(unit, (int)i);
    }
    EXPECT_EQ(textures[0].m_Dim, kTexDim2D);
    EXPECT_EQ(textures[1].m_Dim, kTexDimCUBE);

    // Names that are not built-in reach the caller's set.
    auto named = [this](const char* text) {
        // The set holds name indices, so the text is turned into a name and compared by index.
        return std::find(m_Names.names.begin(), m_Names.names.end(), Name(text).index) != m_Names.names.end();
    };
    EXPECT_TRUE(named("_Tint"));
    EXPECT_FALSE(named("korva_LightPosition1"));

    if (!ES3())
    {
        EXPECT_TRUE(params.GetConstantBuffers().empty());
        return;
    }
    // The block: its size and binding point, each member at its offset, the buffer announced to the device.
    ASSERT_EQ(params.GetConstantBuffers().size(), 1u);
    const GpuProgramParameters::ConstantBuffer& block = params.GetConstantBuffers()[0];
    EXPECT_STREQ(block.m_Name.GetName(), "_Block");
    EXPECT_EQ(block.m_Size, 64); // vec4 + mat3 of three 16-byte columns
    EXPECT_EQ(block.m_BindIndex, 0);
    // Starts at a value that is no valid buffer index, so the 0 expected below must have been
    // written by the lookup.
    int cbIndex = -2;
    const GpuProgramParameters::ValueParameter* blockColor = params.FindParam(Name("_BlockColor"), &cbIndex);
    ASSERT_NE(blockColor, nullptr);
    EXPECT_EQ(cbIndex, 0);
    // Inside a block the index is a byte offset and not a location: _BlockColor is at 0, and
    // _BlockRot follows its 16 bytes.
    EXPECT_EQ(blockColor->m_Index, 0);
    const GpuProgramParameters::ValueParameter* blockRot = params.FindParam(Name("_BlockRot"), &cbIndex);
    ASSERT_NE(blockRot, nullptr);
    EXPECT_EQ(blockRot->m_Index, 16);
    EXPECT_EQ(blockRot->m_RowCount, 3);
    ASSERT_EQ(m_Device->constantBufferInfos.size(), 1u);
    // The device is told the block's name index and byte size, the same 64 the reflection reports.
    EXPECT_EQ(m_Device->constantBufferInfos[0], std::make_pair(block.m_Name.index, 64));
    GLint binding = -1;
    gl().glGetActiveUniformBlockiv(glName, 0, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 0);
}

TEST_F(MesaPrograms, LongArraysAreCutTo99Elements)
{
    // The index is only known when the shader runs, so the linker cannot shorten the array and all
    // 120 elements stay active. 120 also fits the 128 uniform vectors that ES 2.0 guarantees a
    // vertex shader.
    const std::string text = std::string(ES3() ? "!!GLES3" : "!!GLES") + "#ifdef VERTEX\n" +
                             (ES3() ? "#version 300 es\nin" : "attribute") +
                             " highp vec4 _glesVertex;\nuniform highp vec4 big[120];\n"
                             "void main() { gl_Position = big[int(_glesVertex.w)]; }\n#endif\n"
                             "#ifdef FRAGMENT\n" +
                             (ES3() ? "#version 300 es\nout mediump vec4 c;\nvoid main() { c = vec4(1.0); }\n"
                                    : "void main() { gl_FragColor = vec4(1.0); }\n") +
                             "#endif\n";
    LogCapture log;
    CreateGpuProgramOutput* output = nullptr;
    GlslGpuProgramGLES* program = Create(text.c_str(), output);
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->IsSupported());
    EXPECT_TRUE(log.HasError("GLSL: array sizes larger than 99 not supported"));
    const GpuProgramParameters& params = *output->GetParams();
    // Elements 0 to 98 remain, so "big98" is the last name found and "big99" must be missing. The
    // error is logged, yet the program stays usable.
    EXPECT_EQ(params.GetValueParams().size(), 99u);
    const GpuProgramParameters::ValueParameter* last = params.FindParam(Name("big98"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->m_Index, gl().glGetUniformLocation(program->GetGLName(), "big[98]"));
    EXPECT_EQ(params.FindParam(Name("big99")), nullptr);
}

TEST_F(MesaPrograms, BrokenTextsAndTooManySamplersStayUnsupported)
{
    {
        glestest::ConsoleCapture console;
        CreateGpuProgramOutput* output = nullptr;
        GlslGpuProgramGLES* program =
            Create(ES3() ? "!!GLES3#ifdef VERTEX\n#version 300 es\nin highp vec4 _glesVertex;\nvoid main() { "
                           "gl_Position = _glesVertex; }\n#endif\n#ifdef FRAGMENT\n#version 300 es\nvoid main() { "
                           "undeclared = 1.0; }\n#endif\n"
                         : "!!GLES#ifdef VERTEX\nattribute highp vec4 _glesVertex;\nvoid main() { gl_Position = "
                           "_glesVertex; }\n#endif\n#ifdef FRAGMENT\nvoid main() { undeclared = 1.0; }\n#endif\n",
                   output);
        // A failed compile still gives back a program object, so callers must ask IsSupported and
        // not rely on a null check.
        ASSERT_NE(program, nullptr);
        EXPECT_FALSE(program->IsSupported());
        EXPECT_TRUE(console.Contains("-------- failed compiling fragment shader:"));
        EXPECT_TRUE(console.Contains("-------- GLSL error: "));
        // The shader's own source is printed along with the error, so the faulty statement must
        // show up in the output.
        EXPECT_TRUE(console.Contains("undeclared = 1.0;"));
        EXPECT_TRUE(console.Contains("Note: Creation of internal variant of shader 'Test/Shader' failed.\n"));
    }
    {
        // The reflection text uses two samplers, one more than this limit.
        gGraphicsCaps.maxTextureImageUnits = 1;
        glestest::ConsoleCapture console;
        CreateGpuProgramOutput* output = nullptr;
        GlslGpuProgramGLES* program = Create(ES3() ? kReflectES3 : kReflectES2, output);
        ASSERT_NE(program, nullptr);
        // The program did link and keeps its GL name. It is the unit count checked afterwards that
        // marks it unsupported, so a non-zero name alone does not mean usable.
        EXPECT_NE(program->GetGLName(), 0u);
        EXPECT_FALSE(program->IsSupported());
        EXPECT_TRUE(console.Contains(
            "Warning: Shader 'Test/Shader' exceeds the number of texture image units, marking as unsupported.\n"));
    }
}

TEST_F(MesaPrograms, AppliedValuesDrawAndBlockMembersLandInTheirBlock)
{
    CreateGpuProgramOutput* output = nullptr;
    GlslGpuProgramGLES* program = Create(ES3() ? kDrawES3 : kDrawES2, output);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->IsSupported());
    const GpuProgramParameters& params = *output->GetParams();

    // The value buffer as PrepareValues lays it out: global values, then block members, then texture records.
    std::vector<uint8_t> values;
    auto push = [&values](const void* data, size_t size) {
        values.insert(values.end(), (const uint8_t*)data, (const uint8_t*)data + size);
    };
    const float tint[4] = { 0.0f, 0.25f, 0.0f, 1.0f };
    // Only _Tint counts as a global value, on ES 3 too: block members are in the list of their
    // block.
    ASSERT_EQ(params.GetValueParams().size(), 1u);
    push(tint, sizeof(tint));
    const float pad[4] = { 0, 0, 0, 0 };
    const float blockColor[4] = { 1.0f, 0.0f, 0.5f, 1.0f };
    if (ES3())
    {
        ASSERT_EQ(params.GetConstantBuffers().size(), 1u);
        // Values go in the order of the member list, which need not follow the offsets. The offset
        // therefore picks the value: 0 is _Pad, the other one, 16, is _BlockColor.
        for (const GpuProgramParameters::ValueParameter& p : params.GetConstantBuffers()[0].m_ValueParams)
            push(p.m_Index == 0 ? pad : blockColor, 16);
        TexEnvData texture = {};
        // Just a number to recognise in the recorded call; no texture with this id is made.
        texture.textureID = 4242;
        texture.mipBias = -0.5f;
        // The extra bits must not reach the device: the recorded call below is expected to carry
        // the plain 2D dimension.
        texture.texDim = kTexDim2D | 0x30;
        push(&texture, sizeof(texture));
    }
    // Applying walks the buffer by the reflected layout, so its length has to match exactly. On ES
    // 2.0 that is the 16 bytes of _Tint; on ES 3 the block adds 32 and the sampler one texture
    // record.
    ASSERT_EQ((int)values.size(), params.GetValuesSize());

    program->ApplyGpuProgramGLES(params, values.data());
    if (ES3())
    {
        // The member's value is in its block at its offset; the sampler took its own record.
        ConstantBuffersGLES& buffers = m_State->constantBuffers;
        // Looks the block up by name index and size, two vec4 or 32 bytes, to get at the copy that
        // applying has just filled.
        const int index = buffers.FindAndBindCB(params.GetConstantBuffers()[0].m_Name.index, -1, 32);
        ASSERT_GE(index, 0);
        EXPECT_EQ(std::memcmp(buffers.GetBuffer(index).data + 16, blockColor, 16), 0);
        EXPECT_EQ(buffers.GetBuffer(index).bindIndex, 0);
        ASSERT_EQ(m_Device->textureCalls.size(), 1u);
        EXPECT_EQ(m_Device->textureCalls[0].unit, 0);
        EXPECT_EQ(m_Device->textureCalls[0].texture, 4242);
        EXPECT_EQ(m_Device->textureCalls[0].dimension, kTexDim2D);
        EXPECT_EQ(m_Device->textureCalls[0].bias, -0.5f);
        // Up to here the block's values were checked in memory. They have to be sent to GL before
        // the draw, or the shader would not see them.
        buffers.UpdateBuffers();
    }
    DrawFullScreen();
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
    const std::vector<uint8_t> pixel = CentrePixel();
    // On ES 3 the block adds red 1.0 and blue 0.5 to the tint, giving 255 and about 128. Green is
    // the tint's 0.25 on both, 63.75 rounded to 64. The tolerance of 1 allows for rounding of the
    // halves.
    EXPECT_EQ(pixel[0], ES3() ? 255 : 0);
    EXPECT_NEAR(pixel[1], 64, 1);
    EXPECT_NEAR(pixel[2], ES3() ? 128 : 0, 1);
}

TEST_F(MesaPrograms, BinaryCacheLoadsTheSecondTimeAndRecoversFromDamage)
{
    const bool enabled = InitBinaryShadersSupportGLES();
    // An ES 2.0 context may have no program binaries, and then the test is skipped. On ES 3 a
    // missing cache is a failure.
    if (!ES3() && !enabled)
        GTEST_SKIP() << "no program binaries on this ES 2.0 context";
    ASSERT_TRUE(enabled);
    // SetUp switched this off for the other tests, so it has to be turned on again before the
    // first program is made.
    gGraphicsCaps.gles.hasBinaryShaders = true;
    const std::string cache = m_Folder + "/KorvaShaderCache";
    CountCompiles();

    CreateGpuProgramOutput* output = nullptr;
    const char* text = ES3() ? kDrawES3 : kDrawES2;
    ASSERT_TRUE(Create(text, output)->IsSupported());
    // Two compiles make one program: the vertex and the fragment shader.
    EXPECT_EQ(g_CompileCount, 2);
    std::vector<std::string> files = Files(cache);
    ASSERT_EQ(files.size(), 1u);
    const std::string file = cache + "/" + files[0];
    // The file name is 32 lowercase hexadecimal digits.
    EXPECT_EQ(files[0].size(), 32u);
    EXPECT_EQ(files[0].find_first_not_of("0123456789abcdef"), std::string::npos);
    std::vector<uint8_t> original;
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // An int, so that the end marker stays different from a data byte of 255.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            original.push_back((uint8_t)c);
        std::fclose(f);
    }
    ASSERT_GT(original.size(), 4u);

    // Second time: from the binary, no compiling; parameters as before.
    g_CompileCount = 0;
    GlslGpuProgramGLES* second = Create(text, output);
    ASSERT_TRUE(second->IsSupported());
    EXPECT_EQ(g_CompileCount, 0);
    // Reflection and vertex channels have to be there after loading a binary too, though no shader
    // source was compiled.
    EXPECT_NE(output->GetParams()->FindParam(Name("_Tint")), nullptr);
    EXPECT_EQ(output->GetChannelAssigns()->GetSourceForTarget(kVertexCompVertex), kShaderChannelVertex);

    // A truncated file and a file with a byte flipped are compiled again and rewritten.
    for (int damage = 0; damage < 3; ++damage)
    {
        SCOPED_TRACE(damage);
        // Each round starts from the good bytes, so the kinds of damage do not add up: first 3
        // bytes are left, then half the file, then the full length with its middle byte changed.
        // The exclusive or is with a non-zero value, so that byte is sure to differ.
        std::vector<uint8_t> bad = original;
        if (damage == 0)
            bad.resize(3);
        else if (damage == 1)
            bad.resize(bad.size() / 2);
        else
            bad[bad.size() / 2] ^= 0x5A;
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bad.data(), 1, bad.size(), f);
        std::fclose(f);
        g_CompileCount = 0;
        ASSERT_TRUE(Create(text, output)->IsSupported());
        // Both shaders being compiled again shows that the damaged file was turned down. For the
        // flipped byte this count is the sign to watch, as that file never changed its length.
        EXPECT_EQ(g_CompileCount, 2);
        struct stat info;
        ASSERT_EQ(stat(file.c_str(), &info), 0);
        EXPECT_EQ((size_t)info.st_size, original.size());
    }

    // Another program: another file.
    ASSERT_TRUE(Create(ES3() ? kReflectES3 : kReflectES2, output)->IsSupported());
    // The rounds above wrote to the same file again, so the cache holds one file for each of the
    // two texts.
    EXPECT_EQ(Files(cache).size(), 2u);
}
}

namespace
{
using namespace combiner;

// Clears the whole struct, so each field a test does not set is 0: no stages, no lights, no fog
// and no alpha test.
ffp::State FfpBlank()
{
    ffp::State s;
    std::memset(&s, 0, sizeof(s));
    return s;
}

// States covering every combiner operation, source and operand, 0..4 stages with cube stages, 0..8 lights of
// each type, fog 0..3, alpha functions 0..8, colour material 0..2, with and without vertex colour.
std::vector<ffp::State> FfpStateTable()
{
    std::vector<ffp::State> states;
    std::vector<uint32_t> words;
    for (int source = 0; source < 4; ++source)
    {
        // Four sources by four operand forms give 16 replace words. Bit 0 and bit 1 of the counter
        // switch the two operand flags separately.
        for (int operand = 0; operand < 4; ++operand)
            words.push_back(EncodeReplace(MakeCombinerTerm(source, operand & 1, operand & 2), 1));
    }
    const uint32_t t = MakeCombinerTerm(kSrcTexture, false, false);
    const uint32_t p = MakeCombinerTerm(kSrcPrevious, false, false);
    const uint32_t k = MakeCombinerTerm(kSrcConstant, true, true);
    const uint32_t c = MakeCombinerTerm(kSrcPrimaryColor, false, true);
    words.push_back(EncodeModulate(t, p, 2));
    words.push_back(EncodeAddOrSubtract(t, k, kOpAdd, 4));
    words.push_back(EncodeAddOrSubtract(c, t, kOpSubtract, 1));
    words.push_back(EncodeLerp(t, p, k, 1));
    words.push_back(EncodeMultiplyAdd(t, c, k, 2));
    words.push_back((3u << 8) | (t << 16) | (1u << 24)); // unknown operation
    // 22 words in groups of four make six states, the last with only two stages. Every word is
    // used as a colour combiner once.
    for (size_t i = 0; i < words.size(); i += 4)
    {
        ffp::State s = FfpBlank();
        s.texUnitCount = (uint8_t)std::min<size_t>(4, words.size() - i);
        for (int stage = 0; stage < s.texUnitCount; ++stage)
        {
            s.colorCombiners[stage] = words[i + stage];
            // Alternately equal and different words.
            s.alphaCombiners[stage] = stage % 2 == 0 ? words[i + stage] : words[(i + stage + 5) % words.size()];
        }
        // One bit for each stage, alternating between groups: 0x5 makes stages 0 and 2 cube maps,
        // 0xA stages 1 and 3.
        s.texUnitCube = (uint8_t)(i / 4 % 2 == 0 ? 0x5 : 0xA);
        states.push_back(s);
    }
    for (int stages = 0; stages <= 4; ++stages)
    {
        ffp::State s = FfpBlank();
        s.texUnitCount = (uint8_t)stages;
        s.texUnitCube = (uint8_t)(stages == 4 ? 0xF : 0);
        for (int stage = 0; stage < stages; ++stage)
        {
            s.colorCombiners[stage] = kDefaultColorCombiner;
            s.alphaCombiners[stage] = kDefaultAlphaCombiner;
        }
        // Gives fog 0, 1, 2, 3 and 0 again for zero to four stages.
        s.fogMode = (int8_t)(stages % 4);
        states.push_back(s);
    }
    for (int type = 0; type < 3; ++type)
    {
        for (int lights = 0; lights <= 8; ++lights)
        {
            // The light count also picks the other flags, so one loop covers several mixes: odd
            // counts have separate specular and vertex colour, even ones have neither. The
            // remainder by 3 chooses the colour material.
            ffp::State s = FfpBlank();
            s.flags = ffp::kFlagLighting | (lights % 2 ? ffp::kFlagSeparateSpecular : 0);
            if (type == 1)
                s.flags |= ffp::kFlagAllLightsDirectional;
            s.lightCount = (uint8_t)lights;
            // Four bits for each light, light 0 lowest: three lights of type 2 give 0x222. Eight
            // lights fill all 32 bits, hence the unsigned type.
            for (int l = 0; l < lights; ++l)
                s.lightTypes |= (uint32_t)type << (4 * l);
            s.flags |= lights % 3 == 1 ? ffp::kFlagColorMaterialAmbientDiffuse
                                       : lights % 3 == 2 ? ffp::kFlagColorMaterialEmission : 0;
            if (lights % 2 == 0)
                s.flags |= ffp::kFlagNoVertexColor;
            states.push_back(s);
        }
    }
    {
        ffp::State s = FfpBlank(); // mixed light types
        s.flags = ffp::kFlagLighting;
        s.lightCount = 3;
        // Light 0 is of type 0, light 1 of type 1 and light 2 of type 2.
        s.lightTypes = 0x210;
        states.push_back(s);
    }
    for (int function = 0; function <= 8; ++function)
    {
        ffp::State s = FfpBlank();
        s.alphaTest = (int8_t)function;
        s.fogMode = (int8_t)(function % 4);
        s.flags = function % 2 ? ffp::kFlagNoVertexColor : 0;
        states.push_back(s);
    }
    return states;
}

// Hands back the shader name even when compiling failed. The failure is recorded with the log and
// full source, but the test goes on, so the table's other states are still tried. The caller
// deletes the shader.
GLuint CompileFfpShader(GLenum type, const KorvaStr& text)
{
    CoreFuncGLES& gl = *gCoreFuncGLES;
    const GLuint shader = gl.glCreateShader(type);
    const char* source = text.c_str();
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE)
    {
        char log[4096] = {};
        gl.glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ADD_FAILURE() << log << "\n" << source;
    }
    return shader;
}
}

TEST_F(MesaPrograms, GeneratedFixedFunctionProgramsCompileAndLink)
{
    const int version = ES3() ? 300 : 200;
    EXPECT_EQ(gGraphicsCaps.gles.hasUniformBufferSkinning, ES3());
    LogCapture log; // unknown combiner operations
    const std::vector<ffp::State> states = FfpStateTable();
    int samplersChecked = 0;
    for (size_t i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE(i);
        const ffp::State& s = states[i];
        const GLuint vs = CompileFfpShader(GL_VERTEX_SHADER, ffp::gles::BuildVProgSource(s, version));
        const GLuint fs = CompileFfpShader(GL_FRAGMENT_SHADER, ffp::gles::BuildFShaderSource(s, version));
        // The device keeps adding to this list, so it is emptied for each state to make the count
        // below belong to this program alone.
        m_Device->constantBufferInfos.clear();
        {
            // The inner scope destroys the program before its shaders are deleted; the shaders
            // belong to this test.
            FfpGpuProgramGLES program(vs, fs);
            ASSERT_NE(program.GetGLName(), 0u);
            const GpuProgramParameters& params = program.GetParams();
            EXPECT_TRUE(params.GetTextureParams().empty());
            EXPECT_EQ(params.GetBuiltinParams().mat[kShaderInstanceMatMVP].gpuIndex == -1, false);
            if (ES3())
            {
                // The transform block: one buffer, announced once.
                ASSERT_EQ(params.GetConstantBuffers().size(), 1u);
                EXPECT_STREQ(params.GetConstantBuffers()[0].m_Name.GetName(), "_ffTransform");
                EXPECT_EQ(m_Device->constantBufferInfos.size(), 1u);
            }
            else
            {
                EXPECT_TRUE(params.GetConstantBuffers().empty());
                EXPECT_TRUE(m_Device->constantBufferInfos.empty());
            }
            // The fixed attribute rows are bound (those the program keeps active).
            EXPECT_EQ(gl().glGetAttribLocation(program.GetGLName(), "_glesVertex"), 0);
            // The linker gives -1 to an attribute the program does not use, so that counts as
            // correct as well.
            const GLint color = gl().glGetAttribLocation(program.GetGLName(), "_glesColor");
            EXPECT_TRUE(color == -1 || color == 1);
            for (int stage = 0; stage < s.texUnitCount; ++stage)
            {
                const std::string coord = "_glesMultiTexCoord" + std::to_string(stage);
                const GLint location = gl().glGetAttribLocation(program.GetGLName(), coord.c_str());
                // Texture coordinates start at attribute 3, so stage 2 is expected at 5.
                EXPECT_TRUE(location == -1 || location == 3 + stage) << coord;
            }
            // Each stage's sampler on the unit of its number.
            const PFNGLGETUNIFORMIVPROC getUniformiv = (PFNGLGETUNIFORMIVPROC)GetGLExtProcAddress("glGetUniformiv");
            for (int stage = 0; stage < s.texUnitCount; ++stage)
            {
                const std::string name = "u_sampler" + std::to_string(stage);
                // A sampler whose result no later stage reads is optimised away.
                const GLint location = gl().glGetUniformLocation(program.GetGLName(), name.c_str());
                if (location == -1)
                    continue;
                GLint unit = -1;
                getUniformiv(program.GetGLName(), location, &unit);
                EXPECT_EQ(unit, stage);
                ++samplersChecked;
            }
        }
        gl().glDeleteShader(vs);
        gl().glDeleteShader(fs);
    }
    // Samplers that were optimised away are skipped above. This lower bound keeps the unit check
    // from passing without having looked at anything.
    EXPECT_GE(samplersChecked, 8);
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(MesaPrograms, FixedFunctionProgramsDrawTheirColourAndAlphaTest)
{
    // Without the transform block, so the mvp is a plain uniform the test sets.
    gGraphicsCaps.gles.hasUniformBufferSkinning = false;
    const int version = ES3() ? 300 : 200;
    BuiltinShaderParamValues builtins;
    builtins.SetVectorParam(155, Vector4f(1.0f, 0.5f, 0.0f, 0.75f)); // _glesFFColor
    builtins.SetVectorParam(169, Vector4f(0.5f, 0, 0, 0));          // _glesAlphaTestReference
    const float identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    // The colour's alpha is 0.75 and the reference 0.5. Functions 0, 5 and 8 let the pixel
    // through, while 1 and 2 discard it.
    const struct
    {
        int alphaTest;
        bool drawn;
    } cases[] = { { 0, true }, { 1, false }, { 5, true }, { 2, false }, { 8, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.alphaTest);
        ffp::State s = FfpBlank();
        // Takes the colour from vector 155, since the draw supplies no vertex colours.
        s.flags = ffp::kFlagNoVertexColor;
        s.alphaTest = (int8_t)c.alphaTest;
        const GLuint vs = CompileFfpShader(GL_VERTEX_SHADER, ffp::gles::BuildVProgSource(s, version));
        const GLuint fs = CompileFfpShader(GL_FRAGMENT_SHADER, ffp::gles::BuildFShaderSource(s, version));
        {
            FfpGpuProgramGLES program(vs, fs);
            ASSERT_NE(program.GetGLName(), 0u);
            // Labels are an optional extension, so the name is checked only where it can be read
            // back.
            if (gGraphicsCaps.gles.hasDebugLabel && gExtFuncGLES->glGetObjectLabelEXT != nullptr)
            {
                char label[64] = {};
                GLsizei length = 0;
                gExtFuncGLES->glGetObjectLabelEXT(GL_PROGRAM_OBJECT_EXT, program.GetGLName(), sizeof(label), &length, label);
                EXPECT_STREQ(label, "FFP emulation");
            }
            program.ApplyGpuProgramGLES(builtins, m_State->constantBuffers);
            // glUniform calls write to the program in use, so this must follow the apply call. The
            // identity leaves the triangle's corners where they are.
            gl().glUniformMatrix4fv(program.GetParams().GetBuiltinParams().mat[kShaderInstanceMatMVP].gpuIndex, 1,
                                    GL_FALSE, identity);
            DrawFullScreen();
            const std::vector<uint8_t> pixel = CentrePixel();
            // A drawn pixel shows red 1.0 as 255 and green 0.5 as 128, give or take 1. A discarded
            // one leaves the black of the clear, 0 in both.
            EXPECT_EQ(pixel[0], c.drawn ? 255 : 0);
            EXPECT_NEAR(pixel[1], c.drawn ? 128 : 0, 1);
        }
        gl().glDeleteShader(vs);
        gl().glDeleteShader(fs);
    }
}

TEST_F(MesaPrograms, FixedFunctionLinkFailureLeavesNameZeroAndPrintsTheLog)
{
    const int version = ES3() ? 300 : 200;
    ffp::State vertexState = FfpBlank();
    ffp::State fragmentState = FfpBlank();
    // Only the fragment side has a stage. Each shader is valid alone, so both compile and the
    // mismatch comes out at link time.
    fragmentState.texUnitCount = 1;
    fragmentState.colorCombiners[0] = fragmentState.alphaCombiners[0] = kDefaultColorCombiner;
    // The fragment shader reads a texture coordinate the vertex shader never writes.
    const GLuint vs = CompileFfpShader(GL_VERTEX_SHADER, ffp::gles::BuildVProgSource(vertexState, version));
    const GLuint fs = CompileFfpShader(GL_FRAGMENT_SHADER, ffp::gles::BuildFShaderSource(fragmentState, version));
    {
        // Must exist before the program is constructed, because linking and printing the log
        // happen in the constructor.
        glestest::ConsoleCapture console;
        FfpGpuProgramGLES program(vs, fs);
        EXPECT_EQ(program.GetGLName(), 0u);
        EXPECT_TRUE(console.Contains("-------- GLSL error: "));
    }
    gl().glDeleteShader(vs);
    gl().glDeleteShader(fs);
}

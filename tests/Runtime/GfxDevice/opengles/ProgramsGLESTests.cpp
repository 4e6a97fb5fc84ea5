// GLSL programs over recording slots: attribute binding, the precision line, the uniform cache, the value walk
// and the binary-cache switch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "fakes/ForwardingDeviceGLES.h"
#include "fakes/ShellDeviceDouble.h"

namespace
{
// Calls seen by the recorders, in order. GL slots are plain function pointers with no user data,
// so the log has to be global; the fixture clears it before and after each test.
std::vector<std::string> g_Log;

// Builds the text the tests compare against, such as "glUniform1iv(5, 2)". Numbers arrive already
// formatted, and std::to_string prints floats with six decimals, so 0.5 appears as 0.500000.
std::string Join(const char* name, std::initializer_list<std::string> args)
{
    std::string line = std::string(name) + "(";
    size_t i = 0;
    for (const std::string& arg : args)
        line += (i++ > 0 ? ", " : "") + arg;
    return line + ")";
}

void GL_APIENTRY RecBindAttribLocation(GLuint program, GLuint index, const GLchar* name)
{
    g_Log.push_back(Join("glBindAttribLocation", { std::to_string(program), std::to_string(index), name }));
}
// Records the location and the first component only; the count and the other three values do not
// show in the log.
void GL_APIENTRY RecUniform4fv(GLint location, GLsizei count, const GLfloat* v)
{
    g_Log.push_back(Join("glUniform4fv", { std::to_string(location), std::to_string(v[0]) }));
}
void GL_APIENTRY RecUniform1fv(GLint location, GLsizei count, const GLfloat* v)
{
    g_Log.push_back(Join("glUniform1fv", { std::to_string(location), std::to_string(v[0]) }));
}
void GL_APIENTRY RecUniform1iv(GLint location, GLsizei count, const GLint* v)
{
    g_Log.push_back(Join("glUniform1iv", { std::to_string(location), std::to_string(v[0]) }));
}
// Logs all three components, so that the integer conversion can be checked on each of them.
void GL_APIENTRY RecUniform3iv(GLint location, GLsizei count, const GLint* v)
{
    g_Log.push_back(Join("glUniform3iv", { std::to_string(location), std::to_string(v[0]), std::to_string(v[1]),
                                           std::to_string(v[2]) }));
}
void GL_APIENTRY RecUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* v)
{
    g_Log.push_back(Join("glUniformMatrix4fv", { std::to_string(location), std::to_string(v[0]) }));
}
void GL_APIENTRY RecUniformMatrix3fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* v)
{
    // The 3x3 taken from the 4x4: the fourth value is the second column's first.
    g_Log.push_back(Join("glUniformMatrix3fv", { std::to_string(location), std::to_string(v[3]) }));
}
// Leaves a log entry so that a test can tell whether compilation was started at all. Vertex and
// fragment shaders both get the name 7, which is enough because the other shader stubs ignore it.
GLuint GL_APIENTRY RecCreateShader(GLenum type)
{
    g_Log.push_back("glCreateShader");
    return 7;
}

// Each source submitted, oldest first. The compile status stub looks at the last one, so a source
// must be submitted before its status is asked for.
std::vector<std::string> g_Sources;
// Keeps the first string only, so it expects the whole shader in one piece.
void GL_APIENTRY RecShaderSource(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length)
{
    g_Sources.push_back(text[0]);
}
void GL_APIENTRY RecCompileShader(GLuint shader) {}
// A source still naming the EXT functions fails to compile.
void GL_APIENTRY RecGetShaderiv(GLuint shader, GLenum name, GLint* value)
{
    *value = g_Sources.back().find("EXT(") == std::string::npos ? GL_TRUE : GL_FALSE;
}
// snprintf keeps the text within size and ends it with a zero; the reported length leaves that
// zero out, as GL does.
void GL_APIENTRY RecGetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log)
{
    std::snprintf(log, size, "unknown function");
    *length = (GLsizei)std::strlen(log);
}
void GL_APIENTRY RecAttachShader(GLuint program, GLuint shader) {}
void GL_APIENTRY RecLinkProgram(GLuint program) {}
// Answers every query with GL_TRUE, so linking succeeds and the outcome depends on the compile
// stubs alone.
void GL_APIENTRY RecGetProgramiv(GLuint program, GLenum name, GLint* value)
{
    *value = GL_TRUE;
}

// Fixture that runs the GLES program code against a fake driver whose uniform and attribute slots
// write to g_Log. The tests change the global capabilities freely, because SetUp copies the whole
// structure and TearDown puts it back.
class ProgramsRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        // Install comes before the slot assignments, which then put the recorders in place for the
        // calls these tests watch.
        m_Fake.Install();
        m_Fake.core.glBindAttribLocation = &RecBindAttribLocation;
        m_Fake.core.glUniform4fv = &RecUniform4fv;
        m_Fake.core.glUniform1fv = &RecUniform1fv;
        m_Fake.core.glUniform1iv = &RecUniform1iv;
        m_Fake.core.glUniform3iv = &RecUniform3iv;
        m_Fake.core.glUniformMatrix4fv = &RecUniformMatrix4fv;
        m_Fake.core.glUniformMatrix3fv = &RecUniformMatrix3fv;
        m_Fake.core.glCreateShader = &RecCreateShader;
        // Points into gGraphicsCaps rather than at a copy, so a test that sets gGraphicsCaps.gles
        // fields also changes what is read through this pointer.
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        gGraphicsCaps.gles.maxAttributes = 16;
        g_Log.clear();
    }
    void TearDown() override
    {
        // The pointer is shared by the whole process, so it is cleared rather than left set for
        // whatever test runs next.
        g_GraphicsCapsGLES = nullptr;
        gGraphicsCaps = m_SavedCaps;
        g_Log.clear();
    }

    GraphicsCaps m_SavedCaps;
    glestest::FakeDriver m_Fake;
};

TEST_F(ProgramsRecording, AttributesBindTheirFixedLocationsAndComponents)
{
    // Each row gives a vertex source, the attribute limit, the expected result and binds, and one
    // component whose source channel is looked up afterwards. Sources are bare words in most rows
    // because the binder searches the text and compiles nothing. A limit of 4 allows locations 0
    // to 3: _glesMultiTexCoord0 at 3 still fits, while _glesMultiTexCoord1 at 4 does not and is
    // never bound. In the _gles_unused__ row the vertex bind made before the failure stays in the
    // log.
    const struct
    {
        const char* source;
        int maxAttributes;
        bool result;
        std::vector<std::string> binds;
        int component;
        int channel;
    } cases[] = {
        { "attribute vec4 _glesMultiTexCoord1;", 16, true, { "glBindAttribLocation(3, 4, _glesMultiTexCoord1)" },
          kVertexCompTexCoord1, kShaderChannelTexCoord1 },
        { "_glesVertex _glesColor", 16, true,
          { "glBindAttribLocation(3, 0, _glesVertex)", "glBindAttribLocation(3, 1, _glesColor)" }, kVertexCompColor,
          kShaderChannelColor },
        // One mention of TANGENT binds nothing.
        { "_glesVertex TANGENT", 16, true, { "glBindAttribLocation(3, 0, _glesVertex)" }, 8, kShaderChannelNone },
        // Components 6 and 7 taken: the tangent goes to component 8 at location 7.
        { "_glesMultiTexCoord2 _glesMultiTexCoord3 TANGENT _glesTANGENT", 16, true,
          { "glBindAttribLocation(3, 5, _glesMultiTexCoord2)", "glBindAttribLocation(3, 6, _glesMultiTexCoord3)",
            "glBindAttribLocation(3, 7, _glesTANGENT)" },
          8, kShaderChannelTangent },
        { "_glesVertex _gles_unused__", 16, false, { "glBindAttribLocation(3, 0, _glesVertex)" }, 0,
          kShaderChannelVertex },
        { "_glesMultiTexCoord1", 4, false, {}, kVertexCompTexCoord1, kShaderChannelNone },
        { "_glesMultiTexCoord0", 4, true, { "glBindAttribLocation(3, 3, _glesMultiTexCoord0)" }, kVertexCompTexCoord0,
          kShaderChannelTexCoord0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.source);
        g_Log.clear();
        gGraphicsCaps.gles.maxAttributes = c.maxAttributes;
        // A fresh set for each row, so a channel assigned by one source cannot satisfy the lookup
        // of the next.
        ChannelAssigns channels;
        LogCapture log;
        // The 3 is the program name, which comes back as the first argument of each expected bind.
        EXPECT_EQ(gles::BindVProgAttrbutes(c.source, channels, 3), c.result);
        EXPECT_EQ(g_Log, c.binds);
        EXPECT_EQ(channels.GetSourceForTarget(c.component), c.channel);
        // The error must appear exactly when the call fails, so the successful rows also prove
        // that nothing was logged.
        EXPECT_EQ(log.HasError("Shader uses too many vertex attributes for this platform"), !c.result);
    }
}

TEST_F(ProgramsRecording, PrecisionLineFollowsTheLeadingDirectives)
{
    // GLSL wants #version ahead of everything else and #extension ahead of ordinary code, so the
    // precision line cannot simply go on top. It is placed after the leading run of directives and
    // blank lines; in the third row the empty line after #version stays in front of it. A source
    // without directives gets it as its first line.
    const struct
    {
        const char* source;
        bool highp;
        const char* expected;
    } cases[] = {
        { "#version 300 es\n#extension GL_EXT_x : enable\nvoid main() {}\n", true,
          "#version 300 es\n#extension GL_EXT_x : enable\nprecision highp float;\nvoid main() {}\n" },
        { "void main() {}\n", false, "precision mediump float;\nvoid main() {}\n" },
        { "\n  #version 100\n\nvarying lowp vec4 c;\n", false,
          "\n  #version 100\n\nprecision mediump float;\nvarying lowp vec4 c;\n" },
        { "#version 100", true, "#version 100precision highp float;\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(gles::AddFragmentPrecision(c.source, c.highp).c_str()), c.expected) << c.source;
}

TEST_F(ProgramsRecording, VertexTexturesWithoutVertexUnitsFailBeforeCompiling)
{
    // With no vertex units, the texture2D call in the vertex source is what must be refused.
    gGraphicsCaps.gles.maxVertexTextureUnits = 0;
    ChannelAssigns channels;
    uint32_t vs = 0, fs = 0;
    LogCapture log;
    EXPECT_FALSE(gles::CompileProgram(3, "uniform sampler2D s; void main() { texture2D(s, vec2(0.0)); }",
                                      "void main() {}", channels, &vs, &fs));
    EXPECT_TRUE(log.HasError("GLES20: vprog textures are used, but not supported.\n"));
    // RecCreateShader would have left an entry, so an empty log shows that the check comes before
    // any shader is created.
    EXPECT_TRUE(g_Log.empty());
}

TEST_F(ProgramsRecording, CubeLodWorkaroundRenamesInPlaceAndCompilesAgain)
{
    // These stubs play a compiler that rejects any source containing "EXT(". The #extension line
    // does not trip it, since there the letters EXT are followed by an underscore.
    m_Fake.core.glShaderSource = &RecShaderSource;
    m_Fake.core.glCompileShader = &RecCompileShader;
    m_Fake.core.glGetShaderiv = &RecGetShaderiv;
    m_Fake.core.glGetShaderInfoLog = &RecGetShaderInfoLog;
    m_Fake.core.glAttachShader = &RecAttachShader;
    m_Fake.core.glLinkProgram = &RecLinkProgram;
    m_Fake.core.glGetProgramiv = &RecGetProgramiv;
    // Nonzero, so the vertex texture check cannot be the reason for a failure here.
    gGraphicsCaps.gles.maxVertexTextureUnits = 4;
    const char* const fragment = "#extension GL_EXT_shader_texture_lod : enable\n"
                                 "void main() { gl_FragColor = textureCubeLodEXT(s, d, 0.0) + textureCubeGradEXT(s, d, a, b); }\n";
    // Without the workaround the vertex and fragment sources are submitted once each and the
    // program fails. With it the fragment is rewritten and submitted again, which makes three
    // sources and a success.
    for (bool workaround : { false, true })
    {
        SCOPED_TRACE(workaround);
        gGraphicsCaps.gles.fixTextureCubeLod = workaround;
        g_Sources.clear();
        ChannelAssigns channels;
        uint32_t vs = 0, fs = 0;
        glestest::ConsoleCapture console;
        EXPECT_EQ(gles::CompileProgram(3, "void main() {}", fragment, channels, &vs, &fs), workaround);
        // Expected in both runs, because the first fragment attempt fails whether or not a retry
        // follows.
        EXPECT_TRUE(console.Contains("-------- failed compiling fragment shader:"));
        EXPECT_EQ(console.Contains("textureCubeLodEXT or textureCubeGradEXT usage detected.\n"), workaround);
        EXPECT_EQ(console.Contains("GL_EXT_shader_texture_lod extension is buggy on PowerVR drivers.\n"), workaround);
        EXPECT_EQ(console.Contains("replacing textureCubeLodEXT->textureCubeLod and textureCubeGradEXT->"
                                   "textureCubeGradARB as a workaround.\n"),
                  workaround);
        ASSERT_EQ(g_Sources.size(), workaround ? 3u : 2u);
        // The replacements keep the length of the text, which lets them be written in place:
        // textureCubeLodEXT has 17 characters, so textureCubeLod is followed by three spaces, and
        // textureCubeGradARB has the same 18 as the name it replaces.
        if (workaround)
            EXPECT_EQ(g_Sources[2], "#extension GL_EXT_shader_texture_lod : enable\nprecision mediump float;\n"
                                    "void main() { gl_FragColor = textureCubeLod   (s, d, 0.0) + "
                                    "textureCubeGradARB(s, d, a, b); }\n");
    }
}

TEST_F(ProgramsRecording, UniformCacheDropsRepeatsAndConvertsIntegers)
{
    GpuProgramParameters params;
    params.AddVectorParam(2, kShaderParamFloat, 4, "_A", -1, nullptr);
    params.AddVectorParam(5, kShaderParamInt, 1, "_B", -1, nullptr);
    params.AddVectorParam(40, kShaderParamFloat, 4, "_Arr", -1, nullptr, 3); // arrays take no slot
    params.AddMatrixParam(9, kShaderParamFloat, "_M", 4, 4, -1, nullptr);
    params.MakeReady();

    UniformCacheGLES cache;
    cache.Create(&params, -1, -1);
    // Slots run from 0 to the highest index of a single vector, here 5, which makes 6. The matrix
    // at 9 adds none, so the count would be 10 if matrices were cached.
    ASSERT_EQ(cache.count, 6u);
    // Each slot holds four floats, so 24 values are checked. They are compared as bits because
    // 0xFFFFFFFF read as a float is a NaN, which is not equal even to itself.
    for (uint32_t i = 0; i < cache.count * 4; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, &cache.uniforms[i], 4);
        ASSERT_EQ(bits, 0xFFFFFFFFu);
    }
    // The two extra indices can enlarge the table: the highest of 5, 10 and 2 is 10, giving 11
    // slots. Passing -1 adds nothing.
    cache.Create(&params, 10, 2);
    EXPECT_EQ(cache.count, 11u);
    cache.Create(&params, -1, -1);

    // From here each value is sent twice or is new to its slot; the log must hold the first sends
    // only. Locations 3 and 4 were not declared as parameters but lie within the 6 slots, so they
    // can be written.
    const float a[4] = { 1, 2, 3, 4 };
    CachedUniform4(&cache, kShaderParamFloat, 2, a);
    CachedUniform4(&cache, kShaderParamFloat, 2, a);
    // An integer uniform drops the fraction, so 2.7 is sent as 2.
    const float b[4] = { 2.7f, 0, 0, 0 };
    CachedUniform1(&cache, kShaderParamInt, 5, b);
    CachedUniform1(&cache, kShaderParamInt, 5, b);
    // Bool parameters take the integer route too. Conversion cuts toward zero, so -3.9 becomes -3
    // and not -4.
    const float c[4] = { -3.9f, 1.5f, 7.0f, 0 };
    CachedUniform3(&cache, kShaderParamBool, 3, c);
    // Zero written into a fresh slot is still sent (0xFF bytes never match).
    const float zero[4] = { 0, 0, 0, 0 };
    CachedUniform1(&cache, kShaderParamFloat, 4, zero);
    EXPECT_EQ(g_Log, (std::vector<std::string>{ "glUniform4fv(2, 1.000000)", "glUniform1iv(5, 2)",
                                                "glUniform3iv(3, -3, 1, 7)", "glUniform1fv(4, 0.000000)" }));
    cache.Destroy();
    EXPECT_EQ(cache.uniforms, nullptr);
}

TEST_F(ProgramsRecording, ValueWalkSendsMatricesEveryTimeAndVectorsOnce)
{
    GpuProgramParameters params;
    params.AddVectorParam(1, kShaderParamFloat, 4, "_Color", -1, nullptr);
    params.AddMatrixParam(2, kShaderParamFloat, "_Rot", 3, 3, -1, nullptr);
    params.AddMatrixParam(3, kShaderParamFloat, "_World", 4, 4, -1, nullptr);
    params.MakeReady();
    UniformCacheGLES cache;
    cache.Create(&params, -1, -1);

    // Laid out as the value buffer is, in the sorted order of the parameters.
    std::vector<uint8_t> buffer;
    // Follows the parameters' own order instead of the order they were added in, because the walk
    // reads the buffer in step with that list.
    for (const GpuProgramParameters::ValueParameter& p : params.GetValueParams())
    {
        if (p.m_IsMatrix)
        {
            // A matrix entry is a 4-byte count followed by 16 floats, 68 bytes in all, and the 3x3
            // matrix uses the same form. A vector has no count and takes 16 bytes, so the whole
            // buffer is 152 bytes long.
            const int32_t count = 16;
            buffer.insert(buffer.end(), (const uint8_t*)&count, (const uint8_t*)&count + 4);
            for (int i = 0; i < 16; ++i)
            {
                // Values name their origin: _Rot at index 2 holds 200 to 215 and _World at index 3
                // holds 300 to 315. The second column of _Rot starts at element 4, hence the 204
                // looked for below.
                const float f = (float)(p.m_Index * 100 + i);
                buffer.insert(buffer.end(), (const uint8_t*)&f, (const uint8_t*)&f + 4);
            }
        }
        else
        {
            const float v[4] = { 0.5f, 0, 0, 1 };
            buffer.insert(buffer.end(), (const uint8_t*)v, (const uint8_t*)v + 16);
        }
    }
    // The second pass sends the same buffer again, which separates cached vectors from uncached
    // matrices. Ending exactly at the buffer's end shows that no entry was read with the wrong
    // size.
    for (int pass = 0; pass < 2; ++pass)
    {
        const uint8_t* end = gles::ApplyValuesBaseGLES(cache, params, nullptr, buffer.data());
        EXPECT_EQ(end, buffer.data() + buffer.size());
    }
    int vectors = 0, mat3 = 0, mat4 = 0;
    for (const std::string& line : g_Log)
    {
        // rfind with position 0 tests for a prefix, so any value sent to location 1 counts, not
        // just the expected one.
        vectors += line.rfind("glUniform4fv(1,", 0) == 0;
        mat3 += line == "glUniformMatrix3fv(2, 204.000000)";
        mat4 += line == "glUniformMatrix4fv(3, 300.000000)";
    }
    EXPECT_EQ(vectors, 1);
    EXPECT_EQ(mat3, 2);
    EXPECT_EQ(mat4, 2);

    // Without a cursor, built-in names read the built-in values; other names send nothing.
    GpuProgramParameters ffp;
    ffp.AddVectorParam(0, kShaderParamFloat, 4, "_glesFFColor", -1, nullptr);
    ffp.AddVectorParam(1, kShaderParamFloat, 4, "_NotBuiltin", -1, nullptr);
    ffp.MakeReady();
    BuiltinShaderParamValues builtins;
    // This is the slot read for _glesFFColor, as the 0.25 arriving at location 0 shows.
    builtins.SetVectorParam(155, Vector4f(0.25f, 0, 0, 0));
    UniformCacheGLES ffpCache;
    ffpCache.Create(&ffp, -1, -1);
    g_Log.clear();
    // A null buffer selects the built-in values, and the returned cursor is then null as well.
    EXPECT_EQ(gles::ApplyValuesBaseGLES(ffpCache, ffp, &builtins, nullptr), nullptr);
    EXPECT_EQ(g_Log, (std::vector<std::string>{ "glUniform4fv(0, 0.250000)" }));
    cache.Destroy();
    ffpCache.Destroy();
}

TEST_F(ProgramsRecording, PropertyBlockValuesReachTheirParameters)
{
    GpuProgramParameters params;
    params.AddVectorParam(2, kShaderParamFloat, 4, "_Color", -1, nullptr);
    params.AddVectorParam(3, kShaderParamFloat, 4, "_Wide", -1, nullptr);
    params.AddVectorParam(4, kShaderParamInt, 1, "_Count", -1, nullptr);
    params.AddMatrixParam(6, kShaderParamFloat, "_World", 4, 4, -1, nullptr);
    params.AddTextureParam(1, -1, "_MainTex", kTexDim2D, nullptr);
    params.MakeReady();
    UniformCacheGLES cache;
    cache.Create(&params, -1, -1);
    // Making the device sets up OpenGL state.
    m_Fake.InstallStateRecorders();
    glestest::ForwardingDeviceGLES device;
    // The functor carries both targets: textures go to the device, numeric values go through the
    // uniform cache.
    SetValuesFunctorGLES functor = { &device, &cache };

    // The block is filled by property name, so each text is first turned into a FastPropertyName.
    auto name = [](const char* text) {
        Vireshold::FastPropertyName n;
        n.Init(text);
        return n;
    };
    MaterialPropertyBlock block;
    const float color[4] = { 0.5f, 0, 0, 1 };
    block.AddPropertyVector(name("_Color"), color);
    block.AddPropertyFloat(name("_Wide"), 3.0f);  // last float of the buffer: read zero-padded
    block.AddPropertyMatrix(name("_Color"), Matrix4x4f::identity.GetPtr()); // rows differ: skipped
    block.AddPropertyTexture(name("_MainTex"), kTexDim2D, 77);
    block.AddPropertyTexture(name("_MainTex"), kTexDimCUBE, 78); // no cube parameter
    block.AddPropertyMatrix(name("_World"), Matrix4x4f::identity.GetPtr());
    block.AddPropertyFloat(name("_Count"), 2.7f);
    block.AddPropertyFloat(name("_Unknown"), 1.0f);

    // This call must send nothing, so the two that follow start with an untouched uniform cache.
    ApplyMaterialPropertyBlockValuesES(block, 0, params, functor);
    EXPECT_TRUE(g_Log.empty());
    ApplyMaterialPropertyBlockValuesES(block, 5, params, functor);
    ApplyMaterialPropertyBlockValuesES(block, 5, params, functor);
    // Sends follow the order in which the block was filled, not the parameter indices, so _World
    // at 6 comes before _Count at 4. The second apply adds only the matrix, since the three
    // vectors still match their cached values. _Unknown matches no parameter and leaves no trace.
    EXPECT_EQ(g_Log, (std::vector<std::string>{ "glUniform4fv(2, 0.500000)", "glUniform4fv(3, 3.000000)",
                                                "glUniformMatrix4fv(6, 1.000000)", "glUniform1iv(4, 2)",
                                                "glUniformMatrix4fv(6, 1.000000)" }));
    // One call per apply: a repeated texture is passed to the device again, and the cube texture
    // is dropped both times.
    ASSERT_EQ(device.textureCalls.size(), 2u);
    EXPECT_EQ(device.textureCalls[0].unit, 1);
    EXPECT_EQ(device.textureCalls[0].texture, 77);
    EXPECT_EQ(device.textureCalls[0].dimension, kTexDim2D);
    // The block was given no mip bias, and the device receives an infinite one in its place.
    EXPECT_TRUE(std::isinf(device.textureCalls[0].bias));
    cache.Destroy();
}

TEST_F(ProgramsRecording, BinaryCacheNeedsAUsableDriverAndMakesItsFolder)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/korva-binary-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The cache folder is created below this directory, which keeps the test inside its own
    // temporary folder.
    shelldouble::Config().cachesDir = folder;
    m_Fake.provided = { "glGetProgramBinary" };
    m_Fake.core.glGetProgramBinary = (PFNGLGETPROGRAMBINARYPROC)glestest::FakeDriver::PointerFor("glGetProgramBinary");
    m_Fake.core.glProgramBinary = (PFNGLPROGRAMBINARYPROC)glestest::FakeDriver::PointerFor("glProgramBinary");
    m_Fake.integers[GL_NUM_PROGRAM_BINARY_FORMATS] = 1;

    // The first two renderers are refused by name although they offer a binary format, and
    // llvmpipe is refused while it offers none. The accepted row has to stay last, because the
    // checks after the loop use the path it leaves behind.
    const struct
    {
        const char* renderer;
        int formats;
        bool result;
    } cases[] = {
        { "Vivante GC1000 rev", 1, false },
        { "Immersion.16", 1, false },
        { "llvmpipe", 0, false },
        { "llvmpipe", 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.renderer);
        // Drops the state of the previous row, so each row decides for itself whether a path is
        // set.
        CleanupBinaryShadersSupportGLES();
        m_Fake.renderer = c.renderer;
        m_Fake.integers[GL_NUM_PROGRAM_BINARY_FORMATS] = c.formats;
        EXPECT_EQ(InitBinaryShadersSupportGLES(), c.result);
        EXPECT_EQ(g_ShaderCachePathGLES != nullptr, c.result);
    }
    const std::string expected = std::string(folder) + "/KorvaShaderCache/";
    ASSERT_NE(g_ShaderCachePathGLES, nullptr);
    EXPECT_EQ(std::string(g_ShaderCachePathGLES), expected);
    struct stat info;
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permissions: full access for the owner and
    // none for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Without one of the entry points the cache stays off.
    CleanupBinaryShadersSupportGLES();
    // The renderer and the format count still hold the values of the accepted row, so the missing
    // entry point is the only thing that can turn the cache off.
    m_Fake.core.glProgramBinary = nullptr;
    EXPECT_FALSE(InitBinaryShadersSupportGLES());
    // rmdir removes empty directories only, so the inner folder goes first.
    rmdir(expected.c_str());
    rmdir(folder);
    // Later tests should not find the shell double still pointing at the folder just removed.
    shelldouble::Reset();
}
}

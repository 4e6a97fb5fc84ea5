// The OpenGL ES device made through InitializeGfxDevice over the shell doubles, drawing on Mesa's real context
// (ES 3, or ES 2.0 in the entry run under the version override) into the shell-made 64x64 frame buffer: one frame
// of every kind of draw read back as exact pixels, then statistics, target and state rules, the fixed-function
// program cache, matrix uploads, clears, built-in values and screenshots.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ffp/ShaderGeneratorGLES.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// The regions below are chosen against this size: clip coordinates in steps of 1/8 land on whole
// pixel edges, so no edge pixel is half covered. For example -0.875 becomes (-0.875 + 1) * 0.5 *
// 64 = 4, and 0.625 becomes 52. Another size must keep that property, or the exact pixel checks
// near edges stop being reliable.
const int kSize = 64;

// One pixel in the byte order of kTexFormatRGBA32 as At reads it. Tests compare pixels as whole
// values with no tolerance, so expected colours have to be exactly representable in eight bits.
struct Rgba
{
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// Lets a failed EXPECT_EQ print a readable colour. The casts matter because uint8_t is a character
// type and would otherwise be streamed as a raw character.
std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << "(" << (int)c.r << ", " << (int)c.g << ", " << (int)c.b << ", " << (int)c.a << ")";
}

// Colours whose bytes are exact: every component is a multiple of 0.2 or 0.6 of 255.
const float kClearColor[4] = { 0.2f, 0.4f, 0.6f, 1.0f };
// kClearColor times 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153. Written out by hand so the
// clear checks do not depend on ToBytes.
const Rgba kClearBytes = { 51, 102, 153, 255 };
// Multiplies the texels in the GLSL shader. Its three colour factors differ, so swapped channels
// would show in the white quarter, which must come out as 51, 153, 255.
const float kTint[4] = { 0.2f, 0.6f, 1.0f, 1.0f };
const float kTriangleColor[4] = { 1.0f, 0.6f, 0.2f, 1.0f };
// The near and far colours differ in both green and blue, so a probe in the overlap of two quads
// tells at once which one won the depth test.
const float kNearColor[4] = { 1.0f, 1.0f, 0.0f, 1.0f };
const float kFarColor[4] = { 1.0f, 0.0f, 1.0f, 1.0f };
const float kWhite[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
// The 2x2 texture, bottom row first: red, green / blue, white.
const uint8_t kTexels[16] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };

// The device state keeps its vectors as plain float arrays; this makes them comparable with
// Vector4f in a single expectation.
Vector4f ToVector4(const float v[4])
{
    return Vector4f(v[0], v[1], v[2], v[3]);
}

// Adds half before truncating, so a product that falls slightly under a whole number in float
// still gives the intended byte. Components must lie within 0 to 1, since the result is cast to a
// byte without clamping.
Rgba ToBytes(const float c[4])
{
    return { (uint8_t)(c[0] * 255.0f + 0.5f), (uint8_t)(c[1] * 255.0f + 0.5f), (uint8_t)(c[2] * 255.0f + 0.5f),
             (uint8_t)(c[3] * 255.0f + 0.5f) };
}

// A textured quad: position, then texture coordinate.
struct Vertex
{
    // Five packed floats, 20 bytes. Declaration depends on this order: the position starts at byte
    // 0 and the texture coordinate at byte 12. A field added or moved here needs the same change
    // there.
    float x, y, z, u, v;
};

struct Rect
{
    float x0, y0, x1, y1;
    // Despite the name this gives the point at fraction f of the width, and only 0.5 is the
    // centre. For kTexturedQuad, f = 0.25 gives 0.125 + 0.75 * 0.25 = 0.3125, which is pixel
    // column 42.
    float CentreX(float f) const { return x0 + (x1 - x0) * f; }
    float CentreY(float f) const { return y0 + (y1 - y0) * f; }
};

// Regions of the picture in clip space: the GLSL quad top left, the textured fixed-function quad top right, the
// triangle bottom left, the depth-tested pairs bottom right.
const Rect kGlslQuad = { -0.875f, 0.125f, -0.125f, 0.875f };
const Rect kTexturedQuad = { 0.125f, 0.125f, 0.875f, 0.875f };
const Rect kTriangle = { -0.875f, -0.875f, -0.125f, -0.125f };
// In each pair the far quad spans x 0.125 to 0.625 and the near one 0.375 to 0.875. A probe at x =
// 0.5 therefore hits both quads and one at 0.2 hits the far quad alone.
const Rect kFarA = { 0.125f, -0.875f, 0.625f, -0.625f };
const Rect kNearA = { 0.375f, -0.875f, 0.875f, -0.625f };
// Same overlap as the A pair but higher up. DrawFrame draws this pair near first, so the far quad
// has to be rejected by the depth test rather than simply painted over.
const Rect kFarB = { 0.125f, -0.375f, 0.625f, -0.125f };
const Rect kNearB = { 0.375f, -0.375f, 0.875f, -0.125f };

// One text holds both stages, each in its own conditional block and each with its own version
// line. _Color and _MainTex are the uniforms that are not built in, and DrawFrame asserts exactly
// one value and one texture parameter, so adding a uniform here changes the value buffer it fills
// by hand.
const char* const kTintedTextureES3 =
    "!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "in highp vec4 _glesVertex;\n"
    "in highp vec4 _glesMultiTexCoord0;\n"
    "out highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "uniform sampler2D _MainTex;\n"
    "uniform highp vec4 _Color;\n"
    "in highp vec2 uv;\n"
    "out highp vec4 fragColor;\n"
    "void main() { fragColor = texture(_MainTex, uv) * _Color; }\n"
    "#endif\n";

// The ES 2 counterpart with the same arithmetic in the older syntax. Both must keep producing the
// same colours, because a single table of expected pixels serves both runs.
const char* const kTintedTextureES2 =
    "!!GLES#ifdef VERTEX\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "attribute highp vec4 _glesVertex;\n"
    "attribute highp vec4 _glesMultiTexCoord0;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "uniform sampler2D _MainTex;\n"
    "uniform highp vec4 _Color;\n"
    "varying highp vec2 uv;\n"
    "void main() { gl_FragColor = texture2D(_MainTex, uv) * _Color; }\n"
    "#endif\n";

// Instance matrices as plain uniforms, for counting their uploads.
const char* const kMatricesES3 =
    "!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 glstate_matrix_modelview0;\n"
    "uniform highp mat4 _Object2World;\n"
    "in highp vec4 _glesVertex;\n"
    "out highp vec4 other;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  other = glstate_matrix_modelview0 * _glesVertex + _Object2World * _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "in highp vec4 other;\n"
    "out highp vec4 fragColor;\n"
    "void main() { fragColor = other; }\n"
    "#endif\n";

// The sum written to other makes the model-view and object-to-world matrices count towards the
// output. A uniform that does not can be dropped when the program is linked, and then the test
// would find no location for it.
const char* const kMatricesES2 =
    "!!GLES#ifdef VERTEX\n"
    "uniform highp mat4 glstate_matrix_mvp;\n"
    "uniform highp mat4 glstate_matrix_modelview0;\n"
    "uniform highp mat4 _Object2World;\n"
    "attribute highp vec4 _glesVertex;\n"
    "varying highp vec4 other;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  other = glstate_matrix_modelview0 * _glesVertex + _Object2World * _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "varying highp vec4 other;\n"
    "void main() { gl_FragColor = other; }\n"
    "#endif\n";

// ES 3: the normal matrix in a uniform block; the quad shows its diagonal.
const char* const kNormalMatrixBlockES3 =
    "!!GLES3#ifdef VERTEX\n"
    "#version 300 es\n"
    "layout(std140) uniform _Matrices { highp mat4 glstate_matrix_mvp; highp mat3 _glesNormalMatrix; };\n"
    "in highp vec4 _glesVertex;\n"
    "out highp vec3 diagonal;\n"
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex;\n"
    "  diagonal = vec3(_glesNormalMatrix[0][0], _glesNormalMatrix[1][1], _glesNormalMatrix[2][2]); }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "#version 300 es\n"
    "in highp vec3 diagonal;\n"
    "out highp vec4 fragColor;\n"
    "void main() { fragColor = vec4(diagonal, 1.0); }\n"
    "#endif\n";

// A recording layer over the real entry points: compiles and links are counted, and while `failVertex` is set
// every vertex shader is handed text that does not compile.
struct CompileRecorder
{
    // The counters and the saved table are static because the GL entry points are plain function
    // pointers with no room for an object pointer. The constructor resets them, so counts do not
    // carry over from one test to the next.
    static inline int compiles = 0;
    static inline int links = 0;
    // Counts calls to glUniformMatrix4fv, not matrices, and sees nothing of matrices that travel
    // in uniform blocks. The programs it is used with for upload counts therefore declare their
    // matrices as plain uniforms.
    static inline int matrixUploads = 0;
    static inline bool failVertex = false;
    // A copy of the whole function table taken before the hooks go in. The hooks forward through
    // it; forwarding through gCoreFuncGLES would call the hook again without end.
    static inline CoreFuncGLES real = {};

    // The stage is asked from GL, because the call itself carries just the shader's name. Fragment
    // shaders pass through unchanged even while failVertex is set, so a test can fail one half of
    // a program and keep the other.
    static void GL_APIENTRY ShaderSource(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length)
    {
        GLint type = 0;
        real.glGetShaderiv(shader, GL_SHADER_TYPE, &type);
        if (failVertex && type == GL_VERTEX_SHADER)
        {
            // The replacement goes to the real compiler, so the failure is a genuine compile error
            // and follows the same path as one. The compile that follows is still counted.
            const char* broken = "this is not a shader";
            real.glShaderSource(shader, 1, &broken, nullptr);
            return;
        }
        real.glShaderSource(shader, count, text, length);
    }
    static void GL_APIENTRY CompileShader(GLuint shader)
    {
        // Counted before the result is known, so a failed compile counts like a successful one.
        ++compiles;
        real.glCompileShader(shader);
    }
    static void GL_APIENTRY LinkProgram(GLuint program)
    {
        ++links;
        real.glLinkProgram(program);
    }
    static void GL_APIENTRY UniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* value)
    {
        ++matrixUploads;
        real.glUniformMatrix4fv(location, count, transpose, value);
    }

    // Needs the function table to be filled, so it has to be made after the device. Two recorders
    // must not be alive at once: the second would save the first one's hooks as the real
    // functions, and each hook would then call itself.
    CompileRecorder()
    {
        real = *gCoreFuncGLES;
        compiles = links = matrixUploads = 0;
        failVertex = false;
        gCoreFuncGLES->glShaderSource = &ShaderSource;
        gCoreFuncGLES->glCompileShader = &CompileShader;
        gCoreFuncGLES->glLinkProgram = &LinkProgram;
        gCoreFuncGLES->glUniformMatrix4fv = &UniformMatrix4fv;
    }
    // Puts back just the four replaced pointers. As a local of the test body the recorder goes
    // away before TearDown, so deleting the device already runs on the real functions.
    ~CompileRecorder()
    {
        gCoreFuncGLES->glShaderSource = real.glShaderSource;
        gCoreFuncGLES->glCompileShader = real.glCompileShader;
        gCoreFuncGLES->glLinkProgram = real.glLinkProgram;
        gCoreFuncGLES->glUniformMatrix4fv = real.glUniformMatrix4fv;
    }
};

// Gives each test its own device, created through the normal start-up path, and destroys it
// afterwards. The Make helpers note what they create in the lists at the end of the class, so
// tests need not free those objects; whatever a test creates directly on the device it has to free
// or register itself.
class GLESDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glestest::MakeContext(kSize, kSize));
        m_SavedCaps = gGraphicsCaps;
        // Start from default capabilities so the device fills them in afresh. Several tests
        // overwrite single capabilities, and the saved copy taken just before is what TearDown
        // puts back.
        gGraphicsCaps = GraphicsCaps();
        shellgfx::State().selectedAPI = glestest::ProcessAPI();
        {
            // The capture is kept in this small scope so that it holds the lines of device
            // creation alone; the first test looks for the creation message in them.
            glestest::ConsoleCapture console;
            ASSERT_TRUE(InitializeGfxDevice());
            m_Console = console.Lines();
        }
        // As the shell does once the device exists: its own frame buffer becomes the default one.
        KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
        m_Device = static_cast<GfxDeviceGLES*>(&GetGfxDevice());
        // With all three matrices at identity, vertex positions are clip coordinates, which is
        // what the Rect constants and the pixel probes assume.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion stopped SetUp. A null device means SetUp
        // did not get as far as taking it, so there are no objects to release and just the
        // capabilities are put back.
        if (m_Device == nullptr)
        {
            gGraphicsCaps = m_SavedCaps;
            return;
        }
        // Everything made through the device is released while the device still exists; the
        // deletes below go through it.
        for (VertexBuffer* buffer : m_VertexBuffers)
            m_Device->DeleteVertexBuffer(buffer);
        for (IndexBuffer* buffer : m_IndexBuffers)
            m_Device->DeleteIndexBuffer(buffer);
        // Taken by reference because deleting also invalidates the handle. m_NoStages is a second
        // copy of one of these handles and must not be deleted separately.
        for (TextureCombinersHandle& handle : m_Combiners)
            m_Device->DeleteTextureCombiners(handle);
        for (TextureID texture : m_Textures)
            m_Device->DeleteTexture(texture);
        for (GpuProgram* program : m_Programs)
            delete program;
        for (CreateGpuProgramOutput* output : m_Outputs)
            delete output;
        // The global device pointer is cleared before the object is deleted, so code running
        // during the destruction cannot pick up a half-destroyed device through it. The local copy
        // keeps the address for the delete.
        GfxDevice* device = m_Device;
        SetGfxDevice(nullptr);
        KORVA_DELETE(device, kMemGfxDevice);
        m_Device = nullptr;
        // Enough frames for every free buffer to be pruned.
        for (int i = 0; i < 70; ++i)
            GetBufferManagerGLES()->AdvanceFrame();
        // Restored after the device is gone, so the device's own clean-up still sees the
        // capabilities it was working with.
        gGraphicsCaps = m_SavedCaps;
        glestest::BindSystemFramebuffer();
    }

    static bool ES3() { return glestest::ProcessAPI() == 3; }
    static CoreFuncGLES& gl() { return *gCoreFuncGLES; }

    // Sizes are passed in bytes: four vertices make 80. The buffer belongs to the fixture and
    // lives until TearDown, so the returned pointer stays valid for the whole test.
    VertexBuffer* MakeVertices(const std::vector<Vertex>& vertices)
    {
        VertexBuffer* buffer = m_Device->CreateVertexBuffer();
        m_Device->UpdateVertexBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                                     vertices.size() * sizeof(Vertex), vertices.data(), 0);
        m_VertexBuffers.push_back(buffer);
        return buffer;
    }

    // Indices are 16 bits wide, so byte offsets into such a buffer, as in firstIndexByte, go up in
    // steps of 2.
    IndexBuffer* MakeIndices(const std::vector<uint16_t>& indices)
    {
        IndexBuffer* buffer = m_Device->CreateIndexBuffer();
        m_Device->UpdateIndexBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                                    indices.size() * sizeof(uint16_t), indices.data(), 0);
        m_IndexBuffers.push_back(buffer);
        return buffer;
    }

    // Corners bottom left, top left, top right, bottom right: both triangles wind clockwise (front facing).
    static std::vector<Vertex> Quad(const Rect& r, float z)
    {
        // The texture coordinate grows with x and y from (0, 0) at the bottom left. The first
        // texel, red, therefore covers the bottom left quarter of the quad, and the fourth, white,
        // the top right.
        return { { r.x0, r.y0, z, 0, 0 }, { r.x0, r.y1, z, 0, 1 }, { r.x1, r.y1, z, 1, 1 }, { r.x1, r.y0, z, 1, 0 } };
    }

    // Without the texture coordinate the layout still describes the same 20-byte Vertex, since the
    // stride comes from the stream source. One vertex type thus serves both textured and plain
    // draws.
    VertexDeclaration* Declaration(bool texcoord)
    {
        VertexChannelsInfo layout;
        layout[kShaderChannelVertex] = { 0, 0, kChannelFormatFloat, 3 };
        if (texcoord)
            layout[kShaderChannelTexCoord0] = { 0, 12, kChannelFormatFloat, 2 };
        return m_Device->GetVertexDeclaration(layout);
    }

    // Routes the shader channels to the vertex components for draws that have no program of their
    // own to say so. Pass the same flag as to Declaration, otherwise a channel is bound that the
    // layout does not describe.
    static ChannelAssigns Channels(bool texcoord)
    {
        ChannelAssigns channels;
        channels.Bind(kShaderChannelVertex, kVertexCompVertex);
        if (texcoord)
            channels.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
        return channels;
    }

    // Makes fresh buffers on each call, which is convenient but unsuitable where buffer changes
    // would disturb a count. A GLSL program brings its own channel assignments; fixed-function
    // draws leave the argument null and get the ones built from the texcoord flag.
    void DrawQuad(const Rect& rect, float z, bool texcoord, const ChannelAssigns* channels = nullptr)
    {
        VertexBuffer* vertices = MakeVertices(Quad(rect, z));
        // Both triangles share the diagonal from corner 0 to corner 2, so together they cover the
        // rectangle once, without a gap or an overlap.
        IndexBuffer* indices = MakeIndices({ 0, 1, 2, 0, 2, 3 });
        const VertexStreamSource stream = { vertices, sizeof(Vertex) };
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        range.indexCount = 6;
        range.vertexCount = 4;
        const ChannelAssigns own = Channels(texcoord);
        m_Device->DrawBuffers(indices, &stream, 1, &range, 1, Declaration(texcoord), channels != nullptr ? *channels : own);
    }

    // Not indexed: the apex at the top middle.
    void DrawTriangle(const Rect& r)
    {
        VertexBuffer* vertices =
            MakeVertices({ { r.x0, r.y0, 0, 0, 0 }, { (r.x0 + r.x1) / 2, r.y1, 0, 0, 0 }, { r.x1, r.y0, 0, 0, 0 } });
        const VertexStreamSource stream = { vertices, sizeof(Vertex) };
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        // With a null index buffer the draw length comes from vertexCount. The three corners run
        // bottom left, apex, bottom right, which is clockwise like the quads.
        range.vertexCount = 3;
        m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(false), Channels(false));
    }

    // Point sampling, clamping and a single level keep neighbouring texels from blending, so each
    // quarter of a quad shows one texel exactly. Without that the pixel probes would need a
    // tolerance.
    TextureID MakeTexture()
    {
        const TextureID texture = m_Device->CreateTextureID();
        m_Device->UploadTexture2D(texture, kTexDim2D, kTexels, sizeof(kTexels), 2, 2, kTexFormatRGBA32, 1, 0, 0, 0);
        m_Device->SetTextureParams(texture, kTexDim2D, 0 /* point */, 1 /* clamp */, 1, false, 0);
        m_Textures.push_back(texture);
        return texture;
    }

    // The output object is registered before the program is created, so it is freed even when
    // creation fails. It must outlive the program's use, because callers keep pointers to its
    // parameters and channel assignments.
    GlslGpuProgramGLES* MakeProgram(const char* text, CreateGpuProgramOutput*& output)
    {
        output = new CreateGpuProgramOutput();
        output->SetShaderName("Test/Device");
        output->SetPropertyNames(&m_Names);
        m_Outputs.push_back(output);
        GpuProgram* program = m_Device->CreateGpuProgram(text, *output);
        if (program != nullptr)
            m_Programs.push_back(program);
        // An ASSERT cannot be used in a function that returns a value, so this only records the
        // failure. Callers check the returned pointer with ASSERT_NE before they use it.
        EXPECT_NE(program, nullptr);
        return static_cast<GlslGpuProgramGLES*>(program);
    }

    // Fills just the vertex slot, as one program object holds both stages of the text. Values may
    // be null when all the program's uniforms are built in, as in the matrix tests.
    void UseProgram(GlslGpuProgramGLES* program, const GpuProgramParameters* params, const uint8_t* values)
    {
        GpuProgram* programs[kShaderTypeCount] = {};
        const GpuProgramParameters* allParams[kShaderTypeCount] = {};
        const uint8_t* buffers[kShaderTypeCount] = {};
        programs[kShaderVertex] = program;
        allParams[kShaderVertex] = params;
        buffers[kShaderVertex] = values;
        m_Device->SetShadersThreadable(programs, allParams, buffers);
    }

    // Fixed-function drawing without texture stages.
    void UseFixedFunctionColor(const float color[4])
    {
        // The stage-less combiner is made on first use and then shared by later calls in the test.
        // It is added to m_Combiners once, which is what frees it.
        if (!m_NoStages.IsValid())
        {
            m_NoStages = m_Device->CreateTextureCombiners(0, nullptr, nullptr, false, false);
            m_Combiners.push_back(m_NoStages);
        }
        m_Device->SetTextureCombinersThreadable(m_NoStages, nullptr, nullptr, nullptr);
        // Lighting is switched off so that the colour set next reaches the pixels unchanged.
        m_Device->SetFFLighting(false, false, 0);
        m_Device->SetFFColor(color);
    }

    // Off means both no depth writes and no comparison. Quads drawn with it off leave the depth
    // buffer alone and cannot affect the depth-tested pairs.
    void SetDepthTest(bool on)
    {
        GfxDepthState depth;
        depth.depthWrite = on ? 1 : 0;
        depth.depthFunc = on ? kFuncLess : kFuncDisabled;
        m_Device->SetDepthState(m_Device->CreateDepthState(depth));
    }

    // The picture: clear, the tinted GLSL quad, the fixed-function triangle and textured quad, and two pairs of
    // depth-tested quads drawn far-then-near and near-then-far.
    void DrawFrame()
    {
        // The viewport is set before the clear, as the clear is meant to cover all 64 by 64
        // pixels. Depth is cleared to 1, the far limit, so the first quad of each depth-tested
        // pair passes.
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);

        // A new texture and program are made on each call. The test draws the frame a second time
        // after ReloadResources and so does not depend on objects from before it.
        const TextureID texture = MakeTexture();
        CreateGpuProgramOutput* output = nullptr;
        GlslGpuProgramGLES* program = MakeProgram(ES3() ? kTintedTextureES3 : kTintedTextureES2, output);
        ASSERT_NE(program, nullptr);
        const GpuProgramParameters& params = *output->GetParams();
        // The value buffer: _Color, then the texture of _MainTex.
        ASSERT_EQ(params.GetValueParams().size(), 1u);
        // These checks guard the hand-made buffer below: its offsets are right only while the
        // program has exactly one value followed by one texture.
        ASSERT_EQ(params.GetTextureParams().size(), 1u);
        ASSERT_EQ(params.GetValuesSize(), kGpuValueSize + kGpuTextureValueSize);
        uint8_t values[kGpuValueSize + kGpuTextureValueSize] = {};
        std::memcpy(values, kTint, sizeof(kTint));
        TexEnvData env = { texture, 0.0f, kTexDim2D, {} };
        // The texture entry starts right after the 16 bytes of _Color's slot, at kGpuValueSize. It
        // is copied with memcpy because the buffer is a plain byte array with no promised
        // alignment for the structure.
        std::memcpy(values + kGpuValueSize, &env, sizeof(env));
        UseProgram(program, &params, values);
        DrawQuad(kGlslQuad, 0.0f, true, output->GetChannelAssigns());

        UseFixedFunctionColor(kTriangleColor);
        DrawTriangle(kTriangle);

        Vireshold::TextureBinding binding;
        TextureCombinersHandle oneStage = m_Device->CreateTextureCombiners(1, &binding, nullptr, false, false);
        ASSERT_TRUE(oneStage.IsValid());
        m_Combiners.push_back(oneStage);
        // Scale 1 and offset 0 leave the texture coordinates as they are. Together with the white
        // colour set below, the quad has to show the untouched texels, in contrast to the tinted
        // GLSL quad.
        const Vector4f scaleOffset(1.0f, 1.0f, 0.0f, 0.0f);
        const Vector4f constant(0.0f, 0.0f, 0.0f, 0.0f);
        m_Device->SetTextureCombinersThreadable(oneStage, &env, &scaleOffset, &constant);
        m_Device->SetFFColor(kWhite);
        DrawQuad(kTexturedQuad, 0.0f, true);

        // With the default depth range, z = 0.5 is stored as 0.75 and z = -0.5 as 0.25. In the
        // first pair 0.25 < 0.75 lets the near quad cover the far one; in the second 0.75 < 0.25
        // is false, so the far quad is refused in the overlap.
        SetDepthTest(true);
        UseFixedFunctionColor(kFarColor);
        DrawQuad(kFarA, 0.5f, false);
        UseFixedFunctionColor(kNearColor);
        DrawQuad(kNearA, -0.5f, false);
        DrawQuad(kNearB, -0.5f, false);
        UseFixedFunctionColor(kFarColor);
        DrawQuad(kFarB, 0.5f, false);
        SetDepthTest(false);

        m_Device->EndFrame();
    }

    // Maps clip -1..1 to pixels 0..64 and truncates, so -0.98 gives 0 and 0.98 gives 63. The value
    // 1.0 would give 64, one past the last pixel, so probes must stay below it.
    static int ToPixel(float clip) { return (int)((clip + 1.0f) * 0.5f * kSize); }

    // Row 0 of the image is the bottom of the picture, matching clip space, so y is not flipped.
    // The row length is taken from the image rather than computed.
    static Rgba At(const Image& image, float clipX, float clipY)
    {
        const uint8_t* p = image.GetImageData() + ToPixel(clipY) * image.GetRowBytes() + ToPixel(clipX) * 4;
        return { p[0], p[1], p[2], p[3] };
    }

    // Sets the image's size and format first, since the readback writes into storage that must
    // already be there. A failure in here ends just this helper, and the caller goes on.
    void ReadBack(Image& image)
    {
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
    }

    GraphicsCaps m_SavedCaps;
    std::vector<std::string> m_Console;
    // Stays null until SetUp has a working device, and TearDown uses that to tell how far SetUp
    // came. The fixture deletes it through the global slot's owner role, so tests must not.
    GfxDeviceGLES* m_Device = nullptr;
    std::vector<VertexBuffer*> m_VertexBuffers;
    std::vector<IndexBuffer*> m_IndexBuffers;
    std::vector<TextureCombinersHandle> m_Combiners;
    std::vector<TextureID> m_Textures;
    std::vector<GpuProgram*> m_Programs;
    std::vector<CreateGpuProgramOutput*> m_Outputs;
    PropertyNamesSet m_Names;
    TextureCombinersHandle m_NoStages;
};

// Draws the whole picture once, then checks it from several sides: probes at chosen points, a
// screenshot of the same buffer, the draw counters, and a second frame after a reload that must
// match byte for byte.
TEST_F(GLESDevice, DrawsTheFirstPictureWithEveryKindOfDraw)
{
    // The two messages are spelled differently, and the captured lines keep their line break, so
    // the comparison needs the full text including the newline.
    const std::string created =
        ES3() ? "Creating OpenGL ES 3.0 graphics device\n" : "Creating OpenGLES2.0 graphics device\n";
    EXPECT_NE(std::find(m_Console.begin(), m_Console.end(), created), m_Console.end());
    EXPECT_EQ(m_Device->GetRenderer(), ES3() ? kGfxRendererOpenGLES30 : kGfxRendererOpenGLES20);
    EXPECT_EQ(m_Device->GetPresentMode(), GfxDevice::kPresentAfterDraw);

    // Clears whatever was counted during set-up, so the totals checked further down belong to
    // DrawFrame alone.
    m_Device->ResetFrameStats();
    DrawFrame();
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
    Image image;
    ReadBack(image);

    // On ES 3 the generated programs take their mvp from a uniform block: the drawn pixels show it arrived.
    if (ES3())
    {
        ASSERT_FALSE(gles::g_FixedFunctionPrograms.empty());
        for (const auto& entry : gles::g_FixedFunctionPrograms)
        {
            ASSERT_NE(entry.second, nullptr);
            EXPECT_EQ(entry.second->GetParams().GetConstantBuffers().size(), 1u);
        }
    }

    // Each texel times kTint: red 255 * 0.2 = 51, green 255 * 0.6 = 153, blue 255 * 1.0 = 255, and
    // white takes all three. The order is that of kTexels, bottom row first.
    const Rgba tint[4] = { { 51, 0, 0, 255 }, { 0, 153, 0, 255 }, { 0, 0, 255, 255 }, { 51, 153, 255, 255 } };
    const Rgba texel[4] = { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 255, 255, 255, 255 } };
    // Fractions of a quad at the middle of each texel, as far as possible from the borders between
    // texels, and in the same order as the two colour tables.
    const float quadrant[4][2] = { { 0.25f, 0.25f }, { 0.75f, 0.25f }, { 0.25f, 0.75f }, { 0.75f, 0.75f } };
    const struct
    {
        const char* what;
        float x, y;
        Rgba expected;
    } probes[] = {
        { "corner", -0.98f, -0.98f, kClearBytes },
        { "corner", 0.98f, -0.98f, kClearBytes },
        { "corner", -0.98f, 0.98f, kClearBytes },
        { "corner", 0.98f, 0.98f, kClearBytes },
        { "GLSL quad, bottom left", kGlslQuad.CentreX(quadrant[0][0]), kGlslQuad.CentreY(quadrant[0][1]), tint[0] },
        { "GLSL quad, bottom right", kGlslQuad.CentreX(quadrant[1][0]), kGlslQuad.CentreY(quadrant[1][1]), tint[1] },
        { "GLSL quad, top left", kGlslQuad.CentreX(quadrant[2][0]), kGlslQuad.CentreY(quadrant[2][1]), tint[2] },
        { "GLSL quad, top right", kGlslQuad.CentreX(quadrant[3][0]), kGlslQuad.CentreY(quadrant[3][1]), tint[3] },
        { "textured quad, bottom left", kTexturedQuad.CentreX(0.25f), kTexturedQuad.CentreY(0.25f), texel[0] },
        { "textured quad, bottom right", kTexturedQuad.CentreX(0.75f), kTexturedQuad.CentreY(0.25f), texel[1] },
        { "textured quad, top left", kTexturedQuad.CentreX(0.25f), kTexturedQuad.CentreY(0.75f), texel[2] },
        { "textured quad, top right", kTexturedQuad.CentreX(0.75f), kTexturedQuad.CentreY(0.75f), texel[3] },
        { "triangle", kTriangle.CentreX(0.5f), kTriangle.CentreY(0.35f), ToBytes(kTriangleColor) },
        { "beside the triangle's apex", kTriangle.CentreX(0.1f), kTriangle.CentreY(0.9f), kClearBytes },
        { "near over far (far first)", 0.5f, -0.75f, ToBytes(kNearColor) },
        { "far alone (far first)", 0.2f, -0.75f, ToBytes(kFarColor) },
        { "near over far (near first)", 0.5f, -0.25f, ToBytes(kNearColor) },
        { "far alone (near first)", 0.2f, -0.25f, ToBytes(kFarColor) },
        { "between the regions", 0.0f, 0.0f, kClearBytes },
    };
    // The probe beside the apex lies inside the triangle's rectangle but outside the triangle, so
    // it fails if the shape is drawn as a full quad. The label is printed with a mismatch to show
    // which region went wrong.
    for (const auto& probe : probes)
        EXPECT_EQ(At(image, probe.x, probe.y), probe.expected) << probe.what;

    // The screenshot reads the same bytes.
    std::vector<uint8_t> screenshot(kSize * kSize * 4);
    // The comparison can run over the whole block at once because the screenshot is tightly
    // packed: 64 * 64 * 4 = 16384 bytes.
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, kSize, kSize, screenshot.data()));
    EXPECT_EQ(std::memcmp(screenshot.data(), image.GetImageData(), screenshot.size()), 0);

    // For a person to look at.
    mkdir("output", 0755);
    // The name depends on the API, so the ES 3 and ES 2 runs do not overwrite each other's
    // picture.
    const std::string path = std::string("output/gles_device_frame_") + (ES3() ? "es3" : "es2") + ".png";
    EXPECT_TRUE(ConvertImageToPNGFile(image, path.c_str()));

    // Seven DrawBuffers calls of one range each: quads of 6 indices are 2 triangles of 4 vertices.
    const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.calls, 7);
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeBatches], 7);
    // In drawing order: GLSL quad 2, triangle 1, textured quad 2 and four depth-tested quads with
    // 2 each, 13 in all. The vertices add up the same way to 4 + 3 + 4 + 16 = 27.
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangePrimitives], 2 + 1 + 2 + 4 * 2);
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeTriangles], 2 + 1 + 2 + 4 * 2);
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeVertices], 4 + 3 + 4 + 4 * 4);

    // Everything the reload forgets is made again on demand: the same frame gives the same pixels.
    m_Device->ReloadResources();
    // The cache must be empty at this point; otherwise the second frame could reuse old programs
    // and would say nothing about making them again.
    EXPECT_TRUE(gles::g_FixedFunctionPrograms.empty());
    DrawFrame();
    Image again;
    ReadBack(again);
    EXPECT_EQ(std::memcmp(again.GetImageData(), image.GetImageData(), kSize * kSize * 4), 0);
}

TEST_F(GLESDevice, DrawStatisticsFollowTheTopology)
{
    // All vertices sit at the origin, so nothing visible is drawn. That is fine here because the
    // test looks at the counters, not at pixels.
    std::vector<Vertex> vertices(8, Vertex{ 0, 0, 0, 0, 0 });
    const VertexStreamSource stream = { MakeVertices(vertices), sizeof(Vertex) };
    IndexBuffer* indices = MakeIndices({ 0, 1, 2, 3, 4, 5, 6, 7 });
    UseFixedFunctionColor(kWhite);
    m_Device->BeginFrame();

    const struct
    {
        GfxPrimitiveType topology;
        bool indexed;
        uint32_t count; // indices when indexed, else vertices
        // Incomplete primitives are dropped: 7 triangle indices give 7 / 3 = 2 and 7 line indices
        // give 3. A strip of 5 gives 5 - 2 = 3, a line strip of 5 gives 4, and a strip with a
        // single vertex gives 0 instead of going negative. Six quad indices count as 2, like a
        // triangle list.
        int primitives;
    } cases[] = {
        { kPrimitiveTriangles, true, 7, 2 },      { kPrimitiveQuads, true, 6, 2 },
        { kPrimitiveTriangleStrip, true, 5, 3 },  { kPrimitiveLines, true, 7, 3 },
        { kPrimitiveLineStrip, false, 5, 4 },     { kPrimitivePoints, false, 6, 6 },
        { kPrimitiveTriangles, false, 8, 2 },     { kPrimitiveTriangleStrip, false, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "topology " << c.topology << (c.indexed ? " indexed " : " ") << c.count);
        m_Device->ResetFrameStats();
        DrawBuffersRange range;
        range.topology = c.topology;
        range.indexCount = c.indexed ? c.count : 0;
        // An indexed range names all 8 vertices whatever its index count, which lets the last
        // check of the loop show that the vertex counter follows vertexCount and not the number of
        // indices.
        range.vertexCount = c.indexed ? 8 : c.count;
        m_Device->DrawBuffers(c.indexed ? indices : nullptr, &stream, 1, &range, 1, Declaration(false),
                              Channels(false));
        const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
        EXPECT_EQ(stats.calls, 1);
        EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeBatches], 1);
        EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangePrimitives], c.primitives);
        // The triangle counter takes the primitive count for every topology in the table, lines
        // and points included.
        EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeTriangles], c.primitives);
        EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeVertices], (int)range.vertexCount);
    }

    // Several ranges: a draw call each, one batch.
    m_Device->ResetFrameStats();
    DrawBuffersRange ranges[3];
    for (int i = 0; i < 3; ++i)
    {
        ranges[i].topology = kPrimitiveTriangles;
        // The offset is in bytes, so 2 * i moves on by one 16-bit index each time. The ranges draw
        // indices 0 1 2, then 1 2 3, then 2 3 4.
        ranges[i].firstIndexByte = 2 * i;
        ranges[i].indexCount = 3;
        ranges[i].vertexCount = 5;
    }
    m_Device->DrawBuffers(indices, &stream, 1, ranges, 3, Declaration(false), Channels(false));
    const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.calls, 3);
    // Shows the difference between the counters: calls goes up per range, batches once per
    // DrawBuffers call. The vertices of the ranges are summed even though they overlap, 3 * 5 =
    // 15.
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeBatches], 1);
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangePrimitives], 3);
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeVertices], 15);

    // The buffers drawn from are marked as read this frame.
    BufferManagerGLES& pool = *GetBufferManagerGLES();
    // Moves to a new frame first. The draws above have already marked these buffers, and without
    // the step an old mark could not be told from a new one.
    pool.AdvanceFrame();
    m_Device->DrawBuffers(indices, &stream, 1, ranges, 1, Declaration(false), Channels(false));
    EXPECT_EQ(static_cast<IndexBufferGLES*>(indices)->GetDataBuffer()->GetRenderFrame(), pool.GetFrameNumber());
    EXPECT_EQ(static_cast<VertexBufferGLES*>(stream.buffer)->GetDataBuffer()->GetRenderFrame(), pool.GetFrameNumber());

    // No declaration: nothing drawn or counted.
    m_Device->ResetFrameStats();
    m_Device->DrawBuffers(indices, &stream, 1, ranges, 1, nullptr, Channels(false));
    // stats is a reference into the device's live counters, so it shows the values after the reset
    // without being fetched again.
    EXPECT_EQ(stats.calls, 0);
    EXPECT_EQ(stats.rangeCalls[GfxDeviceStats::kRangeBatches], 0);

    // An index buffer never written: the call draws nothing and says so once.
    IndexBuffer* unwritten = m_Device->CreateIndexBuffer();
    // Created directly rather than through MakeIndices, which would write data into it, and
    // therefore registered by hand for TearDown.
    m_IndexBuffers.push_back(unwritten);
    LogCapture log;
    for (int i = 0; i < 2; ++i)
        m_Device->DrawBuffers(unwritten, &stream, 1, ranges, 1, Declaration(false), Channels(false));
    EXPECT_EQ(stats.calls, 0);
    // Counts matching lines instead of expecting a fixed log length, so other messages do not
    // disturb the check. Two identical draws must add up to one report.
    int reports = 0;
    for (const LogCapture::Line& line : log.Lines())
        reports += line.text.find("never written") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reports, 1);
    m_Device->EndFrame();
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLESDevice, RenderTargetsSurfacesAndCombiners)
{
    m_Device->BeginFrame();
    GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    m_Device->ResetFrameStats();

    // The same surfaces, count, level and face with other flags and actions: nothing happens.
    GfxRenderTargetSetup setup = gles::g_KorvaFBO;
    // Starts from a copy of the current targets and changes just fields that do not identify a
    // target. The check after the call also shows that an ignored set-up is not stored: the flags
    // are still 0.
    setup.flags = 7;
    setup.colorLoadAction[0] = 1;
    setup.depthStoreAction = 1;
    m_Device->SetRenderTargets(setup);
    EXPECT_EQ(stats.renderTargetChanges, 0);
    EXPECT_EQ(gles::g_KorvaFBO.flags, 0u);
    // Another face is another target.
    setup.cubemapFace = 2;
    m_Device->SetRenderTargets(setup);
    EXPECT_EQ(stats.renderTargetChanges, 1);
    EXPECT_EQ(gles::g_KorvaFBO.cubemapFace, 2);
    m_Device->SetRenderTargets(gles::g_DefaultFBO);
    EXPECT_EQ(stats.renderTargetChanges, 2);
    EXPECT_EQ(m_Device->GetActiveRenderColorSurface(0).object, m_Device->GetBackBufferColorSurface());
    EXPECT_EQ(m_Device->GetActiveRenderDepthSurface().object, m_Device->GetBackBufferDepthSurface());
    EXPECT_EQ(m_Device->GetActiveRenderTargetCount(), 1);

    // Back-buffer surfaces are kept; others are destroyed and their handle nulled.
    RenderSurfaceHandle back;
    back.object = m_Device->GetBackBufferColorSurface();
    // Destroying a back-buffer surface through a handle must leave both the surface and the handle
    // as they were; the device goes on drawing to it.
    m_Device->DestroyRenderSurface(back);
    EXPECT_EQ(back.object, m_Device->GetBackBufferColorSurface());
    const TextureID texture = m_Device->CreateTextureID();
    RenderSurfaceHandle color = m_Device->CreateRenderColorSurface(texture, 8, 8, 1, 0, kTexDim2D, kRTFormatARGB32, 0);
    ASSERT_NE(color.object, nullptr);
    RenderSurfaceHandle depth = m_Device->CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 2, 0);
    ASSERT_NE(depth.object, nullptr);

    // Resolving needs two colour surfaces, a destination texture and a source render buffer.
    const struct
    {
        RenderSurfaceHandle source, destination;
        const char* message;
    } resolves[] = {
        { depth, color, "RenderTexture: Resolving non-color surfaces." },
        { color, depth, "RenderTexture: Resolving non-color surfaces." },
        { color, color, "RenderTexture: Resolving NULL buffers." }, // a texture surface has no render buffer
        { RenderSurfaceHandle(), color, "RenderTexture: Resolving NULL buffers." },
    };
    // Each case gets its own capture, so exactly one message per call is required. The last case
    // passes an empty handle as the source and must be reported rather than followed.
    for (const auto& r : resolves)
    {
        LogCapture log;
        m_Device->ResolveColorSurface(r.source, r.destination);
        ASSERT_EQ(log.Lines().size(), 1u) << r.message;
        EXPECT_NE(log.Lines()[0].text.find(r.message), std::string::npos) << log.Lines()[0].text;
    }
    // The surfaces go before the texture one of them renders into. The texture is deleted by hand
    // because it was created directly and is not in the fixture's list.
    m_Device->DestroyRenderSurface(color);
    m_Device->DestroyRenderSurface(depth);
    EXPECT_EQ(color.object, nullptr);
    EXPECT_EQ(depth.object, nullptr);
    m_Device->DeleteTexture(texture);

    // Discarding: the load action by the tiled-clear capability; the bound depth is marked for discarding.
    const struct
    {
        bool tiledClear;
        uint8_t loadAction;
    } discards[] = { { true, kLoadActionDontCare }, { false, kLoadActionLoad } };
    for (const auto& d : discards)
    {
        gGraphicsCaps.hasTiledGPUClear = d.tiledClear;
        // Brings g_GlesFBO in line with the targets in use, so that its depth surface is the bound
        // one. The store action is then zeroed to make a mark left by DiscardContents visible as
        // new.
        gles::PrepareDrawIntoActiveFBO();
        gles::g_GlesFBO.depthStoreAction = 0;
        RenderSurfaceHandle boundDepth;
        boundDepth.object = gles::g_GlesFBO.depth;
        ASSERT_NE(boundDepth.object, nullptr);
        m_Device->DiscardContents(boundDepth);
        EXPECT_EQ(boundDepth.object->loadAction, d.loadAction);
        // Marking for discard depends on another capability than the load action does: it is
        // expected exactly where the context can discard frame buffer contents, in both rounds of
        // the loop.
        EXPECT_EQ(gles::g_GlesFBO.depthStoreAction != 0, gGraphicsCaps.gles.hasDiscardFramebuffer);
    }
    gles::g_GlesFBO.depthStoreAction = 0;
    RenderSurfaceHandle none;
    // A handle without a surface must simply be accepted. There is nothing to compare, the call
    // just has to return.
    m_Device->DiscardContents(none);

    // A stage takes a texture-coordinate attribute beside vertex, colour and normal.
    const int attributes = gGraphicsCaps.gles.maxAttributes;
    ASSERT_GT(attributes, 4);
    std::vector<Vireshold::TextureBinding> bindings(attributes);
    // Three attributes are reserved, and the stage count plus 3 must stay below the maximum. With
    // 16 attributes, 12 stages are accepted since 15 < 16, while 13 and 16 are refused. Deleting
    // is tried on the refused handles as well.
    for (int count : { attributes - 4, attributes - 3, attributes })
    {
        TextureCombinersHandle handle = m_Device->CreateTextureCombiners(count, bindings.data(), nullptr, false, false);
        EXPECT_EQ(handle.IsValid(), count + 3 < attributes) << count;
        m_Device->DeleteTextureCombiners(handle);
        EXPECT_FALSE(handle.IsValid());
    }
    m_Device->EndFrame();
}

TEST_F(GLESDevice, TextureStagesTakeTheirTexturesAndColoursFromTheSheet)
{
    auto name = [](const char* text) {
        Vireshold::FastPropertyName n;
        n.Init(text);
        return n;
    };
    const TextureID texture = MakeTexture();
    Vireshold::PropertySheet sheet;
    // The scale and offset set on the next two lines replace those given here, and the check on
    // texST expects the later ones, with the scale in x and y and the offset in z and w.
    sheet.SetRectTextureID(name("_MainTex"), texture, 2, 2, 0.5f, 0.5f, 1.0f, 1.0f);
    sheet.SetTextureScale(name("_MainTex"), 2.0f, 3.0f);
    sheet.SetTextureOffset(name("_MainTex"), 0.25f, 0.5f);
    sheet.SetVector(name("_TintColor"), Vector4f(0.2f, 0.4f, 0.6f, 0.8f));
    sheet.SetFloat(name("_Alpha"), 0.6f);
    Vireshold::ShaderPassContext context;

    // A named colour, then one of literals and a float property, then a third stage beyond the device's stages.
    Vireshold::TextureBinding bindings[3];
    // All stages name the same texture, so both units in use must end up with the same native
    // texture while their colours and combiners differ.
    for (Vireshold::TextureBinding& b : bindings)
        b.m_TextureName = name("_MainTex");
    bindings[0].m_ConstantColorValue.name = name("_TintColor");
    bindings[1].m_ConstantColorValue.x.val = 0.1f;
    // This component carries a property name while its neighbours carry literals. It is looked up
    // in the sheet when the combiner is applied and becomes 0.6, giving (0.1, 0.6, 0.3, 1.0).
    bindings[1].m_ConstantColorValue.y.name = name("_Alpha");
    bindings[1].m_ConstantColorValue.z.val = 0.3f;
    bindings[1].m_ConstantColorValue.w.val = 1.0f; // a stage's constant colour starts at (0, 0, 0, 0)
    bindings[1].m_CombColor = 0x01010203u;
    // Lowered before the combiner is created, so of the three stages passed two are left. TearDown
    // restores the capability.
    gGraphicsCaps.maxFixedFunctionStages = 2;
    TextureCombinersHandle handle = m_Device->CreateTextureCombiners(3, bindings, &sheet, false, false);
    ASSERT_TRUE(handle.IsValid());
    m_Combiners.push_back(handle);
    m_Device->SetTextureCombiners(handle, &sheet, context);

    const DeviceStateGLES& state = m_Device->GetState();
    EXPECT_EQ(state.textureUnitCount, 2);
    // Applying texture stages switches the device to fixed function, so no GLSL program remains
    // selected.
    EXPECT_EQ(state.glslProgram, nullptr);
    EXPECT_EQ(ToVector4(state.textures[0].envColor), Vector4f(0.2f, 0.4f, 0.6f, 0.8f));
    EXPECT_EQ(ToVector4(state.textures[1].envColor), Vector4f(0.1f, 0.6f, 0.3f, 1.0f));
    EXPECT_EQ(ToVector4(state.textures[0].texST), Vector4f(2.0f, 3.0f, 0.25f, 0.5f));
    EXPECT_EQ(state.textures[0].colorCombiner, combiner::kDefaultColorCombiner);
    EXPECT_EQ(state.textures[1].colorCombiner, 0x01010203u);
    EXPECT_EQ(state.textures[1].alphaCombiner, combiner::kDefaultAlphaCombiner);
    // The native pointer is the GL texture name widened to pointer size, so it is narrowed back
    // before being compared with the names held in the state.
    const GLuint native = (GLuint)(uintptr_t)m_Device->GetNativeTexturePointer(texture);
    ASSERT_NE(native, 0u);
    EXPECT_EQ(state.textures[0].texture, native);
    EXPECT_EQ(state.textures[1].texture, native);
    GLint active = 0;
    gl().glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Binding two stages moves GL's active unit. It must be back at unit 0 afterwards, as later
    // texture calls act on whichever unit is active.
    EXPECT_EQ(active, GL_TEXTURE0);
}

TEST_F(GLESDevice, StatesFollowTheTargetAndTheOverrides)
{
    DeviceStateGLES& state = m_Device->GetState();
    m_Device->BeginFrame();

    // Into a dummy colour surface nothing is written, whatever the state asks.
    const RenderSurfaceDesc desc = { kSize, kSize, 1, 0 };
    RenderSurfaceGLES* dummyColor = gles::CreateDummySurface(true, desc);
    RenderSurfaceGLES* dummyDepth = gles::CreateDummySurface(false, desc);
    GfxRenderTargetSetup dummies = gles::g_DefaultFBO;
    dummies.color[0] = dummyColor;
    dummies.depth = dummyDepth;
    m_Device->SetRenderTargets(dummies);
    GfxBlendState additive;
    additive.srcBlend = kBlendOne;
    additive.dstBlend = kBlendOne;
    // The blend factors asked for survive and just the write mask becomes 0, which is why the
    // expected state is a copy of the additive one with that single change.
    m_Device->SetBlendState(m_Device->CreateBlendState(additive), 0.0f);
    GfxBlendState expected = additive;
    expected.renderTargetWriteMask = 0;
    EXPECT_EQ(state.blendState->sourceState, expected);
    // A dummy depth surface gets the default depth state.
    GfxDepthState lessWrite;
    lessWrite.depthWrite = 1;
    lessWrite.depthFunc = kFuncLess;
    m_Device->SetDepthState(m_Device->CreateDepthState(lessWrite));
    // Compares pointers: the device must pick its existing default state object, not one that
    // merely has equal values.
    EXPECT_EQ(state.depthState, state.defaultDepthState);
    m_Device->SetRenderTargets(gles::g_DefaultFBO);
    // The default targets were set just before, so the dummies are no longer bound when they are
    // detached and destroyed. These surfaces are not tracked by the fixture.
    gles::HandleRenderSurfaceDelete(dummyColor);
    gles::HandleRenderSurfaceDelete(dummyDepth);
    gles::DestroyRenderSurface(dummyColor);
    gles::DestroyRenderSurface(dummyDepth);

    // A real target takes the depth state as asked.
    m_Device->SetDepthState(m_Device->CreateDepthState(lessWrite));
    EXPECT_EQ(state.depthState->sourceState, lessWrite);

    // A state writing nothing becomes the masked state, keeping its alpha test.
    GfxBlendState nothing = additive;
    nothing.renderTargetWriteMask = 0;
    nothing.alphaTest = kFuncGreater;
    m_Device->SetBlendState(m_Device->CreateBlendState(nothing), 0.5f);
    GfxBlendState masked;
    masked.renderTargetWriteMask = 0;
    masked.alphaTest = kFuncGreater;
    // The expected state is built from defaults, so the additive factors must be gone: with
    // nothing written they have no effect. The alpha test is kept.
    EXPECT_EQ(state.blendState->sourceState, masked);

    // Forcing a cull mode and taking it back; the global depth bias is added to what is asked.
    GfxRasterState back;
    back.cullMode = kCullBack;
    back.depthBias = 1;
    m_Device->SetRasterState(m_Device->CreateRasterState(back));
    m_Device->SetForceCullMode(kCullFront);
    EXPECT_EQ(state.rasterState->sourceState.cullMode, kCullFront);
    GLint cullFace = 0;
    gl().glGetIntegerv(GL_CULL_FACE_MODE, &cullFace);
    EXPECT_EQ(cullFace, GL_FRONT);
    // kCullUnknown stands for no forced mode. The device must return to the state last asked for,
    // so it has to remember that state apart from the one applied.
    m_Device->SetForceCullMode(kCullUnknown);
    EXPECT_EQ(state.rasterState->sourceState, back);
    gl().glGetIntegerv(GL_CULL_FACE_MODE, &cullFace);
    EXPECT_EQ(cullFace, GL_BACK);
    m_Device->SetGlobalDepthBias(2.0f, 0.5f);
    m_Device->SetRasterState(m_Device->CreateRasterState(back));
    // The asked bias of 1 plus the global 2 gives 3.
    EXPECT_EQ(state.rasterState->sourceState.depthBias, 3);
    EXPECT_EQ(state.rasterState->sourceState.slopeScaledDepthBias, 0.5f);
    // Asked again, the bias is added to the state asked for, not to the biased one.
    m_Device->SetForceCullMode(kCullOff);
    // Forcing a cull mode applies the state again. Starting from the biased state would give 3 + 2
    // = 5 here, so 3 shows that the sum begins from the asked state each time.
    EXPECT_EQ(state.rasterState->sourceState.depthBias, 3);
    EXPECT_EQ(state.rasterState->sourceState.cullMode, kCullOff);
    m_Device->SetGlobalDepthBias(0.0f, 0.0f);

    // Front faces are clockwise while the user and backface flags agree.
    const struct
    {
        bool user, backface;
        GLint front;
    } faces[] = { { false, false, GL_CW }, { true, false, GL_CCW }, { true, true, GL_CW }, { false, true, GL_CCW } };
    // The winding is read back from GL after both flags are set. Covering all four combinations
    // shows that one flag cancels the other instead of overriding it.
    for (const auto& f : faces)
    {
        m_Device->SetUserBackfaceMode(f.user);
        m_Device->SetBackfaceMode(f.backface);
        GLint front = 0;
        gl().glGetIntegerv(GL_FRONT_FACE, &front);
        EXPECT_EQ(front, f.front) << f.user << f.backface;
    }
    m_Device->EndFrame();
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLESDevice, FixedFunctionProgramsAreMadeOncePerState)
{
    // Installed after the device exists, so its start-up work is not counted and the totals below
    // begin at zero.
    CompileRecorder recorder;
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
    UseFixedFunctionColor(kWhite);
    DrawTriangle(kTriangle);
    // The first fixed-function draw compiles one vertex and one fragment shader and links them
    // once. The second colour adds nothing because a colour is a value passed to the program, not
    // part of the state that selects it.
    EXPECT_EQ(CompileRecorder::compiles, 2);
    EXPECT_EQ(CompileRecorder::links, 1);
    // The same state again, even with another colour: nothing new.
    UseFixedFunctionColor(kNearColor);
    DrawTriangle(kTriangle);
    EXPECT_EQ(CompileRecorder::compiles, 2);
    EXPECT_EQ(CompileRecorder::links, 1);
    EXPECT_EQ(gles::g_FixedFunctionPrograms.size(), 1u);

    // Fog makes new shaders; the vertex one fails: no program, and the state is not tried again.
    CompileRecorder::failVertex = true;
    GfxFogParams fog;
    fog.fogMode = 1;
    fog.start = 0.0f;
    fog.end = 10.0f;
    m_Device->EnableFFFog(fog);
    {
        LogCapture log; // the compile errors
        DrawTriangle(kTriangle);
        // Both halves are compiled even though the vertex one fails, 2 + 2 = 4, and the link is
        // left out. The second draw finds the stored failure and leaves the count at 4.
        EXPECT_EQ(CompileRecorder::compiles, 4);
        EXPECT_EQ(CompileRecorder::links, 1);
        DrawTriangle(kTriangle);
        EXPECT_EQ(CompileRecorder::compiles, 4);
    }
    ffp::State key;
    gles::ComputeFFPState(m_Device->GetState(), m_Device->GetFogParams(), key);
    // Checked with count first, because the lookup with square brackets on the next line would
    // insert a null entry by itself and pass for the wrong reason.
    ASSERT_EQ(gles::g_FixedFunctionPrograms.count(key), 1u);
    EXPECT_EQ(gles::g_FixedFunctionPrograms[key], nullptr);
    EXPECT_EQ(gles::g_FixedFunctionVertexShaders[key], 0u);

    // Another state with the same vertex half (only the alpha test differs): the failed half is not linked.
    GfxBlendState alphaTested;
    alphaTested.alphaTest = kFuncGreater;
    m_Device->SetBlendState(m_Device->CreateBlendState(alphaTested), 0.5f);
    {
        LogCapture log;
        DrawTriangle(kTriangle);
    }
    // The failed vertex half is remembered, so 4 + 1 = 5. failVertex is still set, and a renewed
    // attempt at the vertex shader would make it 6.
    EXPECT_EQ(CompileRecorder::compiles, 5) << "only the new fragment half";
    EXPECT_EQ(CompileRecorder::links, 1);
    // Plain, fogged, and fogged with alpha test. The two failed states count as entries too, since
    // keeping them is what prevents a new attempt on each draw.
    EXPECT_EQ(gles::g_FixedFunctionPrograms.size(), 3u);
    m_Device->DisableFFFog();
    m_Device->EndFrame();
}

TEST_F(GLESDevice, MatricesAreKeptAndUploadedByTheirDirtyBits)
{
    DeviceStateGLES& state = m_Device->GetState();
    Matrix4x4f world;
    world.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4x4f view;
    view.SetScale(Vector3f(2.0f, 2.0f, 2.0f));

    // Setting the view resets the world and marks world and view changed.
    m_Device->SetWorldMatrix(world);
    // Cleared by hand so that the value checked next comes from SetViewMatrix alone: 3 is the
    // world bit and the view bit together.
    state.transformDirtyFlags = 0;
    m_Device->SetViewMatrix(view);
    EXPECT_EQ(state.transformDirtyFlags, 3u);
    EXPECT_TRUE(m_Device->GetWorldMatrix().IsIdentity(0.0f));
    EXPECT_TRUE(CompareApproximately(m_Device->GetViewMatrix(), view, 0.0f));
    // World-view is computed once per change.
    m_Device->SetWorldMatrix(world);
    Matrix4x4f worldView;
    m_Device->GetWorldViewMatrix(worldView);
    Matrix4x4f expected = view;
    expected *= world;
    EXPECT_TRUE(CompareApproximately(worldView, expected, 0.0f));
    // Computing the product clears both bits. The next step changes the world matrix without
    // setting a bit, and the unchanged result shows that the stored product is returned.
    EXPECT_EQ(state.transformDirtyFlags & 3u, 0u);
    state.worldMatrix = Matrix4x4f::identity; // behind the device's back: no dirty bit
    m_Device->GetWorldViewMatrix(worldView);
    EXPECT_TRUE(CompareApproximately(worldView, expected, 0.0f));

    // Uploads: the mvp on any bit (projection's stays set), model-view and object-to-world on theirs.
    CreateGpuProgramOutput* output = nullptr;
    GlslGpuProgramGLES* program = MakeProgram(ES3() ? kMatricesES3 : kMatricesES2, output);
    ASSERT_NE(program, nullptr);
    const BuiltinShaderParamIndices& indices = output->GetParams()->GetBuiltinParams();
    // Each matrix must have a uniform location of its own; the upload counts below would be too
    // low if one had been dropped.
    ASSERT_GE(indices.mat[kShaderInstanceMatMVP].gpuIndex, 0);
    ASSERT_GE(indices.mat[kShaderInstanceMatMV].gpuIndex, 0);
    ASSERT_GE(indices.mat[kShaderInstanceMatM].gpuIndex, 0);
    m_Device->BeginFrame();
    UseProgram(program, output->GetParams(), nullptr);
    // The same buffers every draw: binding other buffers marks the matrices changed too.
    const VertexStreamSource stream = { MakeVertices(Quad(kGlslQuad, 0.0f)), sizeof(Vertex) };
    IndexBuffer* quadIndices = MakeIndices({ 0, 1, 2, 0, 2, 3 });
    DrawBuffersRange range;
    range.indexCount = 6;
    range.vertexCount = 4;
    // Made after the program and the buffers, so that just the uploads of the draws below pass
    // through the counter.
    CompileRecorder recorder;
    const struct
    {
        const char* change;
        int uploads;
    } steps[] = { { "first draw", 3 }, { "nothing", 1 }, { "world", 3 }, { "view", 3 }, { "projection", 1 } };
    // A draw with nothing changed still sends the mvp once, and so does a new projection. Changing
    // world or view makes model-view and object-to-world stale as well, giving 3. The view step
    // also resets the world matrix, as checked above.
    for (const auto& step : steps)
    {
        const std::string change = step.change;
        if (change == "world")
            m_Device->SetWorldMatrix(world);
        else if (change == "view")
            m_Device->SetViewMatrix(Matrix4x4f::identity);
        else if (change == "projection")
            m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        // Reset after the matrix is set and right before the draw, so the count belongs to the
        // draw.
        CompileRecorder::matrixUploads = 0;
        m_Device->DrawBuffers(quadIndices, &stream, 1, &range, 1, Declaration(false), *output->GetChannelAssigns());
        EXPECT_EQ(CompileRecorder::matrixUploads, step.uploads) << step.change;
    }
    m_Device->EndFrame();
}

TEST_F(GLESDevice, NormalMatrixInAUniformBlockTakesThreeColumns)
{
    if (!ES3())
        GTEST_SKIP() << "uniform blocks are ES 3";
    CreateGpuProgramOutput* output = nullptr;
    GlslGpuProgramGLES* program = MakeProgram(kNormalMatrixBlockES3, output);
    ASSERT_NE(program, nullptr);
    const BuiltinShaderParamIndices& indices = output->GetParams()->GetBuiltinParams();
    // A block id other than 0 shows that the matrices were found in the uniform block rather than
    // as plain uniforms, which is the path this test is about.
    ASSERT_NE(indices.mat[kShaderInstanceMatNormalMatrix].cbID, 0);
    ASSERT_NE(indices.mat[kShaderInstanceMatMVP].cbID, 0);
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
    m_Device->Clear(kGfxClearColor, kClearColor, 1.0f, 0);
    UseProgram(program, output->GetParams(), nullptr);
    // Scales 1, 5, 1.25: the normal matrix's diagonal is 1, 0.2, 0.8.
    Matrix4x4f world;
    // The scales are picked so that their reciprocals are exact colour bytes: 1 gives 255, 1/5
    // gives 51 and 1/1.25 = 0.8 gives 204. In a std140 block each of the three columns takes 16
    // bytes, so columns packed as 9 floats would put wrong numbers on the diagonal.
    world.SetScale(Vector3f(1.0f, 5.0f, 1.25f));
    m_Device->SetWorldMatrix(world);
    const Rect quad = { -0.5f, -0.1f, 0.5f, 0.1f }; // scaled by 5 in y: -0.5 .. 0.5
    DrawQuad(quad, 0.0f, false, output->GetChannelAssigns());
    m_Device->EndFrame();
    Image image;
    ReadBack(image);
    EXPECT_EQ(At(image, 0.0f, 0.0f), (Rgba{ 255, 51, 204, 255 }));
    // y = 0.3 lies outside the quad as it was made, which reaches 0.1, but inside the scaled one,
    // which reaches 0.5. The probe at 0.8 lies beyond both.
    EXPECT_EQ(At(image, 0.0f, 0.3f), (Rgba{ 255, 51, 204, 255 })) << "the mvp scaled the quad";
    EXPECT_EQ(At(image, 0.0f, 0.8f), kClearBytes);
}

TEST_F(GLESDevice, ClearMarksLoadActionsAndForcesTheWriteMasks)
{
    DeviceStateGLES& state = m_Device->GetState();
    gGraphicsCaps.gles.useClearToAvoidRestore = true;
    // A full-surface clear replaces the contents; a partial one leaves the previous contents to be restored.
    const struct
    {
        RectInt viewport;
        uint8_t loadAction;
    } cases[] = { { RectInt(0, 0, kSize, kSize), kLoadActionLoad },
                  { RectInt(0, 0, kSize / 2, kSize), kLoadActionDontCare },
                  { RectInt(1, 0, kSize, kSize), kLoadActionDontCare } };
    // The third viewport has the full size but starts at x = 1, so it must be treated like the
    // half-width one: the position matters as well as the size.
    for (const auto& c : cases)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(c.viewport);
        m_Device->Clear(kGfxClearAll, kClearColor, 1.0f, 0);
        EXPECT_EQ(gles::g_KorvaFBO.colorLoadAction[0], c.loadAction) << c.viewport.x << " " << c.viewport.width;
        EXPECT_EQ(gles::g_KorvaFBO.depthLoadAction, c.loadAction) << c.viewport.x << " " << c.viewport.width;
        m_Device->EndFrame();
    }
    gGraphicsCaps.gles.useClearToAvoidRestore = false;

    // Write masks that would block the clear are lifted for it.
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
    GfxBlendState noColor;
    noColor.renderTargetWriteMask = 0;
    // Goes past the device's own SetBlendState, which replaces a state that writes nothing with
    // its masked state. Here the state reaches the clear exactly as it was made.
    gles::SetBlendState(state, gles::CreateBlendState(state, noColor), 0.0f);
    GfxDepthState noDepthWrite;
    noDepthWrite.depthWrite = 0;
    m_Device->SetDepthState(m_Device->CreateDepthState(noDepthWrite));
    GfxStencilState noStencilWrite;
    noStencilWrite.writeMask = 0;
    m_Device->SetStencilState(m_Device->CreateStencilState(noStencilWrite), 0);
    m_Device->Clear(kGfxClearAll, kClearColor, 1.0f, 7);
    // 15 is all four colour channels, and 255 below is all eight stencil bits. The clear leaves
    // its forced states selected, so code that draws afterwards has to set its own.
    EXPECT_EQ(state.blendState->sourceState.renderTargetWriteMask, 15u);
    EXPECT_EQ(state.depthState->sourceState.depthWrite, 1);
    EXPECT_EQ(state.stencilState->sourceState.writeMask, 255);
    uint8_t pixel[4] = {};
    // Reads the pixel straight from GL, so the check shows that the clear really wrote and not
    // merely that the recorded state looks right.
    gl().glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ((Rgba{ pixel[0], pixel[1], pixel[2], pixel[3] }), kClearBytes);
    GLint stencil = -1;
    gl().glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &stencil);
    EXPECT_EQ(stencil, 7);

    // A dummy depth surface drops depth and stencil from the clear; nothing forces depth writes then.
    m_Device->SetDepthState(m_Device->CreateDepthState(noDepthWrite));
    // The state without depth writes was set again just before, because the previous clear had
    // forced writes on. If it is still selected after the next clear, depth was left out of that
    // clear.
    const RenderSurfaceDesc desc = { kSize, kSize, 1, 0 };
    RenderSurfaceGLES* dummyDepth = gles::CreateDummySurface(false, desc);
    GfxRenderTargetSetup setup = gles::g_DefaultFBO;
    setup.depth = dummyDepth;
    m_Device->SetRenderTargets(setup);
    m_Device->Clear(kGfxClearAll, kClearColor, 1.0f, 0);
    EXPECT_EQ(state.depthState->sourceState.depthWrite, 0);
    // The real targets come back before the dummy is destroyed, so the device does not keep a
    // pointer to a deleted surface.
    m_Device->SetRenderTargets(gles::g_DefaultFBO);
    gles::HandleRenderSurfaceDelete(dummyDepth);
    gles::DestroyRenderSurface(dummyDepth);
    m_Device->EndFrame();
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLESDevice, BuiltinValuesOfLightsMaterialAndFog)
{
    BuiltinShaderParamValues& builtins = m_Device->GetBuiltinParamValues();
    // A value that differs from both reset values, so a slot that was left alone can be told from
    // one that was reset.
    const Vector4f sentinel(9.0f, 9.0f, 9.0f, 9.0f);

    // Disabling lights resets those from the count on, up to 8.
    const struct
    {
        int first;
        int count;
    } disables[] = { { 3, 3 }, { 9, 8 }, { 0, 0 }, { -2, 0 } };
    // The argument is clamped to 0..8: 9 becomes 8 and resets nothing, -2 becomes 0 and resets all
    // lights. With 3, lights 0 to 2 keep the sentinel and 3 to 7 are reset. The slots are refilled
    // before each case so that cases do not affect one another.
    for (const auto& d : disables)
    {
        for (int i = 0; i < 8; ++i)
        {
            builtins.SetVectorParam(kShaderVecLightColor0 + i, sentinel);
            builtins.SetVectorParam(kShaderVecLightPosition0 + i, sentinel);
        }
        m_Device->DisableLights(d.first);
        EXPECT_EQ(m_Device->GetState().lightCount, d.count) << d.first;
        for (int i = 0; i < 8; ++i)
        {
            const bool reset = i >= d.count;
            EXPECT_EQ(builtins.GetVectorParam(kShaderVecLightColor0 + i), reset ? Vector4f(0, 0, 0, 0) : sentinel)
                << d.first << " light " << i;
            EXPECT_EQ(builtins.GetVectorParam(kShaderVecLightPosition0 + i), reset ? Vector4f(0, 0, 1, 0) : sentinel)
                << d.first << " light " << i;
        }
    }

    // Material: alpha of ambient, specular and emission forced to 1; shininess scaled and clamped.
    const struct
    {
        float shininess;
        // Shininess is multiplied by 128 and limited to 0..128: 0.5 gives 64, 2.0 would give 256
        // and is cut to 128, and -1.0 becomes 0.
        float stored;
    } materials[] = { { 0.5f, 64.0f }, { 2.0f, 128.0f }, { -1.0f, 0.0f }, { 0.0f, 0.0f } };
    const float ambient[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    const float diffuse[4] = { 0.5f, 0.6f, 0.7f, 0.8f };
    for (const auto& m : materials)
    {
        // The same array, with alpha 0.4, serves as ambient, specular and emission, so the 1.0
        // found in each afterwards must have been forced. Diffuse keeps its own alpha of 0.8.
        m_Device->SetFFMaterial(ambient, diffuse, ambient, ambient, m.shininess);
        const DeviceStateGLES& state = m_Device->GetState();
        EXPECT_EQ(state.matShininess, m.stored) << m.shininess;
        EXPECT_EQ(state.matAmbient[3], 1.0f);
        EXPECT_EQ(state.matSpecular[3], 1.0f);
        EXPECT_EQ(state.matEmissive[3], 1.0f);
        EXPECT_EQ(state.matDiffuse[3], 0.8f);
    }

    // A lit draw: material vectors, and the light colours halved for the lights in use.
    GfxVertexLight light;
    light.type = kLightDirectional;
    light.position = Vector4f(0, 0, 1, 0);
    light.color = ColorRGBAf(0.8f, 0.4f, 0.2f, 1.0f);
    m_Device->SetLight(0, light);
    m_Device->DisableLights(1);
    m_Device->SetFFLighting(true, false, 0);
    // Slot 172 takes the halved colour of light 0 and the next slot that of light 1. The sentinel
    // shows whether a light beyond the count gets written.
    builtins.SetVectorParam(172 + 1, sentinel);
    // Called directly, as the built-in values are filled in before drawing and no pixels are
    // needed here. Light 0 becomes half of (0.8, 0.4, 0.2, 1.0), with the alpha halved too.
    m_Device->BeforeDrawCall();
    EXPECT_EQ(builtins.GetVectorParam(172), Vector4f(0.4f, 0.2f, 0.1f, 0.5f));
    EXPECT_EQ(builtins.GetVectorParam(172 + 1), sentinel) << "light 1 is not in use";
    EXPECT_EQ(builtins.GetVectorParam(165), Vector4f(0.1f, 0.2f, 0.3f, 1.0f)); // _glesFrontMaterial.ambient
    EXPECT_EQ(builtins.GetVectorParam(168), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));  // shininess, last set 0
    m_Device->SetFFLighting(false, false, 0);

    // Fog parameters: density scaled for exp and exp2; the linear terms only for a usable range.
    const struct
    {
        int mode;
        float start, end, density;
        Vector4f params;
    } fogs[] = {
        { 1, 2.0f, 6.0f, 0.5f, Vector4f(0.5f * 1.2011224f, 0.5f * 1.442695f, -0.25f, 1.5f) },
        { 1, 3.0f, 3.00005f, 1.0f, Vector4f(1.2011224f, 1.442695f, 0.0f, 0.0f) },
        { 2, 2.0f, 6.0f, 2.0f, Vector4f(2.0f * 1.2011224f, 2.0f * 1.442695f, 0.0f, 0.0f) },
        { 3, 2.0f, 6.0f, 1.0f, Vector4f(1.2011224f, 1.442695f, 0.0f, 0.0f) },
    };
    // For start 2 and end 6 the last two terms are -1 / (6 - 2) = -0.25 and 6 / (6 - 2) = 1.5, so
    // distance 2 gives 1 and distance 6 gives 0. A range of 0.00005 is too narrow to divide by and
    // leaves both at 0, as do modes 2 and 3.
    for (const auto& f : fogs)
    {
        GfxFogParams fog;
        fog.fogMode = f.mode;
        fog.start = f.start;
        fog.end = f.end;
        fog.density = f.density;
        fog.color = ColorRGBAf(0.2f, 0.4f, 0.6f, 1.0f);
        m_Device->EnableFFFog(fog);
        m_Device->BeforeDrawCall();
        EXPECT_EQ(builtins.GetVectorParam(171), f.params) << f.mode << " " << f.end;
        EXPECT_EQ(builtins.GetVectorParam(170), Vector4f(0.2f, 0.4f, 0.6f, 1.0f));
    }
    m_Device->DisableFFFog();
    EXPECT_EQ(m_Device->GetFogParams().fogMode, 0);

    // Invalidating puts the emulation's values back to neutral.
    m_Device->InvalidateState();
    // Slots 170 and 171 were last checked holding the fog colour and parameters, so finding zeros
    // in them below means that the call replaced earlier values.
    for (int index : { 155, 164, 165, 166, 167, 168 })
        EXPECT_EQ(builtins.GetVectorParam(index), Vector4f(1, 1, 1, 1)) << index;
    for (int index : { 156, 157, 158, 159, 169, 170, 171 })
        EXPECT_EQ(builtins.GetVectorParam(index), Vector4f(0, 0, 0, 0)) << index;
    for (int index : { 160, 161, 162, 163 })
        EXPECT_EQ(builtins.GetVectorParam(index), Vector4f(1, 1, 0, 0)) << index;
}

TEST_F(GLESDevice, ScreenshotsReportAnUnreadableBuffer)
{
    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
    m_Device->Clear(kGfxClearColor, kClearColor, 1.0f, 0);
    // A frame buffer object with no attachments is incomplete, and reading from it is an error in
    // GL. That gives a reliable way to make a screenshot fail.
    GLuint incomplete = 0;
    gl().glGenFramebuffers(1, &incomplete);
    const struct
    {
        const char* what;
        bool staleError;
        bool unreadable;
        bool result;
    } cases[] = {
        { "readable", false, false, true },
        { "an earlier call's error left behind", true, false, true },
        { "a frame buffer without attachments", false, true, false },
    };
    for (const auto& c : cases)
    {
        // GL keeps an error until someone asks for it. The invalid enable leaves one behind on
        // purpose: the screenshot must not take it for its own failure and has to succeed all the
        // same.
        if (c.staleError)
            gl().glEnable(0xFFFF);
        // Bound directly in GL without telling the device, which is why the device's state is
        // invalidated at the end of the test.
        gl().glBindFramebuffer(GL_FRAMEBUFFER, c.unreadable ? incomplete : glestest::System().framebuffer);
        uint8_t pixels[4 * 4] = {};
        EXPECT_EQ(m_Device->CaptureScreenshot(0, 0, 2, 2, pixels), c.result) << c.what;
        if (c.result)
        {
            EXPECT_EQ((Rgba{ pixels[0], pixels[1], pixels[2], pixels[3] }), kClearBytes) << c.what;
        }
    }
    uint8_t pixel[4];
    // An empty area and a missing destination must be refused with false; nothing may be written
    // through the null pointer.
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 0, 1, pixel));
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 1, 1, nullptr));
    // The system frame buffer is bound again before the other is deleted, since deleting a bound
    // frame buffer makes GL fall back to binding 0.
    gl().glBindFramebuffer(GL_FRAMEBUFFER, glestest::System().framebuffer);
    gl().glDeleteFramebuffers(1, &incomplete);
    m_Device->InvalidateState();
    m_Device->EndFrame();
    // Also covers the failed read: its error must have been taken from GL by the screenshot call
    // and not left for whoever asks next.
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GLESDevice, ObjectsGetTheirDebugLabels)
{
    // Labels need the extension, and reading them back needs its query function too, so the test
    // is skipped when either is absent.
    if (!gGraphicsCaps.gles.hasDebugLabel || gExtFuncGLES->glGetObjectLabelEXT == nullptr)
        GTEST_SKIP() << "no debug labels";
    auto label = [](GLenum type, GLuint object) {
        char text[64] = {};
        GLsizei length = 0;
        // The returned length does not include the terminator, so the string is built from exactly
        // that many characters. Labels used here must fit into 63.
        gExtFuncGLES->glGetObjectLabelEXT(type, object, sizeof(text), &length, text);
        return std::string(text, length);
    };
    const TextureID texture = MakeTexture();
    m_Device->SetTextureName(texture, "tiles");
    EXPECT_EQ(label(0x1702 /* GL_TEXTURE */, (GLuint)(uintptr_t)m_Device->GetNativeTexturePointer(texture)), "tiles");

    VertexBuffer* vertices = MakeVertices(Quad(kGlslQuad, 0.0f));
    IndexBuffer* indices = MakeIndices({ 0, 1, 2 });
    m_Device->SetVertexBufferName(vertices, "quad vertices");
    m_Device->SetIndexBufferName(indices, "quad indices");
    // The label belongs to the GL buffer object that currently holds the data, so it is looked up
    // through the data buffer and not on the engine's vertex or index buffer.
    EXPECT_EQ(label(0x9151, static_cast<VertexBufferGLES*>(vertices)->GetDataBuffer()->GetBuffer()), "quad vertices");
    EXPECT_EQ(label(0x9151, static_cast<IndexBufferGLES*>(indices)->GetDataBuffer()->GetBuffer()), "quad indices");

    CreateGpuProgramOutput* output = nullptr;
    GlslGpuProgramGLES* program = MakeProgram(ES3() ? kTintedTextureES3 : kTintedTextureES2, output);
    ASSERT_NE(program, nullptr);
    m_Device->SetGpuProgramName(program, "tinted");
    EXPECT_EQ(label(GL_PROGRAM_OBJECT_EXT, program->GetGLName()), "tinted");

    // A render-buffer surface is labelled through its render buffer; a dummy has nothing to label.
    RenderSurfaceBase* depth = m_Device->GetBackBufferDepthSurface();
    m_Device->SetRenderSurfaceName(depth, "back depth");
    // The surface's buffer field holds the GL render buffer name, and that object must carry the
    // label.
    EXPECT_EQ(label(GL_RENDERBUFFER, static_cast<RenderSurfaceGLES*>(depth)->buffer), "back depth");
    const RenderSurfaceDesc desc = { 4, 4, 1, 0 };
    RenderSurfaceGLES* dummy = gles::CreateDummySurface(true, desc);
    // Nothing can be read back for a dummy. The call has to return without touching GL wrongly,
    // which the error check at the end confirms.
    m_Device->SetRenderSurfaceName(dummy, "dummy");
    gles::DestroyRenderSurface(dummy);
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}

}

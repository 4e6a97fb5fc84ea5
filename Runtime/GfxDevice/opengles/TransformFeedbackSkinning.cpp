/*
 * Drives GPU skinning from bone upload to captured vertices.
 * TransformFeedbackSkinPoseBuffer::Update packs matrices into one of three bone stores. SkinMesh
 * then finds or builds a program for that store, bone count, influence count and channel mask, and
 * queues a request. The request marked last makes TFRunQueue bind, draw and capture everything
 * queued. Update has to come before SkinMesh, because a pose without a method is ignored. The
 * program cache, the queue and the fragment shader are file-wide state, and raw GL binds are
 * reported to the device state shadow so that its records stay true.
 */
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinning.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const uint32_t kTFChannelPosition = 1u << kShaderChannelVertex;
const uint32_t kTFChannelNormal = 1u << kShaderChannelNormal;
const uint32_t kTFChannelTangent = 1u << kShaderChannelTangent;
// Unsynchronized mapping does not wait for the GPU, so MapBoneBuffer must first swap out a buffer
// whose update would stall. Invalidation drops the old contents, so bones have to be written again
// after each map.
const uint32_t kTFMapWriteInvalidateUnsynchronized = 0x2A;
const int kTFInfoLogLength = 512;

// The state shadow, when a device has one.
DeviceStateGLES* TFDeviceState()
{
    return g_DeviceStateGLES;
}

// Raw binds of the skinning code leave the shadow's texture record of the unit unknown.
void TFForgetTexture(int unit)
{
    DeviceStateGLES* state = TFDeviceState();
    if (state != nullptr && unit >= 0 && unit < DeviceStateGLES::kMaxTextureUnits)
        gles::Invalidate(state->textures[unit]);
}

// Slot 0 is bound with raw glBindBufferBase calls here; without this the shadow could take a later
// bind of its remembered buffer for redundant.
void TFForgetUniformBufferSlot0()
{
    if (DeviceStateGLES* state = TFDeviceState())
        state->constantBuffers.InvalidateBoundBuffer(0);
}

void TFActivateUnit0()
{
    if (DeviceStateGLES* state = TFDeviceState())
        gles::ActivateTextureUnit(*state, 0);
    else
        GL().glActiveTexture(GL_TEXTURE0);
}

// A request keeps raw pointers and takes no ownership, so the buffers and the pose must outlive
// the queue run. Bones are read from the pose when the queue runs, not when the request is made,
// while the program was chosen from the method kind and bone count at request time. Both must
// therefore still hold when the request marked last arrives.
struct DeferredSkinningOperation
{
    uint32_t programName;
    VertexStreamSource source;
    TFShader shader;
    VertexBuffer* destination;
    TransformFeedbackSkinPoseBuffer* pose;
    VertexBuffer* skinStream;
    int vertexCount;
    int influences;
    uint32_t channelMask;
};

// Keyed by MakeShaderKey. Being a map, it keeps the addresses given out by FindCachedShader valid
// while other programs are added.
typedef std::map<uint64_t, TFShader> TFShaderCache;
// Keyed by program name, so requests that share a program are drawn next to each other and the
// program changes less often. Requests are thus not run strictly in the order they were made.
typedef std::multimap<uint32_t, DeferredSkinningOperation> TFPendingQueue;

TFShaderCache& TFShaders()
{
    // Allocated once and not destroyed at exit, so no static destructor touches it;
    // CleanupTransformFeedbackShaders empties it instead.
    static TFShaderCache* cache = new TFShaderCache();
    return *cache;
}

TFPendingQueue& TFPending()
{
    static TFPendingQueue* queue = new TFPendingQueue();
    return *queue;
}

GLuint gTFFragmentShader = 0;
bool gTFFragmentShaderTried = false;

// Compiles; prints the message with the log (cut at 512 characters) and returns 0 on failure.
GLuint TFCompileShader(GLenum type, const char* text, GLint length, const char* message)
{
    CoreFuncGLES& gl = GL();
    GLuint shader = gl.glCreateShader(type);
    gl.glShaderSource(shader, 1, &text, &length);
    gl.glCompileShader(shader);
    GLint compiled = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return shader;
    // The extra zeroed byte keeps the log terminated even when the driver writes nothing. The
    // message is used as a printf format and must hold exactly one %s.
    char log[kTFInfoLogLength + 1] = {};
    gl.glGetShaderInfoLog(shader, kTFInfoLogLength, nullptr, log);
    printf_console(message, log);
    gl.glDeleteShader(shader);
    return 0;
}

// Fills out only on success. A failure leaves no program or vertex shader behind, and nothing is
// cached for it, so a later request with the same key builds again.
bool TFBuildShader(uint32_t channelMask, int influences, int kind, int boneCount, TFShader& out)
{
    CoreFuncGLES& gl = GL();
    if (!gTFFragmentShaderTried)
    {
        // Set before compiling, so a failed fragment shader is reported once and not compiled
        // again for each program. Cleanup resets the flag.
        gTFFragmentShaderTried = true;
        gTFFragmentShader =
            TFCompileShader(GL_FRAGMENT_SHADER, TransformFeedbackSkinning::kFragmentShaderText,
                            TransformFeedbackSkinning::kFragmentShaderLength,
                            "ERROR: Unable to compile Transform Feedback fragment shader!\n Error log:\n%s");
    }
    const std::string text =
        TransformFeedbackSkinning::GenerateVertexShaderText(channelMask, influences, kind, boneCount);
    const GLuint vertexShader =
        TFCompileShader(GL_VERTEX_SHADER, text.c_str(), (GLint)text.size(),
                        "ERROR: Unable to compile Transform Feedback vertex shader!\n Error log:\n%s");
    if (vertexShader == 0)
        return false;

    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertexShader);
    if (gTFFragmentShader != 0)
        gl.glAttachShader(program, gTFFragmentShader);
    const char* varyings[3];
    int varyingCount = 0;
    if (channelMask & kTFChannelPosition)
        varyings[varyingCount++] = "out_pos";
    if (channelMask & kTFChannelNormal)
        varyings[varyingCount++] = "out_normal";
    if (channelMask & kTFChannelTangent)
        varyings[varyingCount++] = "out_tangent";
    // Varyings must be named before linking, since they take effect only at link time. Interleaved
    // capture writes them to one buffer in this order: with position, normal and tangent a vertex
    // takes 12 + 12 + 16 = 40 bytes.
    gl.glTransformFeedbackVaryings(program, varyingCount, varyings, GL_INTERLEAVED_ATTRIBS);
    gl.glLinkProgram(program);
    GLint linked = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        char log[kTFInfoLogLength + 1] = {};
        gl.glGetProgramInfoLog(program, kTFInfoLogLength, nullptr, log);
        printf_console("ERROR: Unable to link Transform Feedback shader! Error: \n%s", log);
        gl.glDeleteProgram(program);
        gl.glDeleteShader(vertexShader);
        return false;
    }

    out.program = program;
    out.vertexShader = vertexShader;
    if (kind == TFMethod::kUniformBuffer)
    {
        // The block is tied to binding point 0 once, here. UniformBufferTFMethod::BindForRendering
        // binds its buffer to that same point and ignores the location it is given.
        const GLuint index = gl.glGetUniformBlockIndex(program, "MtxBlock");
        gl.glUniformBlockBinding(program, index, 0);
        out.boneBinding = (int)index;
    }
    else if (kind == TFMethod::kTexture)
    {
        out.boneBinding = gl.glGetUniformLocation(program, "bones");
        // glUniform1i acts on the current program, so the program is made current first, through
        // the shadow if there is one. The sampler keeps unit 0 from then on, the unit
        // TextureTFMethod binds to.
        if (DeviceStateGLES* state = TFDeviceState())
            gles::UseGLSLProgram(*state, program);
        else
            gl.glUseProgram(program);
        gl.glUniform1i(out.boneBinding, 0);
    }
    else
    {
        out.boneBinding = gl.glGetUniformLocation(program, "bones");
    }
    return true;
}

// Draws each queued request with rasterisation off, then empties the queue and undoes the raw
// bindings.
void TFRunQueue()
{
    CoreFuncGLES& gl = GL();
    TFPendingQueue& queue = TFPending();
    gl.glEnable(GL_RASTERIZER_DISCARD);
    for (TFPendingQueue::iterator it = queue.begin(); it != queue.end(); ++it)
    {
        DeferredSkinningOperation& op = it->second;
        VertexBufferGLES* destination = static_cast<VertexBufferGLES*>(op.destination);
        // Storage is requested before the data buffer is fetched; a destination that still has
        // none is skipped.
        destination->EnsureBuffer(destination->GetBufferSize());
        DataBufferGLES* output = destination->GetDataBuffer();
        if (output == nullptr)
            continue;
        gl.glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output->GetBuffer());
        // The program has to be current before BindForRendering, because the uniform array method
        // uploads its bones with glUniform4fv into the current program.
        if (DeviceStateGLES* state = TFDeviceState())
            gles::UseGLSLProgram(*state, op.programName);
        else
            gl.glUseProgram(op.programName);
        TFMethod* method = op.pose->GetMethod();
        if (method != nullptr)
            method->BindForRendering(op.shader.boneBinding);

        // Stream 0 is the source mesh, tightly packed in the order position, normal, tangent;
        // stream 1 holds the skin data. The components bound below have to reach the attribute
        // locations written into GenerateVertexShaderText.
        VertexChannelsInfo layout;
        ChannelAssigns channels;
        layout[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        channels.Bind(kShaderChannelVertex, kVertexCompVertex);
        uint8_t offset = 12;
        if (op.channelMask & kTFChannelNormal)
        {
            layout[kShaderChannelNormal] = {0, offset, kChannelFormatFloat, 3};
            channels.Bind(kShaderChannelNormal, kVertexCompNormal);
            offset += 12;
        }
        // The tangent follows whatever came before it: offset 24 with a normal, 12 without.
        if (op.channelMask & kTFChannelTangent)
        {
            layout[kShaderChannelTangent] = {0, offset, kChannelFormatFloat, 4};
            channels.Bind(kShaderChannelTangent, kVertexCompTexCoord0);
        }
        int skinStride = 1;
        // Weights come first in a skin vertex, then the bone indices. Four influences take 4
        // floats (16 bytes) and 4 indices, stride 32; two take 8 + 8 bytes, stride 16; one has
        // only an index, stride 4.
        if (op.influences == 4)
        {
            layout[kShaderChannelTexCoord0] = {1, 16, kChannelFormatUInt32GLES, 4};
            skinStride = 32;
        }
        else if (op.influences == 2)
        {
            layout[kShaderChannelTexCoord0] = {1, 8, kChannelFormatUInt32GLES, 2};
            skinStride = 16;
        }
        else
        {
            layout[kShaderChannelTexCoord0] = {1, 0, kChannelFormatUInt32GLES, 1};
            if (op.influences == 1)
                skinStride = 4;
        }
        channels.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord1);
        if (op.influences > 1)
        {
            layout[kShaderChannelTexCoord1] = {1, 0, kChannelFormatFloat, (uint8_t)op.influences};
            channels.Bind(kShaderChannelTexCoord1, kVertexCompTexCoord2);
        }
        GfxDevice& device = GetRealGfxDevice();
        const VertexDeclarationGLES* declaration =
            static_cast<const VertexDeclarationGLES*>(device.GetVertexDeclaration(layout));
        const VertexStreamSource streams[2] = {op.source, {op.skinStream, (uint32_t)skinStride}};
        SetVertexStateGLES(channels, declaration, streams, 2, 0);
        // Points make the capture one to one: source vertex i becomes output vertex i. The
        // destination needs room for vertexCount captured vertices.
        gl.glBeginTransformFeedback(GL_POINTS);
        gl.glDrawArrays(GL_POINTS, 0, op.vertexCount);
        gl.glEndTransformFeedback();
        if (method != nullptr)
            method->DoneRendering();
        output->RecordUpdate();
    }
    queue.clear();
    // Left enabled, this would stop all later draws from producing pixels.
    gl.glDisable(GL_RASTERIZER_DISCARD);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    TFForgetUniformBufferSlot0();
    gl.glBindVertexArray(0);
    // Releases the last destination as a capture target before later draws read it as vertex data.
    gl.glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    gl.glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
}
}

// Methods.

float* UniformTFMethod::MapBoneBuffer(int count)
{
    // The size must match exactly, not just suffice, because BindForRendering uploads the whole
    // array.
    if (m_Floats.size() != (size_t)count)
        m_Floats.resize_initialized((size_t)count, 0.0f);
    return m_Floats.data();
}

void UniformTFMethod::BindForRendering(int location)
{
    // The count is in vec4s: 8 bones are 96 floats, so 24 vectors.
    GL().glUniform4fv(location, (GLsizei)(m_Floats.size() / 4), m_Floats.data());
}

bool UniformTFMethod::IsBoneCountSupported(int boneCount)
{
    // Three vec4s per bone, after setting 10 vectors aside. With 1024 uniform components: 1024 / 4
    // - 10 = 246, 246 / 3 = 82, so at most 81 bones; as pose counts are multiples of 8, 80 is the
    // largest that fits. Update repeats this test when choosing a method, so change both together.
    return boneCount < (CapsGLES().maxVertexUniforms / 4 - 10) / 3;
}

UniformBufferTFMethod::~UniformBufferTFMethod()
{
    if (m_Buffer != nullptr)
        m_Buffer->Release();
}

float* UniformBufferTFMethod::MapBoneBuffer(int count)
{
    const int bytes = 4 * count;
    // The buffer is kept only if it is large enough and can be written without a stall; otherwise
    // its reference is released and another buffer acquired.
    if (m_Buffer == nullptr || m_Buffer->GetSize() < bytes || BufferUpdateCausesStallGLES(m_Buffer))
    {
        if (m_Buffer != nullptr)
            m_Buffer->Release();
        m_Buffer = GetBufferManagerGLES()->AcquireBuffer(bytes, DataBufferGLES::kBufferUsageDynamicUniform);
    }
    return static_cast<float*>(m_Buffer->Map(0, bytes, kTFMapWriteInvalidateUnsynchronized));
}

void UniformBufferTFMethod::UnmapBoneBuffer()
{
    m_Buffer->Unmap();
    m_Buffer->RecordUpdate();
}

void UniformBufferTFMethod::BindForRendering(int location)
{
    GL().glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_Buffer->GetBuffer());
    TFForgetUniformBufferSlot0();
}

void UniformBufferTFMethod::DoneRendering()
{
    m_Buffer->RecordRender();
}

bool UniformBufferTFMethod::IsBoneCountSupported(int boneCount)
{
    // 48 bytes is one bone, three vec4s of 16 bytes. A 16384-byte limit gives 341 bones, so 336
    // fits and 344 does not. Update makes the same test.
    return CapsGLES().hasUniformBufferSkinning && CapsGLES().maxUniformBufferSize / 48 >= boneCount;
}

// Needs a current GL context, since the names are generated at once. Zero defined rows send the
// first upload of any bones through glTexImage2D, which creates the storage.
TextureTFMethod::TextureTFMethod()
    : TFMethod(kTexture), m_Floats(kMemGfxDevice), m_BoneCount(0), m_CurrentTexture(0), m_Textures{0, 0, 0},
      m_DefinedRows{0, 0, 0}
{
    GL().glGenTextures(3, m_Textures);
}

TextureTFMethod::~TextureTFMethod()
{
    GL().glDeleteTextures(3, m_Textures);
}

float* TextureTFMethod::MapBoneBuffer(int count)
{
    // Each bone is one texture row of three RGBA texels, 12 floats. The float array only grows;
    // the upload reads just the first m_BoneCount rows.
    m_BoneCount = count / 12;
    if (m_Floats.size() < (size_t)count)
        m_Floats.resize_initialized((size_t)count, 0.0f);
    return m_Floats.data();
}

void TextureTFMethod::UnmapBoneBuffer()
{
    CoreFuncGLES& gl = GL();
    // Through unit 0, which the shadow is told it no longer knows.
    TFActivateUnit0();
    gl.glBindTexture(GL_TEXTURE_2D, m_Textures[m_CurrentTexture]);
    TFForgetTexture(0);
    if (m_DefinedRows[m_CurrentTexture] < m_BoneCount)
    {
        // Nearest filtering is required: 32-bit float textures are not filterable in core OpenGL
        // ES 3.0, and blending rows would mix neighbouring bones. There is only level 0, so the
        // level range is closed to it.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 3, m_BoneCount, 0, GL_RGBA, GL_FLOAT, m_Floats.data());
    }
    else
    {
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 3, m_BoneCount, GL_RGBA, GL_FLOAT, m_Floats.data());
    }
    m_DefinedRows[m_CurrentTexture] = m_BoneCount;
}

void TextureTFMethod::BindForRendering(int location)
{
    TFActivateUnit0();
    GL().glBindTexture(GL_TEXTURE_2D, m_Textures[m_CurrentTexture]);
    TFForgetTexture(0);
}

void TextureTFMethod::DoneRendering()
{
    GL().glBindTexture(GL_TEXTURE_2D, 0);
    TFForgetTexture(0);
    // Steps through the three textures, 0, 1, 2 and back to 0, so that the next upload does not
    // write into the one this draw may still be reading.
    m_CurrentTexture = (m_CurrentTexture + 1) % 3;
}

bool TextureTFMethod::IsBoneCountSupported(int boneCount)
{
    // One row per bone, so the texture height is the limit.
    return gGraphicsCaps.maxTextureSize >= boneCount;
}

// The pose buffer.

TransformFeedbackSkinPoseBuffer::~TransformFeedbackSkinPoseBuffer()
{
    if (m_Method != nullptr)
        KORVA_DELETE(m_Method, kMemGfxDevice);
}

void TransformFeedbackSkinPoseBuffer::Update(const Matrix4x4f* matrices, int count)
{
    // Rounding up keeps the number of shader variants low, as the count is compiled into the
    // program: 50 bones become 56, and 56 stays 56.
    const int n = (count + 7) & ~7;
    // A method that still supports the new count is kept, even if a smaller count would now
    // qualify for an earlier choice below.
    if (n != m_BoneCount && m_Method != nullptr && !m_Method->IsBoneCountSupported(n))
        KORVA_DELETE(m_Method, kMemGfxDevice);
    m_BoneCount = n;
    if (m_Method == nullptr)
    {
        const GraphicsCapsGLES& caps = CapsGLES();
        // Tried in order: uniform array, uniform buffer, then texture. These limits have to agree
        // with the IsBoneCountSupported methods.
        if (n < (caps.maxVertexUniforms / 4 - 10) / 3)
            m_Method = KORVA_NEW(UniformTFMethod, kMemGfxDevice)();
        else if (caps.hasUniformBufferSkinning && caps.maxUniformBufferSize / 48 >= n)
            m_Method = KORVA_NEW(UniformBufferTFMethod, kMemGfxDevice)();
        else
            m_Method = KORVA_NEW(TextureTFMethod, kMemGfxDevice)();
    }
    float* destination = m_Method->MapBoneBuffer(12 * n);
    if (destination == nullptr)
        return;
    // Slots from count up to n are padding and are not written here, so no vertex may index them.
    const int written = std::min(n, count);
    for (int b = 0; b < written; ++b)
    {
        const Matrix4x4f& m = matrices[b];
        float* row = destination + 12 * b;
        // Only the upper three rows are stored, row by row; the shader supplies the fourth as 0,
        // 0, 0, 1. The translation of row r thus lands in element 4 * r + 3.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                row[4 * r + c] = m.Get(r, c);
    }
    m_Method->UnmapBoneBuffer();
}

// Programs and the queue.

namespace TransformFeedbackSkinning
{
// Compiled with the explicit length kFragmentShaderLength, so editing this text means updating
// that constant as well.
const char kFragmentShaderText[] =
    "#version 300 es\n\nprecision lowp float;\nout vec4 outcol;\nvoid main(void) { outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n";

uint64_t MakeShaderKey(uint32_t channelMask, int influences, int methodKind, int boneCount)
{
    // Packs the fields side by side: mask in bits 0 to 15, influences from 16, method kind from
    // 19, bone count from 25. Four influences, kind 1 and 16 bones add 262144 + 524288 + 536870912
    // to the mask. Keys stay distinct only while the mask is below 65536 and influences below 8.
    return (uint64_t)channelMask + ((uint64_t)(uint32_t)influences << 16) + ((uint64_t)(uint32_t)methodKind << 19) +
           ((uint64_t)(uint32_t)boneCount << 25);
}

// Anything that changes this text must also be part of MakeShaderKey, or the cache would return a
// program built for other inputs.
std::string GenerateVertexShaderText(uint32_t channelMask, int influences, int methodKind, int boneCount)
{
    const bool normal = (channelMask & kTFChannelNormal) != 0;
    const bool tangent = (channelMask & kTFChannelTangent) != 0;
    std::string s;
    s += "#version 300 es\n\nconst int max_bone_count = ";
    s += std::to_string(boneCount);
    s += ";\nconst highp float max_bone_count_inv = 1.0 / float(max_bone_count); \n"
         "const highp float half_texel = 0.5 * max_bone_count_inv; \nlayout(location=";
    s += "0";
    s += ") in vec3 in_vertex;\n";
    if (normal)
        s += std::string("layout(location=") + "2" + ") in vec3 in_normal;\n";
    if (tangent)
        s += std::string("layout(location=") + "3" + ") in vec4 in_tangent;\n";
    if (influences == 2)
    {
        s += std::string("layout(location=") + "4" + ") in ivec2 in_boneIndices;\n";
        s += std::string("layout(location=") + "5" + ") in vec2  in_boneWeights;\n";
    }
    else if (influences == 4)
    {
        s += std::string("layout(location=") + "4" + ") in ivec4 in_boneIndices;\n";
        s += std::string("layout(location=") + "5" + ") in vec4  in_boneWeights;\n";
    }
    else
    {
        s += std::string("layout(location=") + "4" + ") in int in_boneIndices;\n";
    }
    s += "out vec3 out_pos;\n";
    if (normal)
        s += "out vec3 out_normal;\n";
    if (tangent)
        s += "out vec4 out_tangent;\n";
    s += "\n";
    if (methodKind == TFMethod::kUniformBuffer)
        s += "uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n";
    else if (methodKind == TFMethod::kTexture)
        // highp: a vertex shader's samplers default to lowp, whose results (range +-2, about 8 bits) cannot
        // carry bone matrices.
        s += "uniform highp sampler2D bones;\n";
    else
        s += "uniform vec4 bones[max_bone_count*3];\n";
    // GET_MATRIX places the stored rows in the columns of a mat4, so the result is transposed.
    // That is why main multiplies with the vector on the left.
    s += "#define GET_MATRIX(idx) ";
    if (methodKind == TFMethod::kUniformBuffer)
        s += "mat4( Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], Matrices.bones[int(idx)*3 + 2]";
    else if (methodKind == TFMethod::kTexture)
    {
        s += "mat4(";
        // The x values 0.166, 0.5 and 0.833 fall in the three texels of a row, and half_texel
        // moves y to the row's centre. With 8 rows, bone 2 samples at 2 / 8 + 1 / 16 = 0.3125,
        // which is 2.5 rows down. The height must equal max_bone_count for this to hold.
        s += "textureLod(bones, vec2(0.166, (float(idx) * max_bone_count_inv) + half_texel), 0.0), ";
        s += "textureLod(bones, vec2(0.5, (float(idx) * max_bone_count_inv) + half_texel), 0.0), ";
        s += "textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) ";
    }
    else
        s += "mat4( bones[int(idx)*3 + 0], bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]";
    s += ", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n";
    if (influences == 2 || influences == 4)
    {
        // The first weight is applied unconditionally; the others cost a matrix fetch only when
        // above zero. Weights are not renormalised, so they must add up to 1: a sum of 0.5 would
        // halve the position.
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n";
        s += "\tif(in_boneWeights[1] > 0.0)\n";
        s += "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.y) * in_boneWeights[1] ;\n ";
        if (influences == 4)
        {
            s += "\tif(in_boneWeights[2] > 0.0)\n";
            s += "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.z) * in_boneWeights[2] ;\n ";
            s += "\tif(in_boneWeights[3] > 0.0)\n";
            s += "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.w) * in_boneWeights[3] ;\n ";
        }
    }
    else
    {
        s += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n";
    }
    s += "\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n";
    // A w of 0 keeps the bone's translation out of directions, and it stays 0 in the product, so
    // it does not disturb the normalisation. The tangent's own w is passed through unchanged.
    if (normal)
        s += "\tout_normal = normalize( ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix)).xyz;\n";
    if (tangent)
        s += "\tout_tangent = vec4( normalize( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix)).xyz, in_tangent.w);\n";
    s += "}\n";
    return s;
}

void SkinMesh(const VertexStreamSource& source, VertexBuffer* skinStream, TransformFeedbackSkinPoseBuffer* pose,
              VertexBuffer* destination, int vertexCount, int influences, uint32_t channelMask, bool last)
{
    // A request with a missing buffer, or a pose that has no method yet, is ignored without an
    // error.
    if (pose != nullptr && pose->GetMethod() != nullptr && destination != nullptr && source.buffer != nullptr &&
        skinStream != nullptr)
    {
        const int kind = pose->GetMethod()->GetKind();
        const uint64_t key = MakeShaderKey(channelMask, influences, kind, pose->GetBoneCount());
        TFShaderCache& cache = TFShaders();
        TFShaderCache::iterator found = cache.find(key);
        if (found == cache.end())
        {
            TFShader shader;
            if (TFBuildShader(channelMask, influences, kind, pose->GetBoneCount(), shader))
                found = cache.insert(std::make_pair(key, shader)).first;
        }
        // A request whose program could not be built is dropped.
        if (found != cache.end())
        {
            DeferredSkinningOperation op;
            op.programName = found->second.program;
            op.source = source;
            op.shader = found->second;
            op.destination = destination;
            op.pose = pose;
            op.skinStream = skinStream;
            op.vertexCount = vertexCount;
            op.influences = influences;
            op.channelMask = channelMask;
            TFPending().insert(std::make_pair(op.programName, op));
        }
    }
    // Outside the test above, so a last request that was itself rejected still draws those queued
    // before it.
    if (last)
        TFRunQueue();
}

void CleanupTransformFeedbackShaders()
{
    TFShaderCache& cache = TFShaders();
    // Without GL functions only the bookkeeping is cleared.
    if (gCoreFuncGLES != nullptr)
    {
        DeviceStateGLES* state = TFDeviceState();
        for (TFShaderCache::iterator it = cache.begin(); it != cache.end(); ++it)
        {
            // A deleted program left current would stay in use, and a new program given its name would be
            // filtered out by the shadow.
            if (state != nullptr && state->activeProgram == it->second.program)
                gles::UseGLSLProgram(*state, 0);
            GL().glDeleteProgram(it->second.program);
            GL().glDeleteShader(it->second.vertexShader);
        }
        if (gTFFragmentShader != 0)
            GL().glDeleteShader(gTFFragmentShader);
    }
    cache.clear();
    // Pending requests are discarded undrawn, because they name programs that have just been
    // dropped. Resetting the fragment shader flag lets the next build compile it again.
    TFPending().clear();
    gTFFragmentShader = 0;
    gTFFragmentShaderTried = false;
}

size_t GetCachedShaderCount()
{
    return TFShaders().size();
}

const TFShader* FindCachedShader(uint64_t key)
{
    TFShaderCache::const_iterator found = TFShaders().find(key);
    // The pointer belongs to the cache and is valid until CleanupTransformFeedbackShaders; null
    // means no program was built for the key.
    return found != TFShaders().end() ? &found->second : nullptr;
}

size_t GetPendingOperationCount()
{
    return TFPending().size();
}
}

/*
 * Implements the parts of the graphics device that are shared between graphics APIs: the global
 * device pointers, built-in shader values, helper buffers, geometry jobs, statistics and immediate
 * drawing. Work for the API itself goes through calls such as CreateVertexBuffer,
 * UpdateIndexBuffer and DrawBuffers. The constructor and destructor run OnCreate and OnDelete,
 * when no derived device exists, so CleanupSharedBuffers has to be called earlier, while buffers
 * can still be deleted. The custom index buffer, the default vertex buffers and the dynamic buffer
 * are made on first use and then kept.
 */
#include "Runtime/GfxDevice/GfxDevice.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DrawImmediate.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/ProfileTime.h"

CallbackArray<> GfxDevice::InitializeGfxDeviceResourcesCallbacks;
CallbackArray<> GfxDevice::CleanupGfxDeviceResourcesCallbacks;
std::atomic<int32_t> GfxDevice::ms_TextureIDGenerator(10);
std::atomic<int32_t> GfxDevice::ms_ComputeBufferIDGenerator(0);

namespace
{
GfxDevice* gGfxDevice = nullptr;
GfxDevice* gRealGfxDevice = nullptr;
// The thread that last called SetRealGfxDeviceThreadOwnership, directly or through
// SetRealGfxDevice.
Thread::ThreadID gRealGfxDeviceThreadOwner;
GfxThreadingMode gGfxThreadingMode = kGfxThreadingModeDirect;

// Shared by the Record functions below, which store nothing here and only report the error.
const char kRecordingUnsupported[] = "GfxDevice does not support recording";

void SetUnknownFog(GfxFogParams& fog)
{
    // InvalidateState uses -1 in every field to mark the fog as not known.
    fog.fogMode = -1;
    fog.color = ColorRGBAf(-1.0f, -1.0f, -1.0f, -1.0f);
    fog.start = -1.0f;
    fog.end = -1.0f;
    fog.density = -1.0f;
}

// The smallest power of two at or above n (n > 0).
size_t NextPowerOfTwo(size_t n)
{
    // Copies the highest set bit into all lower ones, then adds one: 100 becomes 99, then 127,
    // then 128. Subtracting first keeps exact powers, so 64 stays 64. Zero would wrap around and
    // return 0, so callers raise it to 1.
    size_t v = n - 1;
    for (size_t shift = 1; shift < sizeof(size_t) * 8; shift <<= 1)
        v |= v >> shift;
    return v + 1;
}
}

// Accessors.

GfxDevice& GetGfxDevice()
{
    // Dereferences without a test; where a device may not exist yet, ask IsGfxDevice or use
    // GetUncheckedGfxDevice.
    return *gGfxDevice;
}

GfxDevice* GetUncheckedGfxDevice()
{
    return gGfxDevice;
}

bool IsGfxDevice()
{
    return gGfxDevice != nullptr;
}

void SetGfxDevice(GfxDevice* device)
{
    gGfxDevice = device;
}

GfxDevice& GetRealGfxDevice()
{
    // Without a separate real device, the current device is the real one.
    return gRealGfxDevice != nullptr ? *gRealGfxDevice : *gGfxDevice;
}

GfxDevice* GetUncheckedRealGfxDevice()
{
    return gRealGfxDevice != nullptr ? gRealGfxDevice : gGfxDevice;
}

void SetRealGfxDevice(GfxDevice* device)
{
    // Also makes the calling thread the owner, so call it on the thread that will drive the
    // device, or hand ownership over afterwards.
    gRealGfxDevice = device;
    SetRealGfxDeviceThreadOwnership();
}

void SetRealGfxDeviceThreadOwnership()
{
    gRealGfxDeviceThreadOwner = Thread::GetCurrentThreadID();
}

bool IsRealGfxDeviceThreadOwner()
{
    return Thread::EqualsCurrentThreadID(gRealGfxDeviceThreadOwner);
}

void DestroyRealGfxDevice()
{
    // Deletes only a device given to SetRealGfxDevice. The current device that GetRealGfxDevice
    // falls back to is left alone.
    if (gRealGfxDevice == nullptr)
        return;
    KORVA_DELETE(gRealGfxDevice, kMemGfxDevice);
}

void SetGfxThreadingMode(GfxThreadingMode mode)
{
    gGfxThreadingMode = mode;
}

GfxThreadingMode GetGfxThreadingMode()
{
    return gGfxThreadingMode;
}

// Construction and teardown.

GfxDevice::GfxDevice()
    : m_InsideFrame(false)
    , m_IsRecording(false)
    , m_IsThreadable(false)
    , m_ActiveRenderTexture(nullptr)
    , m_ActiveCubemapFace(-1)
    , m_CustomIndexBuffer(nullptr)
    , m_DefaultVertexBuffers{}
    , m_GlobalDepthBias(0.0f)
    , m_GlobalSlopeDepthBias(0.0f)
    , m_StencilRefWhenSkipped(0)
    , m_InvertProjectionMatrix(false)
    , m_UserBackfaceMode(false)
    , m_ForceCullMode(kCullUnknown)
    , m_Renderer(kGfxRendererNull)
    , m_UsesOpenGLTexCoords(false)
    , m_UsesHalfTexelOffset(false)
    , m_MaxBufferedFrames(1)
    , m_BackBufferColor(nullptr)
    , m_BackBufferDepth(nullptr)
    , m_Immediate(nullptr)
    , m_GeometryJobIDs(kMemDynamicArray)
    , m_DynamicVBO(nullptr)
    , m_LiveIndexBuffers(nullptr)
    , m_LiveVertexBuffers(nullptr)
{
    // Virtual calls made from here reach this class's versions, because the derived device is not
    // constructed yet.
    OnCreate();
}

namespace
{
// The device whose missing dynamic buffer was last reported: once, not on every draw that asks for it.
std::atomic<const GfxDevice*> gReportedMissingDynamicVBO{nullptr};
}

GfxDevice::~GfxDevice()
{
    const GfxDevice* self = this;
    // Forgets the report only if it was about this device; otherwise a new device created at the
    // same address would have its first failure silenced.
    gReportedMissingDynamicVBO.compare_exchange_strong(self, nullptr);
    OnDelete();
}

void GfxDevice::OnCreate()
{
    m_Stats.ResetFrame();
    m_SavedStats.ResetFrame();
    m_InsideFrame = false;
    m_IsRecording = false;
    m_IsThreadable = false;
    m_ActiveRenderTexture = nullptr;
    m_ActiveCubemapFace = -1;
    m_CustomIndexBuffer = nullptr;
    for (int i = 0; i < kDefaultStreamKindCount; ++i)
        m_DefaultVertexBuffers[i] = nullptr;
    m_InvertProjectionMatrix = false;
    m_UserBackfaceMode = false;
    m_ForceCullMode = kCullUnknown;
    m_DynamicVBO = nullptr;
    // Receives a device that is still under construction, so its constructor must not depend on a
    // derived device's overrides.
    m_Immediate = KORVA_NEW(DrawImmediate, kMemGfxDevice)(*this);
    // An empty list is a head that points at itself, which lets LinkBuffer and UnlinkBuffer work
    // without special cases for the first or last buffer.
    for (GfxBufferListNode** head : { &m_LiveIndexBuffers, &m_LiveVertexBuffers })
    {
        *head = KORVA_NEW(GfxBufferListNode, kMemGfxDevice)();
        (*head)->prev = *head;
        (*head)->next = *head;
    }
    TextureIdMap::Initialize();
}

void GfxDevice::OnDelete()
{
    // Not virtual from here: a derived device is already gone.
    m_GeometryJobs.EndGeometryJobFrame(*this);
    // The IDs go after the wait for the jobs, as in EndGeometryJobFrame.
    m_GeometryJobIDs.DestroyAllIndices();
    if (m_DynamicVBO != nullptr)
        KORVA_DELETE(m_DynamicVBO, kMemGfxDevice);
    for (GfxBufferListNode** head : { &m_LiveIndexBuffers, &m_LiveVertexBuffers })
    {
        // Buffers still listed are the device's to delete; leave them unlinked from a freed head.
        GfxBufferListNode* node = (*head)->next;
        while (node != *head)
        {
            // Read before the links are cleared, or the walk would lose its way.
            GfxBufferListNode* next = node->next;
            node->prev = node->next = nullptr;
            node = next;
        }
        KORVA_DELETE(*head, kMemGfxDevice);
    }
    TextureIdMap::Uninitialize();
    if (m_Immediate != nullptr)
        KORVA_DELETE(m_Immediate, kMemGfxDevice);
}

void GfxDevice::CleanupSharedBuffers()
{
    // Nothing here makes the immediate drawer again, so no Immediate call may follow.
    if (m_Immediate != nullptr)
        KORVA_DELETE(m_Immediate, kMemGfxDevice);
    // The dynamic buffer goes too while the device can still delete its buffers (OnDelete runs too late for that).
    DeleteDynamicVBO();
    if (m_CustomIndexBuffer != nullptr)
        DeleteIndexBuffer(m_CustomIndexBuffer);
    // With the pointers cleared, a second cleanup skips these buffers and a later request would
    // create them again.
    m_CustomIndexBuffer = nullptr;
    for (int i = 0; i < kDefaultStreamKindCount; ++i)
    {
        if (m_DefaultVertexBuffers[i] != nullptr)
            DeleteVertexBuffer(m_DefaultVertexBuffers[i]);
        m_DefaultVertexBuffers[i] = nullptr;
    }
}

void GfxDevice::LinkBuffer(GfxBufferListNode* head, GfxBuffer* buffer)
{
    if (head == nullptr || buffer == nullptr || static_cast<GfxBufferListNode*>(buffer) == head)
        return;
    // A buffer can be in one list at a time, so linking it again moves it. It goes in right behind
    // the head: head, A becomes head, B, A.
    UnlinkBuffer(buffer);
    buffer->prev = head;
    buffer->next = head->next;
    head->next->prev = buffer;
    head->next = buffer;
}

void GfxDevice::UnlinkBuffer(GfxBuffer* buffer)
{
    // A null prev means the buffer is in no list, which makes unlinking twice harmless.
    if (buffer == nullptr || buffer->prev == nullptr)
        return;
    buffer->prev->next = buffer->next;
    buffer->next->prev = buffer->prev;
    buffer->prev = nullptr;
    buffer->next = nullptr;
}

// Whole state.

void GfxDevice::InvalidateState()
{
    // Drops the remembered values only; nothing is sent to the graphics API here, and the
    // statistics are kept.
    m_UserBackfaceMode = false;
    m_ForceCullMode = kCullUnknown;
    SetUnknownFog(m_FogParams);
    if (m_Immediate != nullptr)
        m_Immediate->Invalidate();
}

void GfxDevice::SetInvertProjectionMatrix(bool enable)
{
    // The change below is a negation, so it must run only on a real switch; running it twice for
    // the same setting would undo it.
    if (enable == m_InvertProjectionMatrix)
        return;
    m_InvertProjectionMatrix = enable;
    m_BuiltinParamValues.GetWritableVectorParam(kShaderVecProjectionParams).x = enable ? -1.0f : 1.0f;
    Matrix4x4f& projection = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj);
    projection[5] = -projection[5];
    projection[13] = -projection[13];
}

// Recording.

void GfxDevice::RecordSetBlendState(const DeviceBlendState* state, const Vireshold::FloatVal& alphaRef,
                                    const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context)
{
    ErrorString(kRecordingUnsupported);
}

void GfxDevice::RecordSetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                                    const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emissive,
                                    const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* props,
                                    Vireshold::ShaderPassContext& context)
{
    ErrorString(kRecordingUnsupported);
}

void GfxDevice::RecordSetFFColor(const Vireshold::VectorVal& color, const Vireshold::PropertySheet* props,
                                 Vireshold::ShaderPassContext& context)
{
    ErrorString(kRecordingUnsupported);
}

void GfxDevice::RecordEnableFFFog(const Vireshold::FloatVal& fogMode, const Vireshold::FloatVal& fogStart,
                                  const Vireshold::FloatVal& fogEnd, const Vireshold::FloatVal& fogDensity,
                                  const Vireshold::VectorVal& fogColor, const Vireshold::PropertySheet* props,
                                  Vireshold::ShaderPassContext& context)
{
    ErrorString(kRecordingUnsupported);
}

// Matrices.

void GfxDevice::SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type)
{
    SetWorldMatrix(matrix);
    // A transform that mirrors an odd number of axes reverses the winding of its triangles, so the
    // backface mode has to follow the type. The type is a set of flags, hence the mask.
    SetBackfaceMode((type & kOddNegativeScaleTransform) != 0);
}

void GfxDevice::SetLODFade(float value)
{
    // Rounds down to sixteenths and stops at 15/16: 0.53 gives floor(8.48) = 8 and so 0.5, while
    // 1.0 gives 16 and is held at 0.9375. The shader gets the exact value in x and the stepped one
    // in y.
    const float steps = std::floor(16.0f * value);
    const float quantized = steps > 15.0f ? 0.9375f : steps * 0.0625f;
    m_BuiltinParamValues.SetVectorParam(kShaderVecLODFade, Vector4f(value, quantized, 0.0f, 0.0f));
}

void GfxDevice::SetFFLightmapScaleOffset(const Vector4f& scaleOffset)
{
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightmapST, scaleOffset);
    Matrix4x4f& matrix = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatLightmapMatrix);
    // Matrices are stored by columns, so 0 and 5 hold the scale and 12 and 13 the offset. With
    // scale 0.5 and offset 0.25, a coordinate of 1 becomes 0.75.
    matrix.SetIdentity();
    matrix[0] = scaleOffset.x;
    matrix[5] = scaleOffset.y;
    matrix[12] = scaleOffset.z;
    matrix[13] = scaleOffset.w;
}

void GfxDevice::CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLDepthRange, bool invertY) const
{
    // This return also skips the y flip, so invertY has no effect with the OpenGL depth range.
    if (usesOpenGLDepthRange)
        return;
    // Negates the whole y row, one element from each column. The loop after it then averages the z
    // and w rows: z = -w becomes 0, z = 0 becomes w / 2 and z = w stays w.
    if (invertY)
    {
        m[1] = -m[1];
        m[5] = -m[5];
        m[9] = -m[9];
        m[13] = -m[13];
    }
    // Clip depth from [-w, w] to [0, w].
    for (int c = 0; c < 4; ++c)
        m[c * 4 + 2] = 0.5f * m[c * 4 + 2] + 0.5f * m[c * 4 + 3];
}

// Programs.

GpuProgram* GfxDevice::CreateGpuProgram(const char* source, CreateGpuProgramOutput& output)
{
    // The leading :: selects the free function; without it this method would call itself until the
    // stack ran out.
    return ::CreateGpuProgram(source, output);
}

void GfxDevice::DestroyGpuProgram(GpuProgram* program)
{
    delete program;
}

void GfxThreadableDevice::SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount],
                                               const Vireshold::PropertySheet* props,
                                               Vireshold::ShaderPassContext& context)
{
    ErrorString("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead");
}

// Vertex lights.

void GfxDevice::SetupVertexLightParams(int light, const GfxVertexLight& data)
{
    // The light number is added to the first parameter of each group below, so a number outside 0
    // to 7 would land on some other parameter.
    if (light < 0 || light >= 8)
        return;
    const Matrix4x4f& view = m_BuiltinParamValues.GetMatrixParam(kShaderMatView);
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightColor0 + light,
                                        Vector4f(data.color.r, data.color.g, data.color.b, data.color.a));

    const Vector3f p = data.position.xyz();
    Vector4f position;
    // Positions are stored in view space. For a directional light the vector is turned around and
    // w is 0, so translation does not affect it; other lights are points with w = 1.
    if (data.type == kLightDirectional)
        position = Vector4f(-view.MultiplyVector3(p), 0.0f);
    else
        position = Vector4f(view.MultiplyPoint3(p), 1.0f);
    m_BuiltinParamValues.SetVectorParam(kShaderVecLightPosition0 + light, position);

    const float rangeSquared = data.range * data.range;
    if (data.spotAngle > 0.0f)
    {
        // spotAngle is the full cone in degrees. For 60, the cosines of 30 and 15 degrees are
        // 0.866 and 0.966, and the inverse of their difference is about 10.
        const float radians = data.spotAngle * (2.0f * 3.14159265358979323846f) / 360.0f;
        const float cosHalf = std::cos(radians / 2.0f);
        const float cosQuarter = std::cos(radians / 4.0f);
        const float difference = cosQuarter - cosHalf;
        m_BuiltinParamValues.SetVectorParam(kShaderVecSpotDirection0 + light,
                                            Vector4f(-view.MultiplyVector3(data.spotDirection.xyz()), 0.0f));
        // For a very narrow cone both cosines can round to the same value; the scale is then 1
        // instead of a division by zero.
        m_BuiltinParamValues.SetVectorParam(
            kShaderVecLightAtten0 + light,
            Vector4f(cosHalf, difference != 0.0f ? 1.0f / difference : 1.0f, data.quadAtten, rangeSquared));
    }
    else
    {
        m_BuiltinParamValues.SetVectorParam(kShaderVecSpotDirection0 + light, Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
        // -1 is the cosine of 180 degrees, a cone that takes in every direction, so a light
        // without a spot angle is not limited to one.
        m_BuiltinParamValues.SetVectorParam(kShaderVecLightAtten0 + light,
                                            Vector4f(-1.0f, 1.0f, data.quadAtten, rangeSquared));
    }
}

// Buffers.

IndexBuffer* GfxDevice::AcquireCustomIndexBuffer(size_t bytes)
{
    if (m_CustomIndexBuffer == nullptr)
    {
        m_CustomIndexBuffer = CreateIndexBuffer();
        if (m_CustomIndexBuffer == nullptr)
            return nullptr;
    }
    // Growing in powers of two avoids a new allocation for each slightly larger draw: 300 bytes
    // allocate 512, and a later 400 fits. A request for 0 bytes is treated as 1.
    const size_t size = NextPowerOfTwo(bytes > 0 ? bytes : 1);
    if (m_CustomIndexBuffer->GetBufferSize() < size)
        UpdateIndexBuffer(m_CustomIndexBuffer, kGfxBufferModeDynamic, kGfxBufferLabelInternal, size, nullptr, 0);
    // Checks the size again, since a device that could not allocate leaves it too small. The
    // buffer returned is shared: the next caller overwrites its contents.
    if (m_CustomIndexBuffer->GetBufferSize() < size)
    {
        char message[96];
        std::snprintf(message, sizeof(message), "Could not create custom index buffer of size %ld", (long)size);
        ErrorString(message);
        return nullptr;
    }
    return m_CustomIndexBuffer;
}

void GfxDevice::DrawBuffersCustomIndices(const uint16_t* indices, uint32_t indexCount, GfxPrimitiveType topology,
                                         const VertexStreamSource* vertexStreams, int streamCount,
                                         uint32_t firstVertex, uint32_t vertexCount, VertexDeclaration* vertexDecl,
                                         const ChannelAssigns& channels)
{
    // The indices are copied into the shared index buffer, so the caller's array is not needed by
    // the DrawBuffers call.
    const size_t bytes = (size_t)indexCount * sizeof(uint16_t);
    IndexBuffer* buffer = AcquireCustomIndexBuffer(bytes);
    if (buffer == nullptr)
        return;
    void* destination = BeginWriteIndices(buffer, 0, bytes);
    if (destination == nullptr)
    {
        ErrorString("Failed to lock custom index buffer");
        return;
    }
    std::memcpy(destination, indices, bytes);
    // The write must be finished before DrawBuffers uses the buffer.
    EndWriteIndices(buffer, bytes);

    DrawBuffersRange range;
    range.topology = topology; // the caller's primitive type: lines and strips stay lines and strips
    range.firstIndexByte = 0;
    range.indexCount = indexCount;
    // Indices are used as given, with nothing added; firstVertex and vertexCount only describe the
    // range they refer to.
    range.baseVertex = 0;
    range.firstVertex = firstVertex;
    range.vertexCount = vertexCount;
    DrawBuffers(buffer, vertexStreams, streamCount, &range, 1, vertexDecl, channels);
}

void GfxDevice::RegisterNativeTexture(TextureID texture, intptr_t nativeTex)
{
    TextureIdMap::UpdateTexture(texture, nativeTex);
}

void GfxDevice::UnregisterNativeTexture(TextureID texture)
{
    TextureIdMap::RemoveTexture(texture);
}

intptr_t GfxDevice::GetNativeTextureID(TextureID texture)
{
    return TextureIdMap::QueryNativeTexture(texture);
}

VertexStreamSource GfxDevice::GetDefaultVertexBuffer(int kind, uint32_t vertexCount)
{
    VertexStreamSource source;
    source.stride = kDefaultStreamStride;
    if (kind < 0 || kind >= kDefaultStreamKindCount)
        return source;
    VertexBuffer*& buffer = m_DefaultVertexBuffers[kind];
    if (buffer == nullptr)
        buffer = CreateVertexBuffer();
    source.buffer = buffer;
    if (buffer == nullptr)
        return source;

    // NextPowerOfTwo needs a count above 0, and an empty request still gets a buffer with one
    // vertex.
    const uint32_t count = vertexCount > 0 ? vertexCount : 1;
    // The buffer only ever grows, and it is refilled in full when it does. If an upload leaves the
    // size too small, the next call tries again.
    if (buffer->GetBufferSize() < (size_t)count * kDefaultStreamStride)
    {
        static const uint8_t kVertex[kDefaultStreamKindCount][kDefaultStreamStride] = {
            { 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF },
            { 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00 },
        };
        const size_t vertices = NextPowerOfTwo(count);
        const size_t bytes = vertices * kDefaultStreamStride;
        uint8_t* data = (uint8_t*)KORVA_MALLOC(kMemTempAlloc, bytes);
        // All vertices are the same row, so whichever vertex a draw reads, it gets the same
        // default values.
        for (size_t i = 0; i < vertices; ++i)
            std::memcpy(data + i * kDefaultStreamStride, kVertex[kind], kDefaultStreamStride);
        UpdateVertexBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelInternal, bytes, data, 0);
        KORVA_FREE(kMemTempAlloc, data);
    }
    return source;
}

namespace
{
// Stands in while the device could not make its dynamic buffer: every chunk request fails, so nothing is drawn.
class GfxDeviceNoDynamicVBO : public DynamicVBO
{
public:
    bool GetChunk(uint32_t, uint32_t, uint32_t, GfxPrimitiveType, void** outVertices, void** outIndices) override
    {
        // Both pointers are cleared, so no stale address is left with the caller.
        // BeginDynamicBatching then stays inactive and its whole batch is skipped.
        if (outVertices != nullptr)
            *outVertices = nullptr;
        if (outIndices != nullptr)
            *outIndices = nullptr;
        return false;
    }
    void ReleaseChunk(uint32_t, uint32_t) override {}
    void DrawChunk(const ChannelAssigns&, VertexDeclaration*) override {}
};
}

DynamicVBO& GfxDevice::GetDynamicVBO()
{
    // While creation fails, each call tries again, so a device that recovers starts drawing
    // without any reset.
    if (m_DynamicVBO == nullptr)
        m_DynamicVBO = CreateDynamicVBO();
    if (m_DynamicVBO == nullptr)
    {
        static GfxDeviceNoDynamicVBO s_NoDynamicVBO;
        // exchange stores this device and returns the one stored before, so repeated failures of
        // the same device are reported once.
        if (gReportedMissingDynamicVBO.exchange(this) != this)
            ErrorString("The graphics device could not create its dynamic vertex buffer");
        return s_NoDynamicVBO;
    }
    // A success after a reported failure clears the record, so that a later failure is reported
    // again.
    if (gReportedMissingDynamicVBO.load(std::memory_order_relaxed) == this)
        gReportedMissingDynamicVBO.store(nullptr);
    return *m_DynamicVBO;
}

void GfxDevice::DeleteDynamicVBO()
{
    if (m_DynamicVBO != nullptr)
        KORVA_DELETE(m_DynamicVBO, kMemGfxDevice);
}

// Geometry jobs.

void GfxDevice::ScheduleGeometryJobsInternal(GeometryJobFunc function, GeometryJobInstruction* instructions,
                                             uint32_t count)
{
    m_GeometryJobs.ScheduleGeometryJobs(*this, function, instructions, count, false);
}

void GfxDevice::SyncGeometryJob(UniqueSmallID jobID)
{
    // An ID already synced, or ended with the frame, is ignored; otherwise it could wait for a
    // newer job that now uses the same slot.
    if (!m_GeometryJobIDs.Exists(jobID))
        return;
    m_GeometryJobIDs.DestroyID(jobID);
    // Takes the slot from the same low bits that scheduling used.
    m_GeometryJobs.SyncGeometryJob(*this, jobID & kUniqueSmallIDIndexMask);
}

void GfxDevice::EndGeometryJobFrame()
{
    // The jobs are finished first and the IDs freed afterwards, so no ID is given out again while
    // its slot is still busy.
    m_GeometryJobs.EndGeometryJobFrame(*this);
    m_GeometryJobIDs.DestroyAllIndices();
}

// Batching and statistics.

void GfxDevice::AddStaticBatchStats(uint32_t primitives, uint32_t vertices, uint32_t objects)
{
    m_Stats.AddBatch((int)primitives, (int)vertices, (int)objects, true);
}

void GfxDevice::AddBatchingStats(int primitives, int vertices, int objects)
{
    m_Stats.AddBatch(primitives, vertices, objects, false);
}

void GfxDevice::AddSetPassStat()
{
    m_Stats.AddSetPassCall();
}

void GfxDevice::ResetFrameStats()
{
    m_Stats.ResetFrame();
}

void GfxDevice::BeginFrameStats()
{
    m_Stats.BeginFrameStats();
}

void GfxDevice::EndFrameStats()
{
    m_Stats.EndClientFrameStats();
}

void GfxDevice::SaveDrawStats()
{
    // There is one saved copy, so saves do not nest: a second save replaces the first, and
    // RestoreDrawStats returns to the latest.
    m_SavedStats.CopyAllDrawStats(m_Stats);
    m_SavedStats.CopyClientStats(m_Stats);
}

void GfxDevice::RestoreDrawStats()
{
    m_Stats.CopyAllDrawStats(m_SavedStats);
    m_Stats.CopyClientStats(m_SavedStats);
}

// Render targets.

bool GfxDevice::IsRenderTargetConfigValid(uint32_t width, uint32_t height, int format, int depthFormat)
{
    const uint32_t maxSize = (uint32_t)gGraphicsCaps.maxRenderTextureSize;
    // The limit itself is allowed: with a maximum of 4096, a side of 4096 passes and 4097 does
    // not.
    return width <= maxSize && height <= maxSize;
}

// Identifiers.

void GfxDevice::ReleaseSharedMeshData(SharedMeshData* data)
{
    if (data != nullptr)
        data->Release(kMemVertexData);
}

void GfxDevice::ReleaseSharedTextureData(SharedTextureData* data)
{
    if (data != nullptr)
        data->Release();
}

TextureID GfxDevice::CreateTextureID()
{
    // fetch_add returns the value before the addition, so 1 is added again to get the new one. The
    // counter starts at 10, which makes the first texture ID 11. Being atomic, it gives different
    // threads different IDs.
    return ms_TextureIDGenerator.fetch_add(1, std::memory_order_seq_cst) + 1;
}

ComputeBufferID GfxDevice::CreateComputeBufferID()
{
    return ms_ComputeBufferIDGenerator.fetch_add(1, std::memory_order_seq_cst) + 1;
}

// Immediate mode.

void GfxDevice::ImmediateVertex(float x, float y, float z)
{
    // Like the other Immediate calls, this uses m_Immediate without a null test, so it is valid
    // only between OnCreate and CleanupSharedBuffers.
    m_Immediate->Vertex(x, y, z);
}

void GfxDevice::ImmediateNormal(float x, float y, float z)
{
    m_Immediate->Normal(x, y, z);
}

void GfxDevice::ImmediateColor(float r, float g, float b, float a)
{
    m_Immediate->Color(r, g, b, a);
}

void GfxDevice::ImmediateTexCoordAll(float x, float y, float z)
{
    m_Immediate->TexCoordAll(x, y, z);
}

void GfxDevice::ImmediateTexCoord(int unit, float x, float y, float z)
{
    m_Immediate->TexCoord(unit, x, y, z);
}

void GfxDevice::ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels)
{
    m_Immediate->Begin(type, channels);
}

void GfxDevice::ImmediateEnd()
{
    m_Immediate->End();
}

// Miscellaneous.

void GfxDevice::InsertCustomMarker(int marker)
{
    PluginsRenderMarker(marker);
}

void GfxDevice::CommonReloadResources(uint32_t flags)
{
    // The flags are independent bits and can be combined: 5 reloads the textures and releases the
    // render textures but leaves the shaders alone.
    if (flags & 4)
        Texture::ReloadAll(true, true, false, true);
    if (flags & 2)
        Shader::ReloadAllShaders();
    if (flags & 1)
        RenderTexture::ReleaseAll();
}

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/TextureCombinerInputs.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
template<class T> bool BytewiseLess(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) < 0;
}
}

void GfxDeviceClient::WriteBlock(const void* data, size_t size, size_t alignment)
{
    ThreadedStreamBuffer& queue = *m_CommandQueue;
    const size_t padded = (size + 3) & ~(size_t)3;
    // A reserve past the limit may wait for the reader: what was written so far must be visible to it first,
    // or a run of unpublished commands longer than the ring would wait forever.
    if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
        queue.GetWritePosition() + padded + alignment > queue.GetWriteLimit())
        queue.WriteSubmitData();
    uint8_t* dst = (uint8_t*)queue.GetWriteDataPointer(padded, alignment);
    if (dst == nullptr)
        return;
    if (data != nullptr && size > 0)
        std::memcpy(dst, data, size);
    else
        std::memset(dst, 0, size);
    std::memset(dst + size, 0, padded - size);
}

void GfxDeviceClient::WriteCommand(ClientCommand command)
{
    Write<int32_t>(command);
}

void GfxDeviceClient::WriteName(const char* name)
{
    const char* text = name != nullptr ? name : "";
    const int32_t length = (int32_t)std::strlen(text) + 1;
    Write<int32_t>(length);
    WriteBlock(text, (size_t)length, 4);
}

void GfxDeviceClient::MarkRecordFailed()
{
    m_CurrentContext->recordFailed = true;
}

template<class Desc, class Record>
Record* GfxDeviceClient::InternState(std::map<Desc, Record, bool (*)(const Desc&, const Desc&)>& map,
                                     const Desc& desc, bool& isNew)
{
    auto found = map.find(desc);
    isNew = found == map.end();
    if (isNew)
    {
        found = map.emplace(desc, Record()).first;
        found->second.sourceState = desc;
    }
    return &found->second;
}

GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags)
{
    return CreateClientGfxDevice(renderer, flags, kGfxClientRingSize);
}

GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags, size_t ringSize)
{
    const bool forceRef = (flags & kClientDeviceForceRef) != 0;
    if (flags & kClientDeviceCreateReal)
        return CreateRealGfxDevice(renderer, forceRef);

    const bool threaded = (flags & kClientDeviceThreaded) != 0;
    printf_console("GfxDevice: creating device client; threaded=%i\n", (int)(flags & kClientDeviceThreaded));
    SetGfxThreadingMode(threaded ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);

    const bool bare = (flags & kClientDeviceBare) != 0;
    GfxDeviceClient* client = KORVA_NEW_ALIGNED(GfxDeviceClient, kMemGfxDevice, 32)(threaded, bare, ringSize);
    if (bare)
    {
        client->SetRealGfxDevice(nullptr);
        return client;
    }
    // The OpenGL ES 3 device looks for the current device while it is made.
    if (renderer == kGfxRendererOpenGLES30)
        SetGfxDevice(client);
    const bool runOnThread = (flags & (kClientDeviceThreaded | kClientDeviceNoWorkerThread)) == kClientDeviceThreaded;
    GfxThreadableDevice* real = client->GetGfxDeviceWorker()->Startup(renderer, runOnThread, forceRef);
    if (real == nullptr)
    {
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        if (GetUncheckedGfxDevice() == client)
            SetGfxDevice(nullptr);
        KORVA_DELETE(client, kMemGfxDevice);
        return nullptr;
    }
    client->SetRealGfxDevice(real);
    client->AcquireThreadOwnership();
    real->OnDeviceCreated(false);
    client->ReleaseThreadOwnership();
    return client;
}

GfxDeviceClient::GfxDeviceClient(bool threaded, bool noWorker, size_t ringSize)
    : m_Worker(nullptr)
    , m_RealDevice(nullptr)
    , m_Threaded(threaded)
    , m_Serialize(threaded)
    , m_RecordDepth(0)
    , m_CommandQueue(nullptr)
    , m_CurrentContext(nullptr)
    , m_WorldMatrix(Matrix4x4f::identity)
    , m_ProjectionMatrix(Matrix4x4f::identity)
    , m_WorldViewMatrix(Matrix4x4f::identity)
    , m_TransformDirty(7)
    , m_Viewport()
    , m_ScissorRect()
    , m_ScissorEnabled(-1)
    , m_ActiveRenderColorSurfaces()
    , m_ActiveRenderDepthSurface()
    , m_ActiveRenderTargetCount(1)
    , m_ThreadOwnershipCount(0)
    , m_CurrentCPUFence(0)
    , m_CurrentGPU(0)
    , m_PresentFrameID(0)
    , m_PresentPending(false)
    , m_Wireframe(false)
    , m_SRGBWrite(false)
    , m_BackBufferSurfaces()
    , m_BlendStates(&BytewiseLess<GfxBlendState>)
    , m_DepthStates(&BytewiseLess<GfxDepthState>)
    , m_StencilStates(&BytewiseLess<GfxStencilState>)
    , m_RasterStates(&BytewiseLess<GfxRasterState>)
    , m_ComputeProgram()
    , m_WriterWaitAtFrameStart(0.0)
{
    if (threaded)
        m_DisplayListStack[0].commandQueue =
            KORVA_NEW_ALIGNED(ThreadedStreamBuffer, kMemGfxThread, 64)(ThreadedStreamBuffer::kModeThreaded, ringSize);
    m_DisplayListStack[1].commandQueue =
        KORVA_NEW_ALIGNED(ThreadedStreamBuffer, kMemGfxThread, 64)(ThreadedStreamBuffer::kModeGrowable, 0);
    m_CurrentContext = &m_DisplayListStack[0];
    m_CommandQueue = m_CurrentContext->commandQueue;
    if (!noWorker)
        m_Worker = CreateGfxDeviceWorker(4, m_CommandQueue);
    OnCreate();
    // Surfaces without a real handle stand for the real device's back buffer.
    for (int i = 0; i < 2; ++i)
    {
        ClientDeviceRenderSurface* surface = KORVA_NEW(ClientDeviceRenderSurface, kMemGfxThread)();
        surface->samples = 1;
        surface->colorSurface = i == 0;
        surface->backBuffer = true;
        m_BackBufferSurfaces[i] = surface;
    }
    SetBackBufferColorSurface(m_BackBufferSurfaces[0]);
    SetBackBufferDepthSurface(m_BackBufferSurfaces[1]);
}

GfxDeviceClient::~GfxDeviceClient()
{
    CleanupSharedBuffers();
    if (m_Threaded && m_RealDevice != nullptr && m_Worker != nullptr)
    {
        m_CommandQueue = m_DisplayListStack[0].commandQueue;
        WriteCommand(kClientCmd_Quit);
        Submit();
        WaitForSignal();
    }
    m_VertexDeclCache.Clear();
    m_CommandQueue = nullptr;
    if (m_Worker != nullptr)
        KORVA_DELETE(m_Worker, kMemGfxThread);
    m_RealDevice = nullptr;
    for (DisplayListContext& context : m_DisplayListStack)
        if (context.commandQueue != nullptr)
            KORVA_DELETE(context.commandQueue, kMemGfxThread);
    SetBackBufferColorSurface(nullptr);
    SetBackBufferDepthSurface(nullptr);
    for (ClientDeviceRenderSurface*& surface : m_BackBufferSurfaces)
        KORVA_DELETE(surface, kMemGfxThread);
}

void GfxDeviceClient::SetDefaultProperties()
{
    m_Renderer = (GfxDeviceRenderer)0;
    m_UsesOpenGLTexCoords = true;
    m_UsesHalfTexelOffset = false;
    m_MaxBufferedFrames = 1;
    m_CurrentGPU = 0;
}

void GfxDeviceClient::SetRealGfxDevice(GfxThreadableDevice* device)
{
    m_RealDevice = device;
    if (device == nullptr)
    {
        SetDefaultProperties();
        return;
    }
    m_Renderer = device->GetRenderer();
    m_UsesOpenGLTexCoords = device->UsesOpenGLTextureCoords();
    m_UsesHalfTexelOffset = device->UsesHalfTexelOffset();
    m_MaxBufferedFrames = device->GetMaxBufferedFrames();
    m_CurrentGPU = device->GetCurrentGPU();
}

void GfxDeviceClient::Submit()
{
    m_CommandQueue->WriteSubmitData();
    // A worker without a thread runs what was published on this thread.
    if (m_Worker != nullptr && m_Worker->GetThread() == nullptr && m_CommandQueue == m_Worker->GetMainQueue())
    {
        ThreadedStreamBuffer& queue = *m_CommandQueue;
        // Display lists called from the queue are run to their end as well.
        while (!m_Worker->IsQuitting())
        {
            ThreadedStreamBuffer* current = m_Worker->GetCurrentQueue();
            if (current == &queue && queue.GetReadBase() + queue.GetReadPosition() >= queue.GetWriterCount())
                break;
            m_Worker->RunCommand(*current);
        }
    }
}

void GfxDeviceClient::WaitForSignal()
{
    // A bare client has no worker to answer.
    if (m_Worker != nullptr)
        m_Worker->WaitForSignal();
}

void GfxDeviceClient::WriteBufferData(const void* data, int size, bool byReference)
{
    ThreadedStreamBuffer& queue = *m_CommandQueue;
    if (byReference)
    {
        Write<const void*>(data);
        queue.WriteSubmitData();
        return;
    }
    if ((size_t)size > queue.GetMaxNonStreamSize() && m_RecordDepth == 0)
    {
        queue.WriteSubmitData();
        queue.WriteStreamingData(data, size, 4, 4096);
        return;
    }
    queue.WriteSubmitData();
    const size_t padded = ((size_t)size + 3) & ~(size_t)3;
    uint8_t* dst = (uint8_t*)queue.GetWriteDataPointer(padded, 4);
    if (dst != nullptr)
    {
        if (size > 0)
            std::memcpy(dst, data, size);
        std::memset(dst + size, 0, padded - size);
    }
    queue.WriteSubmitData();
}

// State, matrices and fixed-function state.

void GfxDeviceClient::InvalidateState()
{
    GfxDevice::InvalidateState();
    m_WorldMatrix = Matrix4x4f::identity;
    m_ProjectionMatrix = Matrix4x4f::identity;
    m_WorldViewMatrix = Matrix4x4f::identity;
    m_BuiltinParamValues.SetMatrixParam(kShaderMatView, Matrix4x4f::identity);
    m_BuiltinParamValues.SetMatrixParam(kShaderMatProj, Matrix4x4f::identity);
    m_BuiltinParamValues.SetMatrixParam(kShaderMatViewProj, Matrix4x4f::identity);
    m_TransformDirty = 7;
    if (SerializeS())
        WriteCommand(kClientCmd_InvalidateState);
    else if (m_RealDevice != nullptr)
        m_RealDevice->InvalidateState();
}

void GfxDeviceClient::Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil)
{
    if (clearFlags & kGfxClearColor)
        for (int i = 0; i < m_ActiveRenderTargetCount && i < kMaxSupportedRenderTargets; ++i)
            SetContentsState(m_ActiveRenderColorSurfaces[i].object, 1);
    if (clearFlags & kGfxClearDepthStencil)
        SetContentsState(m_ActiveRenderDepthSurface.object, 1);
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->Clear(clearFlags, color, depth, stencil);
        return;
    }
    GfxCmdClear clear = { clearFlags, { color[0], color[1], color[2], color[3] }, depth, stencil };
    WriteCommand(kClientCmd_Clear);
    Write(clear);
    Submit();
}

void GfxDeviceClient::SetWireframe(bool wire)
{
    m_Wireframe = wire;
    ForwardValue<int32_t>(kClientCmd_SetWireframe, wire, &GfxThreadableDevice::SetWireframe);
}

void GfxDeviceClient::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_TransformDirty |= 1;
    m_WorldMatrix = matrix;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetWorldMatrix);
        Write(matrix);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetWorldMatrix(matrix);
}

void GfxDeviceClient::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_TransformDirty |= 3;
    m_BuiltinParamValues.SetMatrixParam(kShaderMatView, matrix);
    Matrix4x4f viewProjection = m_BuiltinParamValues.GetMatrixParam(kShaderMatProj);
    viewProjection *= matrix;
    m_BuiltinParamValues.SetMatrixParam(kShaderMatViewProj, viewProjection);
    m_WorldMatrix = Matrix4x4f::identity;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetViewMatrix);
        Write(matrix);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetViewMatrix(matrix);
}

void GfxDeviceClient::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_TransformDirty |= 4;
    m_ProjectionMatrix = matrix;
    Matrix4x4f& deviceProjection = m_BuiltinParamValues.GetWritableMatrixParam(kShaderMatProj);
    deviceProjection = matrix;
    if (m_RealDevice != nullptr)
        m_RealDevice->CalculateDeviceProjectionMatrix(deviceProjection, m_UsesOpenGLTexCoords,
                                                      m_InvertProjectionMatrix);
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetProjectionMatrix);
        Write(matrix);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetProjectionMatrix(matrix);
}

void GfxDeviceClient::GetWorldViewMatrix(Matrix4x4f& matrix) const
{
    if (m_TransformDirty & 3)
    {
        m_WorldViewMatrix = m_BuiltinParamValues.GetMatrixParam(kShaderMatView);
        m_WorldViewMatrix *= m_WorldMatrix;
        m_TransformDirty &= ~3;
    }
    matrix = m_WorldViewMatrix;
}

const Matrix4x4f& GfxDeviceClient::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatView);
}

const Matrix4x4f& GfxDeviceClient::GetDeviceProjectionMatrix() const
{
    return m_BuiltinParamValues.GetMatrixParam(kShaderMatProj);
}

void GfxDeviceClient::SetBackfaceMode(bool backface)
{
    ForwardValue<uint32_t>(kClientCmd_SetBackfaceMode, backface, &GfxThreadableDevice::SetBackfaceMode);
}

void GfxDeviceClient::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    if (SerializeS())
    {
        GfxCmdSetFFLighting lighting = { (uint8_t)on, (uint8_t)separateSpecular, { 0, 0 }, colorMaterial };
        WriteCommand(kClientCmd_SetFFLighting);
        Write(lighting);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetFFLighting(on, separateSpecular, colorMaterial);
}

void GfxDeviceClient::SetFFColor(const float color[4])
{
    Forward(kClientCmd_SetFFColor, ColorRGBAf(color[0], color[1], color[2], color[3]),
            &GfxThreadableDevice::SetFFColor, color);
}

void GfxDeviceClient::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    Forward(kClientCmd_SetViewport, rect, &GfxThreadableDevice::SetViewport, rect);
}

void GfxDeviceClient::SetScissorRect(const RectInt& rect)
{
    m_ScissorEnabled = 1;
    m_ScissorRect = rect;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetScissorRect);
        Write(rect);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetScissorRect(rect);
}

void GfxDeviceClient::DisableScissor()
{
    m_ScissorEnabled = 0;
    if (SerializeS())
        WriteCommand(kClientCmd_DisableScissor);
    else if (m_RealDevice != nullptr)
        m_RealDevice->DisableScissor();
}

// Textures and programs.

void GfxDeviceClient::SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture,
                                 TextureDimension dim, float bias)
{
    if (SerializeS())
    {
        GfxCmdSetTexture record = { shaderType, unit, samplerUnit, texture, dim, bias };
        WriteCommand(kClientCmd_SetTexture);
        Write(record);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetTexture(shaderType, unit, samplerUnit, texture, dim, bias);
}

void GfxDeviceClient::SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap,
                                       int anisoLevel, bool hasMipMap, int colorSpace)
{
    if (SerializeS() || SerializeT())
    {
        GfxCmdSetTextureParams record = { texture, texDim, filter, wrap, anisoLevel, (uint8_t)hasMipMap, {},
                                          colorSpace };
        WriteCommand(kClientCmd_SetTextureParams);
        Write(record);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetTextureParams(texture, texDim, filter, wrap, anisoLevel, hasMipMap, colorSpace);
}

GpuProgram* GfxDeviceClient::CreateGpuProgram(const char* source, CreateGpuProgramOutput& output)
{
    if (!SerializeT())
        return m_RealDevice != nullptr ? m_RealDevice->CreateGpuProgram(source, output) : nullptr;
    // Programs are made at once, also while recording: always through the main queue.
    ThreadedStreamBuffer* current = m_CommandQueue;
    m_CommandQueue = m_DisplayListStack[0].commandQueue;
    GpuProgram* result = nullptr;
    GfxCmdCreateGpuProgram record = { source, &output, &result };
    WriteCommand(kClientCmd_CreateGpuProgram);
    Write(record);
    Submit();
    WaitForSignal();
    m_CommandQueue = current;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    return result;
}

void GfxDeviceClient::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData,
                                      int srcSize, int width, int height, int format, int mipCount,
                                      uint32_t uploadFlags, int usageMode, int colorSpace)
{
    if (!(SerializeS() || SerializeT()))
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UploadTexture2D(texture, dimension, srcData, srcSize, width, height, format, mipCount,
                                          uploadFlags, usageMode, colorSpace);
        return;
    }
    MarkRecordFailed();
    GfxCmdUploadTexture2D record = { texture, dimension, srcSize, width, height, format,
                                     mipCount, uploadFlags, usageMode, colorSpace };
    WriteCommand(kClientCmd_UploadTexture2D);
    Write(record);
    WriteBufferData(srcData, srcSize, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    ForwardValue<int32_t>(kClientCmd_DeleteTexture, texture, &GfxThreadableDevice::DeleteTexture);
}

// Frames.

GfxDevice::PresentMode GfxDeviceClient::GetPresentMode()
{
    if (m_Threaded)
        return kPresentAfterDraw;
    return m_RealDevice != nullptr ? m_RealDevice->GetPresentMode() : kPresentBeforeUpdate;
}

void GfxDeviceClient::BeginFrame()
{
    m_InsideFrame = true;
    if (SerializeS())
    {
        if (m_PresentPending && m_Worker != nullptr)
            m_Worker->WaitForEvent(GfxDeviceWorker::kEventTypePresent);
        m_PresentPending = false;
        WriteCommand(kClientCmd_BeginFrame);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->BeginFrame();
    if (m_RealDevice != nullptr)
        m_CurrentGPU = m_RealDevice->GetCurrentGPU();
}

void GfxDeviceClient::EndFrame()
{
    if (!m_InsideFrame)
        return;
    m_InsideFrame = false;
    if (SerializeS())
        WriteCommand(kClientCmd_EndFrame);
    else if (m_RealDevice != nullptr)
        m_RealDevice->EndFrame();
}

void GfxDeviceClient::PresentFrame(const ChannelAssigns* channels)
{
    for (ClientDeviceRenderSurface* surface : m_BackBufferSurfaces)
        surface->contentsState = 0;
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->PresentFrame();
        return;
    }
    GfxCmdPresentFrame record = {};
    record.signalPresent = m_PresentPending ? 0 : 1;
    record.hasChannels = channels != nullptr ? 1 : 0;
    record.frame = ++m_PresentFrameID;
    m_PresentPending = true;
    WriteCommand(kClientCmd_PresentFrame);
    Write(record);
    if (channels != nullptr)
        Write(*channels);
    Submit();
}

bool GfxDeviceClient::IsValidState()
{
    return m_RealDevice == nullptr || m_RealDevice->IsValidState();
}

bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    CommonReloadResources(1);
    const bool insideFrame = m_InsideFrame;
    if (insideFrame)
        EndFrame();
    AcquireThreadOwnership();
    const bool result = m_RealDevice->HandleInvalidState();
    ReleaseThreadOwnership();
    if (result && insideFrame)
        BeginFrame();
    return result;
}

void GfxDeviceClient::ResetDynamicResources()
{
    GetRealGfxDevice().ResetDynamicResources();
}

void GfxDeviceClient::FinishRendering()
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_FinishRendering);
        Submit();
        WaitForSignal();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->FinishRendering();
}

uint32_t GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    WriteCommand(kClientCmd_InsertCPUFence);
    Submit();
    return (uint32_t)++m_CurrentCPUFence;
}

uint32_t GfxDeviceClient::GetNextCPUFence()
{
    return m_Threaded ? (uint32_t)(m_CurrentCPUFence + 1) : 0u;
}

void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded || m_Worker == nullptr)
        return;
    if ((int32_t)(fence - (uint32_t)m_CurrentCPUFence) <= 0)
        m_Worker->WaitOnCPUFence(fence);
    else
        ErrorString("CPU fence is invalid or very old!");
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_ThreadOwnershipCount++ > 0)
        return;
    if (m_RealDevice == nullptr || m_Worker == nullptr)
        return;
    WriteCommand(kClientCmd_AcquireThreadOwnership);
    Submit();
    WaitForSignal();
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership();
    m_Serialize = false;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_ThreadOwnershipCount-- >= 2)
        return;
    if (m_RealDevice == nullptr || m_Worker == nullptr)
        return;
    m_RealDevice->ReleaseThreadOwnership();
    m_Serialize = true;
    WriteCommand(kClientCmd_ReleaseThreadOwnership);
    Submit();
    WaitForSignal();
}

// Immediate mode.

void GfxDeviceClient::ImmediateVertex(float x, float y, float z)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateVertex);
        Write(GfxCmdVector3{ x, y, z });
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateVertex(x, y, z);
}

void GfxDeviceClient::ImmediateNormal(float x, float y, float z)
{
    Forward(kClientCmd_ImmediateNormal, GfxCmdVector3{ x, y, z }, &GfxThreadableDevice::ImmediateNormal, x, y, z);
}

void GfxDeviceClient::ImmediateColor(float r, float g, float b, float a)
{
    Forward(kClientCmd_ImmediateColor, ColorRGBAf(r, g, b, a), &GfxThreadableDevice::ImmediateColor, r, g, b, a);
}

void GfxDeviceClient::ImmediateTexCoordAll(float x, float y, float z)
{
    Forward(kClientCmd_ImmediateTexCoordAll, GfxCmdVector3{ x, y, z },
            &GfxThreadableDevice::ImmediateTexCoordAll, x, y, z);
}

void GfxDeviceClient::ImmediateTexCoord(int unit, float x, float y, float z)
{
    Forward(kClientCmd_ImmediateTexCoord, GfxCmdImmediateTexCoord{ unit, x, y, z },
            &GfxThreadableDevice::ImmediateTexCoord, unit, x, y, z);
}

void GfxDeviceClient::ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateBegin);
        Write(GfxCmdImmediateBegin{ (int32_t)type, channels != nullptr ? 1 : 0 });
        if (channels != nullptr)
            Write(*channels);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateBegin(type, channels);
}

void GfxDeviceClient::ImmediateEnd()
{
    BeforeDrawCall();
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateEnd);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateEnd();
}

// Readback.

bool GfxDeviceClient::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (!SerializeS())
        return m_RealDevice != nullptr && m_RealDevice->CaptureScreenshot(left, bottom, width, height, rgba32);
    bool result = false;
    GfxCmdCaptureScreenshot record = { left, bottom, width, height, rgba32, &result };
    WriteCommand(kClientCmd_CaptureScreenshot);
    Write(record);
    Submit();
    WaitForSignal();
    return result;
}

bool GfxDeviceClient::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                    int destY)
{
    if (!SerializeS())
        return m_RealDevice != nullptr &&
               m_RealDevice->ReadbackImage(image, left, bottom, width, height, destX, destY);
    bool result = false;
    GfxCmdReadbackImage record = { &image, left, bottom, width, height, destX, destY, &result };
    WriteCommand(kClientCmd_ReadbackImage);
    Write(record);
    Submit();
    WaitForSignal();
    return result;
}

// Asked of the real device on the calling thread.

bool GfxDeviceClient::IsRenderTargetConfigValid(uint32_t width, uint32_t height, int format, int depthFormat)
{
    return m_RealDevice != nullptr ? m_RealDevice->IsRenderTargetConfigValid(width, height, format, depthFormat)
                                   : GfxDevice::IsRenderTargetConfigValid(width, height, format, depthFormat);
}

int GfxDeviceClient::GetMultiGPUCount() const
{
    return m_RealDevice != nullptr ? m_RealDevice->GetMultiGPUCount() : 1;
}

int GfxDeviceClient::GetDefaultRTFormat() const
{
    return m_RealDevice != nullptr ? m_RealDevice->GetDefaultRTFormat() : GfxDevice::GetDefaultRTFormat();
}

int GfxDeviceClient::GetDefaultHDRRTFormat() const
{
    return m_RealDevice != nullptr ? m_RealDevice->GetDefaultHDRRTFormat() : GfxDevice::GetDefaultHDRRTFormat();
}

void* GfxDeviceClient::GetNativeGfxDevice()
{
    if (m_RealDevice == nullptr)
        return nullptr;
    AcquireThreadOwnership();
    void* result = m_RealDevice->GetNativeGfxDevice();
    ReleaseThreadOwnership();
    return result;
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureID texture)
{
    if (m_RealDevice == nullptr)
        return nullptr;
    AcquireThreadOwnership();
    void* result = m_RealDevice->GetNativeTexturePointer(texture);
    ReleaseThreadOwnership();
    return result;
}

intptr_t GfxDeviceClient::GetNativeTextureID(TextureID texture)
{
    if (m_RealDevice == nullptr)
        return 0;
    AcquireThreadOwnership();
    intptr_t result = m_RealDevice->GetNativeTextureID(texture);
    ReleaseThreadOwnership();
    return result;
}

DynamicVBO* GfxDeviceClient::CreateDynamicVBO()
{
    return KORVA_NEW(ThreadedDynamicVBO, kMemGfxDevice)(*this);
}

void GfxDeviceClient::WriteStreamed(const void* data, size_t size)
{
    m_CommandQueue->WriteSubmitData();
    m_CommandQueue->WriteStreamingData(data, size, 4, 4096);
}

// State, matrices and fixed-function state.

void GfxDeviceClient::SetMaxBufferedFrames(int frames)
{
    m_MaxBufferedFrames = frames;
    ForwardValue<int32_t>(kClientCmd_SetMaxBufferedFrames, frames, &GfxThreadableDevice::SetMaxBufferedFrames);
}

void GfxDeviceClient::SetInvertProjectionMatrix(bool enable)
{
    if (enable == m_InvertProjectionMatrix)
        return;
    GfxDevice::SetInvertProjectionMatrix(enable);
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetInvertProjectionMatrix);
        Write<uint32_t>(enable ? 1u : 0u);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetInvertProjectionMatrix(enable);
}

template<class Desc, class Record, class Create>
Record* GfxDeviceClient::CreateState(std::map<Desc, Record, bool (*)(const Desc&, const Desc&)>& map, const Desc& desc,
                                     ClientCommand command, Create createReal)
{
    bool isNew = false;
    Record* record = InternState(map, desc, isNew);
    // Only a new description makes work.
    if (isNew)
    {
        if (SerializeS())
        {
            WriteCommand(command);
            Write<void*>(record);
            Submit();
        }
        else if (m_RealDevice != nullptr)
            record->realState = createReal(*m_RealDevice);
    }
    return record;
}

DeviceBlendState* GfxDeviceClient::CreateBlendState(const GfxBlendState& state)
{
    return CreateState(m_BlendStates, state, kClientCmd_CreateBlendState,
                       [&](GfxDevice& real) { return real.CreateBlendState(state); });
}

DeviceDepthState* GfxDeviceClient::CreateDepthState(const GfxDepthState& state)
{
    return CreateState(m_DepthStates, state, kClientCmd_CreateDepthState,
                       [&](GfxDevice& real) { return real.CreateDepthState(state); });
}

DeviceStencilState* GfxDeviceClient::CreateStencilState(const GfxStencilState& state)
{
    return CreateState(m_StencilStates, state, kClientCmd_CreateStencilState,
                       [&](GfxDevice& real) { return real.CreateStencilState(state); });
}

DeviceRasterState* GfxDeviceClient::CreateRasterState(const GfxRasterState& state)
{
    return CreateState(m_RasterStates, state, kClientCmd_CreateRasterState,
                       [&](GfxDevice& real) { return real.CreateRasterState(state); });
}

void GfxDeviceClient::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetBlendState);
        Write<const void*>(state);
        Write<float>(alphaRef);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetBlendState(RealOf(state), alphaRef);
}

void GfxDeviceClient::SetRasterState(const DeviceRasterState* state)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetRasterState);
        Write<const void*>(state);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetRasterState(RealOf(state));
}

void GfxDeviceClient::SetDepthState(const DeviceDepthState* state)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetDepthState);
        Write<const void*>(state);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetDepthState(RealOf(state));
}

void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetStencilState);
        Write<const void*>(state);
        Write<int32_t>(stencilRef);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetStencilState(RealOf(state), stencilRef);
}

void GfxDeviceClient::SetStencilRefWhenStencilWasSkipped(int stencilRef)
{
    m_StencilRefWhenSkipped = stencilRef;
    m_CurrentContext->stencilRefWhenSkipped = stencilRef;
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    ForwardValue<uint32_t>(kClientCmd_SetSRGBWrite, enable, &GfxThreadableDevice::SetSRGBWrite);
}

void GfxDeviceClient::SetUserBackfaceMode(bool enable)
{
    m_UserBackfaceMode = enable;
    ForwardValue<uint32_t>(kClientCmd_SetUserBackfaceMode, enable, &GfxThreadableDevice::SetUserBackfaceMode);
}

void GfxDeviceClient::SetForceCullMode(CullMode mode)
{
    m_ForceCullMode = mode;
    ForwardValue<int32_t>(kClientCmd_SetForceCullMode, mode, &GfxThreadableDevice::SetForceCullMode);
}

void GfxDeviceClient::SetLODFade(float value)
{
    GfxDevice::SetLODFade(value);
    ForwardValue<float>(kClientCmd_SetLODFade, value, &GfxThreadableDevice::SetLODFade);
}

void GfxDeviceClient::SetFFLightmapScaleOffset(const Vector4f& scaleOffset)
{
    Forward(kClientCmd_SetFFLightmapScaleOffset, scaleOffset,
            &GfxThreadableDevice::SetFFLightmapScaleOffset, scaleOffset);
}

void GfxDeviceClient::SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                                    const float emissive[4], float shininess)
{
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->SetFFMaterial(ambient, diffuse, specular, emissive, shininess);
        return;
    }
    GfxMaterialParams params;
    std::memcpy(&params.ambient, ambient, 16);
    std::memcpy(&params.diffuse, diffuse, 16);
    std::memcpy(&params.specular, specular, 16);
    std::memcpy(&params.emissive, emissive, 16);
    params.shininess = shininess;
    WriteCommand(kClientCmd_SetFFMaterial);
    Write(params);
}

void GfxDeviceClient::EnableFFFog(const GfxFogParams& fog)
{
    m_FogParams = fog;
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->EnableFFFog(fog);
        return;
    }
    WriteCommand(kClientCmd_EnableFFFog);
    if (m_RecordDepth > 0)
        m_CurrentContext->fogParamsOffset = (int)m_CommandQueue->GetCurrentSize();
    Write(fog);
}

void GfxDeviceClient::DisableFFFog()
{
    m_FogParams.fogMode = 0;
    if (m_RecordDepth > 0)
        m_CurrentContext->fogParamsOffset = -2;
    if (SerializeS())
        WriteCommand(kClientCmd_DisableFFFog);
    else if (m_RealDevice != nullptr)
        m_RealDevice->DisableFFFog();
}

// Texture combiners.

TextureCombinersHandle GfxDeviceClient::CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                               const Vireshold::PropertySheet* props,
                                                               bool hasVertexColor, bool usesAddSpecular)
{
    if (count < 0 || count > gGraphicsCaps.maxTextureImageUnits || (count > 0 && bindings == nullptr))
        return TextureCombinersHandle();
    for (int i = 0; i < count; ++i)
    {
        if (m_RealDevice != nullptr && (!m_RealDevice->IsCombineModeSupported(bindings[i].m_CombColor) ||
                                        !m_RealDevice->IsCombineModeSupported(bindings[i].m_CombAlpha)))
            return TextureCombinersHandle();
        // Fixed-function stages sample 2D and cube textures only.
        if (Vireshold::g_SharedPassContext != nullptr)
        {
            const Vireshold::TexEnv* env = Vireshold::GetTexEnvForBinding(bindings[i], props, *Vireshold::g_SharedPassContext);
            if (env != nullptr && env->GetTexDim() == kTexDim3D)
                return TextureCombinersHandle();
        }
    }
    ClientTextureCombiners* record = KORVA_NEW_ALIGNED(ClientTextureCombiners, kMemGfxThread, 16)();
    record->count = count;
    if (count > 0)
    {
        record->bindings = (Vireshold::TextureBinding*)KORVA_MALLOC_ALIGNED(
            kMemGfxThread, sizeof(Vireshold::TextureBinding) * count, 16);
        for (int i = 0; i < count; ++i)
            new (&record->bindings[i]) Vireshold::TextureBinding(bindings[i]);
    }
    if (SerializeS())
    {
        MarkRecordFailed();
        GfxCmdCreateTextureCombiners command = { record, count, (uint8_t)hasVertexColor, (uint8_t)usesAddSpecular,
                                                 { 0, 0 } };
        WriteCommand(kClientCmd_CreateTextureCombiners);
        Write<void*>(command.record);
        Write<int32_t>(command.count);
        Write<uint32_t>((uint32_t)command.hasVertexColor | ((uint32_t)command.usesAddSpecular << 8));
    }
    else if (m_RealDevice != nullptr)
        record->real = m_RealDevice->CreateTextureCombiners(count, record->bindings, props, hasVertexColor,
                                                            usesAddSpecular);
    TextureCombinersHandle handle;
    handle.object = record;
    return handle;
}

void DestroyClientTextureCombiners(ClientTextureCombiners* record)
{
    for (int i = 0; i < record->count; ++i)
        record->bindings[i].~TextureBinding();
    if (record->bindings != nullptr)
        KORVA_FREE(kMemGfxThread, record->bindings);
    KORVA_DELETE(record, kMemGfxThread);
}

void GfxDeviceClient::DeleteTextureCombiners(TextureCombinersHandle& textureCombiners)
{
    ClientTextureCombiners* record = static_cast<ClientTextureCombiners*>(textureCombiners.object);
    if (record == nullptr)
        return;
    textureCombiners.object = nullptr;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DeleteTextureCombiners);
        Write<void*>(record);
        return;
    }
    if (m_RealDevice != nullptr)
        m_RealDevice->DeleteTextureCombiners(record->real);
    DestroyClientTextureCombiners(record);
}

void GfxDeviceClient::SetTextureCombiners(TextureCombinersHandle textureCombiners,
                                          const Vireshold::PropertySheet* props,
                                          Vireshold::ShaderPassContext& context)
{
    ClientTextureCombiners* record = static_cast<ClientTextureCombiners*>(textureCombiners.object);
    if (record == nullptr)
        return;
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->SetTextureCombiners(record->real, props, context);
        return;
    }
    const int count = record->count;
    WriteCommand(kClientCmd_SetTextureCombiners);
    Write<void*>(record);
    // One block of the environments then their vectors, on a 16-byte boundary and rounded up to 16.
    const size_t envBytes = (size_t)count * sizeof(TexEnvData);
    const size_t blockBytes = (envBytes + (size_t)count * sizeof(Vector4f) + 15) & ~(size_t)15;
    ThreadedStreamBuffer& queue = *m_CommandQueue;
    if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
        queue.GetWritePosition() + blockBytes + 16 > queue.GetWriteLimit())
        queue.WriteSubmitData();
    uint8_t* block = (uint8_t*)queue.GetWriteDataPointer(blockBytes, 16);
    TexEnvData envs[kGfxCmdMaxComputeListEntries] = {};
    Vector4f vectors[kGfxCmdMaxComputeListEntries];
    Vector4f colors[kGfxCmdMaxComputeListEntries];
    const int resolved = std::min(count, (int)kGfxCmdMaxComputeListEntries);
    ResolveTextureCombinerInputs(record->bindings, resolved, props, context, envs, vectors, colors);
    if (block != nullptr)
    {
        std::memset(block, 0, blockBytes);
        std::memcpy(block, envs, (size_t)resolved * sizeof(TexEnvData));
        std::memcpy(block + envBytes, vectors, (size_t)resolved * sizeof(Vector4f));
        // While recording, the environments are patched at each replay.
        if (m_RecordDepth > 0)
            for (int i = 0; i < resolved; ++i)
                if (!m_CurrentContext->patchInfo.AddPatchableTexEnv(
                        record->bindings[i].m_TextureName, kTexDimAny, (TexEnvData*)(block + i * sizeof(TexEnvData)),
                        (Vector4f*)(block + envBytes + i * sizeof(Vector4f)), (const uint8_t*)queue.GetBuffer(), props,
                        context))
                    MarkRecordFailed();
    }
    WriteBlock(colors, (size_t)resolved * sizeof(Vector4f), 4);
    if (resolved < count)
        WriteBlock(nullptr, (size_t)(count - resolved) * sizeof(Vector4f), 4);
    Submit();
}

void GfxDeviceClient::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->SetMaterialProperties(block);
        return;
    }
    const int32_t propertyCount = (int32_t)block.GetProperties().size();
    const int32_t floatCount = (int32_t)block.GetBufferSize();
    WriteCommand(kClientCmd_SetMaterialProperties);
    Write<int32_t>(propertyCount);
    Write<int32_t>(floatCount);
    WriteBlock(block.GetProperties().data(), propertyCount * sizeof(MaterialPropertyBlock::Property), 4);
    WriteBlock(block.GetBufferBegin(), floatCount * sizeof(float), 4);
}

// Programs.

void GfxDeviceClient::SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount],
                                           const Vireshold::PropertySheet* props,
                                           Vireshold::ShaderPassContext& context)
{
    DisplayListContext& current = *m_CurrentContext;
    GfxCmdSetShaders record = {};
    GpuProgramParameters* params[kShaderTypeCount] = {};
    for (int type = 0; type < kShaderTypeCount; ++type)
        current.shadersActive[type] = false;
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        Vireshold::SubProgram* subProgram = programs != nullptr ? programs[type] : nullptr;
        if (subProgram == nullptr)
            continue;
        GpuProgramParameters& stageParams = subProgram->GetParams();
        if (!stageParams.IsReady())
            stageParams.MakeReady();
        record.programs[type] = subProgram->GetGpuProgram();
        record.params[type] = &stageParams;
        record.sizes[type] = stageParams.GetValuesSize();
        params[type] = &stageParams;
        if (record.programs[type] != nullptr)
        {
            const int implType = record.programs[type]->GetImplType();
            current.shadersActive[type] = implType == type;
            // One-text programs serve the vertex and fragment stages.
            if (implType == kGpuProgramImplGLES)
                current.shadersActive[kShaderVertex] = current.shadersActive[kShaderFragment] = true;
        }
    }
    current.shadersSet = true;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetShadersMainThread);
        Write(record);
        for (int type = 0; type < kShaderTypeCount; ++type)
        {
            if (record.sizes[type] <= 0)
                continue;
            const size_t padded = ((size_t)record.sizes[type] + 3) & ~(size_t)3;
            ThreadedStreamBuffer& queue = *m_CommandQueue;
            if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
                queue.GetWritePosition() + padded + 16 > queue.GetWriteLimit())
                queue.WriteSubmitData();
            uint8_t* values = (uint8_t*)queue.GetWriteDataPointer(padded, 16);
            if (values == nullptr)
                continue;
            std::memset(values, 0, padded);
            if (m_RecordDepth > 0)
                params[type]->PrepareValues(props, context, values, (const uint8_t*)queue.GetBuffer(),
                                            &current.patchInfo, &current.recordFailed);
            else
                params[type]->PrepareValues(props, context, values);
        }
        return;
    }
    if (m_RealDevice == nullptr)
        return;
    uint8_t* buffers[kShaderTypeCount] = {};
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        if (record.sizes[type] <= 0)
            continue;
        buffers[type] = (uint8_t*)KORVA_MALLOC_ALIGNED(kMemTempAlloc, record.sizes[type], 16);
        params[type]->PrepareValues(props, context, buffers[type]);
    }
    const uint8_t* constBuffers[kShaderTypeCount];
    for (int type = 0; type < kShaderTypeCount; ++type)
        constBuffers[type] = buffers[type];
    m_RealDevice->SetShadersThreadable(record.programs, record.params, constBuffers);
    for (uint8_t* buffer : buffers)
        if (buffer != nullptr)
            KORVA_FREE(kMemTempAlloc, buffer);
}

bool GfxDeviceClient::IsShaderActive(ShaderType type) const
{
    return type >= 0 && type < kShaderTypeCount && m_CurrentContext->shadersActive[type];
}

void GfxDeviceClient::DestroySubProgram(Vireshold::SubProgram* subprogram)
{
    if (SerializeS())
    {
        MarkRecordFailed();
        WriteCommand(kClientCmd_DestroySubProgram);
        Write<void*>(subprogram);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DestroySubProgram(subprogram);
}

void GfxDeviceClient::SetConstantBufferInfo(int id, int size)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetConstantBufferInfo);
        Write<int32_t>(id);
        Write<int32_t>(size);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetConstantBufferInfo(id, size);
}

void GfxDeviceClient::SetGpuProgramName(GpuProgram* program, const char* name)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetGpuProgramName);
        Write<void*>(program);
        WriteName(name);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetGpuProgramName(program, name);
}

// Vertex lights.

void GfxDeviceClient::DisableLights(int startLight)
{
    for (int i = std::max(startLight, 0); i <= 7; ++i)
    {
        m_BuiltinParamValues.SetVectorParam(kShaderVecLightColor0 + i, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        m_BuiltinParamValues.SetVectorParam(kShaderVecLightPosition0 + i, Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    }
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DisableLights);
        Write<int32_t>(startLight);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DisableLights(startLight);
}

void GfxDeviceClient::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light > 7)
        return;
    SetupVertexLightParams(light, data);
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetLight);
        Write<int32_t>(light);
        Write(data);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetLight(light, data);
}

void GfxDeviceClient::SetAmbient(const float ambient[4])
{
    // The fixed-function ambient built-in.
    m_BuiltinParamValues.SetVectorParam(32, Vector4f(ambient[0], ambient[1], ambient[2], ambient[3]));
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetAmbient);
        Write(ColorRGBAf(ambient[0], ambient[1], ambient[2], ambient[3]));
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetAmbient(ambient);
}

void GfxDeviceClient::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_GlobalDepthBias = bias;
    m_GlobalSlopeDepthBias = slopeBias;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetGlobalDepthBias);
        Write<float>(bias);
        Write<float>(slopeBias);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetGlobalDepthBias(bias, slopeBias);
}

void GfxDeviceClient::SetStereoTarget(int eye)
{
    ForwardValue<int32_t>(kClientCmd_SetStereoTarget, eye, &GfxThreadableDevice::SetStereoTarget);
}

void GfxDeviceClient::InsertCustomMarker(int marker)
{
    ForwardValue<int32_t>(kClientCmd_InsertCustomMarker, marker, &GfxThreadableDevice::InsertCustomMarker);
}

// Index and vertex buffers.

namespace
{
// What differs between index and vertex buffers.
template<class Buffer> struct BufferKind;

template<> struct BufferKind<IndexBuffer>
{
    typedef ThreadedIndexBuffer Proxy;
    static const ClientCommand kCreate = kClientCmd_CreateIndexBuffer;
    static const ClientCommand kUpdate = kClientCmd_UpdateIndexBuffer;
    static const ClientCommand kEndWrite = kClientCmd_EndWriteIndices;
    static const ClientCommand kDelete = kClientCmd_DeleteIndexBuffer;
    static IndexBuffer* Create(GfxDevice& d) { return d.CreateIndexBuffer(); }
    static void Update(GfxDevice& d, IndexBuffer* b, GfxBufferMode m, GfxBufferLabel l, size_t size, const void* data,
                       uint32_t flags)
    {
        d.UpdateIndexBuffer(b, m, l, size, data, flags);
    }
    static void* BeginWrite(GfxDevice& d, IndexBuffer* b, size_t offset, size_t size)
    {
        return d.BeginWriteIndices(b, offset, size);
    }
    static void EndWrite(GfxDevice& d, IndexBuffer* b, size_t bytes) { d.EndWriteIndices(b, bytes); }
    static void Delete(GfxDevice& d, IndexBuffer* b) { d.DeleteIndexBuffer(b); }
    static void Link(GfxDevice& d, IndexBuffer* b) { d.OnCreateIndexBuffer(b); }
    static void Unlink(GfxDevice& d, IndexBuffer* b) { d.OnDeleteIndexBuffer(b); }
};

template<> struct BufferKind<VertexBuffer>
{
    typedef ThreadedVertexBuffer Proxy;
    static const ClientCommand kCreate = kClientCmd_CreateVertexBuffer;
    static const ClientCommand kUpdate = kClientCmd_UpdateVertexBuffer;
    static const ClientCommand kEndWrite = kClientCmd_EndWriteVertices;
    static const ClientCommand kDelete = kClientCmd_DeleteVertexBuffer;
    static VertexBuffer* Create(GfxDevice& d) { return d.CreateVertexBuffer(); }
    static void Update(GfxDevice& d, VertexBuffer* b, GfxBufferMode m, GfxBufferLabel l, size_t size,
                       const void* data, uint32_t flags)
    {
        d.UpdateVertexBuffer(b, m, l, size, data, flags);
    }
    static void* BeginWrite(GfxDevice& d, VertexBuffer* b, size_t offset, size_t size)
    {
        return d.BeginWriteVertices(b, offset, size);
    }
    static void EndWrite(GfxDevice& d, VertexBuffer* b, size_t bytes) { d.EndWriteVertices(b, bytes); }
    static void Delete(GfxDevice& d, VertexBuffer* b) { d.DeleteVertexBuffer(b); }
    static void Link(GfxDevice& d, VertexBuffer* b) { d.OnCreateVertexBuffer(b); }
    static void Unlink(GfxDevice& d, VertexBuffer* b) { d.OnDeleteVertexBuffer(b); }
};
}

template<class Buffer> Buffer* GfxDeviceClient::CreateBufferProxy()
{
    typedef BufferKind<Buffer> Kind;
    typename Kind::Proxy* proxy = KORVA_NEW_ALIGNED(typename Kind::Proxy, kMemGfxThread, 16)();
    Kind::Link(*this, proxy);
    if (SerializeS())
    {
        WriteCommand(Kind::kCreate);
        Write<void*>(proxy);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        proxy->realBuffer = Kind::Create(*m_RealDevice);
    return proxy;
}

template<class Buffer>
void GfxDeviceClient::UpdateBufferProxy(Buffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                        const void* data, uint32_t flags)
{
    typedef BufferKind<Buffer> Kind;
    typename Kind::Proxy* proxy = static_cast<typename Kind::Proxy*>(buffer);
    if (proxy == nullptr)
        return;
    proxy->mode = mode;
    proxy->label = label;
    proxy->SetBufferSize(size);
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            Kind::Update(*m_RealDevice, proxy->realBuffer, mode, label, size, data, flags);
        return;
    }
    GfxCmdUpdateBuffer record = { proxy, mode, label, (int32_t)size, flags, data != nullptr ? 1 : 0 };
    WriteCommand(Kind::kUpdate);
    Write(record);
    if (data != nullptr)
        WriteBufferData(data, (int)size, (flags & 1) != 0);
}

template<class Buffer> void* GfxDeviceClient::BeginWriteProxy(Buffer* buffer, size_t offset, size_t size)
{
    typedef BufferKind<Buffer> Kind;
    if (buffer == nullptr)
        return nullptr;
    if (!SerializeS())
        return m_RealDevice != nullptr ? Kind::BeginWrite(*m_RealDevice, RealOf(buffer), offset, size) : nullptr;
    typename Kind::Proxy* proxy = static_cast<typename Kind::Proxy*>(buffer);
    return BeginStaging(proxy->stagingData, proxy->stagingOffset, proxy->stagingSize, proxy->GetBufferSize(), offset,
                        size);
}

template<class Buffer> void GfxDeviceClient::EndWriteProxy(Buffer* buffer, size_t bytesWritten)
{
    typedef BufferKind<Buffer> Kind;
    if (buffer == nullptr)
        return;
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            Kind::EndWrite(*m_RealDevice, RealOf(buffer), bytesWritten);
        return;
    }
    typename Kind::Proxy* proxy = static_cast<typename Kind::Proxy*>(buffer);
    EndStaging(Kind::kEndWrite, proxy, proxy->stagingData, proxy->stagingOffset, proxy->stagingSize, bytesWritten);
}

template<class Buffer> void GfxDeviceClient::DeleteBufferProxy(Buffer* buffer)
{
    typedef BufferKind<Buffer> Kind;
    typename Kind::Proxy* proxy = static_cast<typename Kind::Proxy*>(buffer);
    if (proxy == nullptr)
        return;
    if (proxy->stagingData != nullptr)
        KORVA_FREE(kMemGfxThread, proxy->stagingData);
    proxy->stagingData = nullptr;
    Kind::Unlink(*this, proxy);
    if (SerializeS())
    {
        // The worker deletes the real buffer and the proxy.
        WriteCommand(Kind::kDelete);
        Write<void*>(proxy);
        Submit();
        return;
    }
    if (m_RealDevice != nullptr)
        Kind::Delete(*m_RealDevice, proxy->realBuffer);
    KORVA_DELETE(proxy, kMemGfxThread);
}

IndexBuffer* GfxDeviceClient::CreateIndexBuffer()
{
    return CreateBufferProxy<IndexBuffer>();
}

void GfxDeviceClient::UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                        const void* data, uint32_t flags)
{
    UpdateBufferProxy(buffer, mode, label, size, data, flags);
}

void* GfxDeviceClient::BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size)
{
    return BeginWriteProxy(buffer, offset, size);
}

void GfxDeviceClient::EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten)
{
    EndWriteProxy(buffer, bytesWritten);
}

void GfxDeviceClient::DeleteIndexBuffer(IndexBuffer* buffer)
{
    DeleteBufferProxy(buffer);
}

VertexBuffer* GfxDeviceClient::CreateVertexBuffer()
{
    return CreateBufferProxy<VertexBuffer>();
}

void GfxDeviceClient::UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label,
                                         size_t size, const void* data, uint32_t flags)
{
    UpdateBufferProxy(buffer, mode, label, size, data, flags);
}

void* GfxDeviceClient::BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size)
{
    return BeginWriteProxy(buffer, offset, size);
}

void GfxDeviceClient::EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten)
{
    EndWriteProxy(buffer, bytesWritten);
}

void GfxDeviceClient::DeleteVertexBuffer(VertexBuffer* buffer)
{
    DeleteBufferProxy(buffer);
}

void* GfxDeviceClient::BeginStaging(void*& data, uint32_t& stagingOffset, uint32_t& stagingSize, size_t bufferSize,
                                    size_t offset, size_t size)
{
    if (offset == 0 && size == 0)
        size = bufferSize;
    if (data != nullptr)
        KORVA_FREE(kMemGfxThread, data);
    data = size > 0 ? KORVA_MALLOC_ALIGNED(kMemGfxThread, size, 32) : nullptr;
    stagingOffset = (uint32_t)offset;
    stagingSize = data != nullptr ? (uint32_t)size : 0;
    return data;
}

void GfxDeviceClient::EndStaging(ClientCommand command, void* proxy, void*& data, uint32_t& stagingOffset,
                                 uint32_t& stagingSize, size_t bytesWritten)
{
    // More than was begun would read past the staging block.
    if (bytesWritten > stagingSize)
    {
        char message[160];
        std::snprintf(message, sizeof(message), "%s: %zu bytes written into a staging block of %u",
                      command == kClientCmd_EndWriteIndices ? "EndWriteIndices" : "EndWriteVertices", bytesWritten,
                      stagingSize);
        ErrorString(message);
        bytesWritten = stagingSize;
    }
    if (bytesWritten > 0 && data != nullptr)
    {
        WriteCommand(command);
        Write(GfxCmdEndWriteBuffer{ proxy, stagingOffset, (uint32_t)bytesWritten });
        WriteBufferData(data, (int)bytesWritten, false);
    }
    if (data != nullptr)
        KORVA_FREE(kMemGfxThread, data);
    data = nullptr;
    stagingOffset = 0;
    stagingSize = 0;
}

void GfxDeviceClient::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetVertexBufferName);
        Write<void*>(buffer);
        WriteName(name);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetVertexBufferName(RealOf(buffer), name);
}

void GfxDeviceClient::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetIndexBufferName);
        Write<void*>(buffer);
        WriteName(name);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetIndexBufferName(RealOf(buffer), name);
}

VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const VertexChannelsInfo& layout)
{
    ThreadedVertexDeclaration* proxy = static_cast<ThreadedVertexDeclaration*>(m_VertexDeclCache.GetVertexDecl(layout));
    if (proxy == nullptr || proxy->created)
        return proxy;
    if (SerializeT())
    {
        WriteCommand(kClientCmd_GetVertexDeclaration);
        Write<void*>(proxy);
        Write(layout);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        proxy->realDeclaration = m_RealDevice->GetVertexDeclaration(layout);
    proxy->created = true;
    return proxy;
}

void GfxDeviceClient::DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                                  const DrawBuffersRange* drawRanges, int drawRangeCount,
                                  VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    BeforeDrawCall();
    if (streamCount < 0 || drawRangeCount < 0 || streamCount > kMaxVertexStreams)
    {
        ErrorString("DrawBuffers: bad stream or range count");
        return;
    }
    if (!SerializeT())
    {
        if (m_RealDevice == nullptr)
            return;
        VertexStreamSource streams[kMaxVertexStreams];
        for (int i = 0; i < streamCount; ++i)
            streams[i] = { RealOf(vertexStreams[i].buffer), vertexStreams[i].stride };
        m_RealDevice->DrawBuffers(RealOf(indexBuffer), streams, streamCount, drawRanges, drawRangeCount,
                                  RealOf(vertexDecl), channels);
        return;
    }
    GfxCmdDrawBuffers record = { indexBuffer, streamCount, drawRangeCount, vertexDecl, {} };
    std::memcpy(record.channels, &channels, sizeof(record.channels));
    WriteCommand(kClientCmd_DrawBuffers);
    Write(record);
    WriteBlock(vertexStreams, sizeof(VertexStreamSource) * streamCount, alignof(VertexStreamSource));
    WriteBlock(drawRanges, sizeof(DrawBuffersRange) * drawRangeCount, alignof(DrawBuffersRange));
    Submit();
}

// Geometry jobs, dynamic batching, statistics and shared data.

void GfxDeviceClient::ScheduleGeometryJobsInternal(GeometryJobFunc function, GeometryJobInstruction* instructions,
                                                   uint32_t count)
{
    if (SerializeT())
    {
        WriteCommand(kClientCmd_ScheduleGeometryJobsInternal);
        Write<void*>((void*)function);
        Write<uint32_t>(count);
        WriteBlock(instructions, sizeof(GeometryJobInstruction) * count, alignof(GeometryJobInstruction));
        Submit();
        return;
    }
    if (m_RealDevice == nullptr)
        return;
    std::vector<GeometryJobInstruction> real(instructions, instructions + count);
    for (GeometryJobInstruction& instruction : real)
        instruction.vertexBuffer = RealOf(instruction.vertexBuffer);
    m_RealDevice->GetGeometryJobTasks().ScheduleGeometryJobs(*m_RealDevice, function, real.data(), count, true);
}

void GfxDeviceClient::SyncGeometryJob(UniqueSmallID jobID)
{
    if (!ForgetGeometryJobID(jobID))
        return;
    const uint32_t slot = jobID & kUniqueSmallIDIndexMask;
    if (SerializeT())
    {
        WriteCommand(kClientCmd_SyncGeometryJob);
        Write<uint32_t>(slot);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->GetGeometryJobTasks().SyncGeometryJob(*m_RealDevice, slot);
}

void GfxDeviceClient::EndGeometryJobFrame()
{
    ForgetGeometryJobIDs();
    if (SerializeT())
    {
        WriteCommand(kClientCmd_EndGeometryJobFrame);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->GetGeometryJobTasks().EndGeometryJobFrame(*m_RealDevice);
}

void GfxDeviceClient::AddStaticBatchStats(uint32_t primitives, uint32_t vertices, uint32_t objects)
{
    if (SerializeT())
    {
        WriteCommand(kClientCmd_AddStaticBatchStats);
        Write<uint32_t>(primitives);
        Write<uint32_t>(vertices);
        Write<uint32_t>(objects);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->AddStaticBatchStats(primitives, vertices, objects);
}

void GfxDeviceClient::BeginDynamicBatching(const ChannelAssigns& shaderChannels, uint32_t channelMask,
                                           uint32_t stride, VertexDeclaration* vertexDecl, size_t maxVertices,
                                           size_t maxIndices, GfxPrimitiveType topology)
{
    if (!SerializeT())
    {
        GfxDevice::BeginDynamicBatching(shaderChannels, channelMask, stride, RealOf(vertexDecl), maxVertices,
                                        maxIndices, topology);
        return;
    }
    GfxCmdBeginDynamicBatching record = {};
    std::memcpy(record.channels, &shaderChannels, sizeof(record.channels));
    record.channelMask = channelMask;
    record.stride = stride;
    record.declaration = vertexDecl;
    record.maxVertices = (uint32_t)maxVertices;
    record.maxIndices = (uint32_t)maxIndices;
    record.topology = topology;
    WriteCommand(kClientCmd_BeginDynamicBatching);
    Write(record);
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertexData,
                                       uint32_t firstVertex, uint32_t vertexCount, const uint16_t* indices,
                                       uint32_t indexCount, uint32_t transformFlags)
{
    if (!SerializeT())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->DynamicBatchMesh(matrix, vertexData, firstVertex, vertexCount, indices, indexCount,
                                           transformFlags);
        return;
    }
    GfxCmdDynamicBatchMesh record = { matrix, vertexData, firstVertex, vertexCount, indices, indexCount,
                                      transformFlags };
    WriteCommand(kClientCmd_DynamicBatchMesh);
    Write(record);
    Submit();
}

void GfxDeviceClient::EndDynamicBatching(TransformType transformType)
{
    if (SerializeT())
    {
        WriteCommand(kClientCmd_EndDynamicBatching);
        Write<int32_t>(transformType);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->EndDynamicBatching(transformType);
}

void GfxDeviceClient::DynamicBatchBillboards(const void* billboards, uint32_t count, const float* instanceFloats,
                                             uint32_t floatCount)
{
    if (!SerializeT())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->DynamicBatchBillboards(billboards, count, instanceFloats, floatCount);
        return;
    }
    WriteCommand(kClientCmd_DynamicBatchBillboards);
    Write<uint32_t>(count);
    WriteBlock(billboards, sizeof(void*) * count, alignof(void*));
    Write<uint32_t>(floatCount);
    WriteBlock(instanceFloats, sizeof(float) * floatCount, 4);
}

void GfxDeviceClient::DynamicBatchSprite(const Matrix4x4f* matrix, const SpriteVertex* vertices,
                                         uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                         uint32_t color)
{
    if (!SerializeT())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->DynamicBatchSprite(matrix, vertices, vertexCount, indices, indexCount, color);
        return;
    }
    GfxCmdDynamicBatchSprite record = { matrix != nullptr ? *matrix : Matrix4x4f::identity, vertices, vertexCount,
                                        indices, indexCount, color };
    WriteCommand(kClientCmd_DynamicBatchSprite);
    Write(record);
    Submit();
}

void GfxDeviceClient::AddBatchingStats(int primitives, int vertices, int objects)
{
    if (SerializeT())
    {
        WriteCommand(kClientCmd_AddBatchingStats);
        Write<int32_t>(primitives);
        Write<int32_t>(vertices);
        Write<int32_t>(objects);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->AddBatchingStats(primitives, vertices, objects);
}

void GfxDeviceClient::AddSetPassStat()
{
    if (SerializeT())
        WriteCommand(kClientCmd_AddSetPassStat);
    else if (m_RealDevice != nullptr)
        m_RealDevice->AddSetPassStat();
}

void GfxDeviceClient::ReleaseSharedMeshData(SharedMeshData* data)
{
    if (SerializeT())
    {
        WriteCommand(kClientCmd_ReleaseSharedMeshData);
        Write<void*>(data);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ReleaseSharedMeshData(data);
}

void GfxDeviceClient::ReleaseSharedTextureData(SharedTextureData* data)
{
    if (SerializeT())
    {
        WriteCommand(kClientCmd_ReleaseSharedTextureData);
        Write<void*>(data);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ReleaseSharedTextureData(data);
}

void GfxDeviceClient::ResetFrameStats()
{
    GfxDevice::ResetFrameStats();
    if (SerializeS())
        WriteCommand(kClientCmd_ResetFrameStats);
    else if (m_RealDevice != nullptr)
        m_RealDevice->ResetFrameStats();
}

void GfxDeviceClient::BeginFrameStats()
{
    for (ClientDeviceRenderSurface* surface : m_BackBufferSurfaces)
        surface->contentsState = 0;
    m_Stats.BeginFrameStats();
    m_WriterWaitAtFrameStart = m_CommandQueue != nullptr ? m_CommandQueue->GetTotalWriterWaitTime() : 0.0;
    if (SerializeS())
        WriteCommand(kClientCmd_BeginFrameStats);
    else if (m_RealDevice != nullptr)
        m_RealDevice->GetFrameStats().BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    m_Stats.EndClientFrameStats();
    if (m_CommandQueue != nullptr)
        m_Stats.SubtractClientFrameTime(
            (float)(m_CommandQueue->GetTotalWriterWaitTime() - m_WriterWaitAtFrameStart));
    if (SerializeS())
        WriteCommand(kClientCmd_EndFrameStats);
    else if (m_RealDevice != nullptr)
        m_RealDevice->GetFrameStats().EndRenderFrameStats();
}

void GfxDeviceClient::SaveDrawStats()
{
    GfxDevice::SaveDrawStats();
    if (SerializeS())
        WriteCommand(kClientCmd_SaveDrawStats);
    else if (m_RealDevice != nullptr)
        m_RealDevice->SaveDrawStats();
}

void GfxDeviceClient::RestoreDrawStats()
{
    GfxDevice::RestoreDrawStats();
    if (SerializeS())
        WriteCommand(kClientCmd_RestoreDrawStats);
    else if (m_RealDevice != nullptr)
        m_RealDevice->RestoreDrawStats();
}

void GfxDeviceClient::SynchronizeStats()
{
    if (!m_Threaded)
    {
        if (m_RealDevice != nullptr)
            m_Stats.CopyAllDrawStats(m_RealDevice->GetFrameStats());
        return;
    }
    if (m_Worker != nullptr)
        m_Worker->GetLastFrameStats(m_Stats);
    if (SerializeT())
        WriteCommand(kClientCmd_SynchronizeStats);
}

// GPU skinning.

GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    ThreadedGPUSkinPoseBuffer* proxy = KORVA_NEW_ALIGNED(ThreadedGPUSkinPoseBuffer, kMemGfxThread, 16)();
    if (SerializeT())
    {
        WriteCommand(kClientCmd_CreateGPUSkinPoseBuffer);
        Write<void*>(proxy);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        proxy->realBuffer = m_RealDevice->CreateGPUSkinPoseBuffer();
    return proxy;
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    if (SerializeT())
    {
        WriteCommand(kClientCmd_DeleteGPUSkinPoseBuffer);
        Write<void*>(buffer);
        Submit();
        return;
    }
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(buffer);
    if (m_RealDevice != nullptr && proxy->realBuffer != nullptr)
        m_RealDevice->DeleteGPUSkinPoseBuffer(proxy->realBuffer);
    KORVA_DELETE(proxy, kMemGfxThread);
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* boneMatrices, int boneCount)
{
    ThreadedGPUSkinPoseBuffer* proxy = static_cast<ThreadedGPUSkinPoseBuffer*>(buffer);
    if (proxy == nullptr || boneCount < 0)
        return;
    proxy->boneCount = boneCount;
    if (!SerializeT())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UpdateSkinPoseBuffer(proxy->realBuffer, boneMatrices, boneCount);
        return;
    }
    WriteCommand(kClientCmd_UpdateSkinPoseBuffer);
    Write<void*>(proxy);
    Write<int32_t>(boneCount);
    WriteBufferData(boneMatrices, boneCount * (int)sizeof(Matrix4x4f), false);
    Submit();
}

void GfxDeviceClient::SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin,
                                GPUSkinPoseBuffer* poseBuffer, VertexBuffer* destination, int vertexCount,
                                int bonesPerVertex, uint32_t channelMask, bool lastThisFrame)
{
    if (!SerializeT())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->SkinOnGPU({ RealOf(source.buffer), source.stride }, RealOf(sourceSkin), RealOf(poseBuffer),
                                    RealOf(destination), vertexCount, bonesPerVertex, channelMask, lastThisFrame);
        return;
    }
    GfxCmdSkinOnGPU record = { source,        sourceSkin,     poseBuffer,  destination,
                               vertexCount,   bonesPerVertex, channelMask, lastThisFrame ? 1u : 0u };
    WriteCommand(kClientCmd_SkinOnGPU);
    Write(record);
    Submit();
}

// Render surfaces and targets.

RenderSurfaceHandle GfxDeviceClient::CreateRenderColorSurface(TextureID textureID, int width, int height,
                                                              int samples, int depth, TextureDimension dim,
                                                              int format, uint32_t createFlags)
{
    ClientDeviceRenderSurface* record = new ClientDeviceRenderSurface();
    record->textureID = textureID;
    record->width = width;
    record->height = height;
    record->samples = samples;
    record->flags = createFlags;
    record->colorSurface = true;
    record->dimension = dim;
    if (SerializeS())
    {
        GfxCmdCreateRenderColorSurface args = { textureID, width, height, samples, depth, dim, format, createFlags };
        WriteCommand(kClientCmd_CreateRenderColorSurface);
        Write<void*>(record);
        Write(args);
    }
    else if (m_RealDevice != nullptr)
        record->realSurface =
            m_RealDevice->CreateRenderColorSurface(textureID, width, height, samples, depth, dim, format, createFlags)
                .object;
    RenderSurfaceHandle handle;
    handle.object = record;
    return handle;
}

RenderSurfaceHandle GfxDeviceClient::CreateRenderDepthSurface(TextureID textureID, int width, int height,
                                                              int samples, TextureDimension dim, int depthFormat,
                                                              uint32_t createFlags)
{
    ClientDeviceRenderSurface* record = new ClientDeviceRenderSurface();
    record->textureID = textureID;
    record->width = width;
    record->height = height;
    record->samples = samples;
    record->flags = createFlags;
    record->colorSurface = false;
    record->dimension = dim;
    record->depthFormat = depthFormat;
    if (SerializeS())
    {
        GfxCmdCreateRenderDepthSurface args = { textureID, width, height, samples, dim, depthFormat, createFlags };
        WriteCommand(kClientCmd_CreateRenderDepthSurface);
        Write<void*>(record);
        Write(args);
    }
    else if (m_RealDevice != nullptr)
        record->realSurface =
            m_RealDevice->CreateRenderDepthSurface(textureID, width, height, samples, dim, depthFormat, createFlags)
                .object;
    RenderSurfaceHandle handle;
    handle.object = record;
    return handle;
}

void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceHandle& rs)
{
    ClientDeviceRenderSurface* record = static_cast<ClientDeviceRenderSurface*>(rs.object);
    if (record == nullptr)
        return;
    rs.object = nullptr;
    for (RenderSurfaceHandle& active : m_ActiveRenderColorSurfaces)
        if (active.object == record)
            active.object = nullptr;
    if (m_ActiveRenderDepthSurface.object == record)
        m_ActiveRenderDepthSurface.object = nullptr;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DestroyRenderSurface);
        Write<void*>(record);
        return;
    }
    if (m_RealDevice != nullptr && record->realSurface != nullptr)
    {
        RenderSurfaceHandle real;
        real.object = record->realSurface;
        m_RealDevice->DestroyRenderSurface(real);
    }
    delete record;
}

void GfxDeviceClient::SetRenderTargets(const GfxRenderTargetSetup& setup)
{
    const int count = std::clamp((int)setup.colorCount, 0, (int)kMaxSupportedRenderTargets);
    BeforeRenderTargetChange(count, setup.color, setup.depth);
    for (int i = 0; i < kMaxSupportedRenderTargets; ++i)
        m_ActiveRenderColorSurfaces[i].object = i < count ? setup.color[i] : nullptr;
    m_ActiveRenderDepthSurface.object = setup.depth;
    m_ActiveRenderTargetCount = setup.colorCount;
    AfterRenderTargetChange();
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetRenderTargets);
        Write(setup);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetRenderTargets(RealRenderTargets(setup, *m_RealDevice));
}

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ResolveColorSurface);
        Write<void*>(source.object);
        Write<void*>(destination.object);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ResolveColorSurface(RealOf(source), RealOf(destination));
}

void GfxDeviceClient::DiscardContents(RenderSurfaceHandle& rs)
{
    ClientDeviceRenderSurface* record = static_cast<ClientDeviceRenderSurface*>(rs.object);
    if (record == nullptr)
        return;
    record->contentsState = 0;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DiscardContents);
        Write<void*>(record);
    }
    else if (m_RealDevice != nullptr)
    {
        RenderSurfaceHandle real = RealOf(rs);
        m_RealDevice->DiscardContents(real);
    }
}

void GfxDeviceClient::SetContentsState(RenderSurfaceBase* surface, int state)
{
    if (surface != nullptr)
        static_cast<ClientDeviceRenderSurface*>(surface)->contentsState = state;
}

void GfxDeviceClient::BeforeDrawCall()
{
    for (int i = 0; i < m_ActiveRenderTargetCount && i < kMaxSupportedRenderTargets; ++i)
        SetContentsState(m_ActiveRenderColorSurfaces[i].object, 2);
    SetContentsState(m_ActiveRenderDepthSurface.object, 2);
}

void GfxDeviceClient::BeforeRenderTargetChange(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth)
{
    // Surfaces left with contents are marked as such.
    for (int i = 0; i < kMaxSupportedRenderTargets; ++i)
    {
        ClientDeviceRenderSurface* active = static_cast<ClientDeviceRenderSurface*>(m_ActiveRenderColorSurfaces[i].object);
        if (active != nullptr && active != (i < count ? colors[i] : nullptr) && active->contentsState != 0)
            active->contentsState = 3;
    }
    ClientDeviceRenderSurface* activeDepth = static_cast<ClientDeviceRenderSurface*>(m_ActiveRenderDepthSurface.object);
    if (activeDepth != nullptr && activeDepth != depth && activeDepth->contentsState != 0)
        activeDepth->contentsState = 3;
}

void GfxDeviceClient::AfterRenderTargetChange()
{
    const RenderSurfaceBase* color = m_ActiveRenderColorSurfaces[0].object;
    const RenderSurfaceBase* depth = m_ActiveRenderDepthSurface.object;
    if (color != nullptr && !color->backBuffer && depth != nullptr &&
        (color->width != depth->width || color->height != depth->height))
        ErrorString("Dimensions of color surface does not match dimensions of depth surface");
}

void GfxDeviceClient::IgnoreNextUnresolveOnCurrentRenderTarget()
{
    for (RenderSurfaceHandle& active : m_ActiveRenderColorSurfaces)
        if (active.object != nullptr)
            static_cast<ClientDeviceRenderSurface*>(active.object)->contentsState = 0;
    if (m_ActiveRenderDepthSurface.object != nullptr)
        static_cast<ClientDeviceRenderSurface*>(m_ActiveRenderDepthSurface.object)->contentsState = 0;
}

void GfxDeviceClient::IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs)
{
    if (rs.object != nullptr)
        static_cast<ClientDeviceRenderSurface*>(rs.object)->contentsState = 0;
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ResolveDepthIntoTexture);
        Write<void*>(colorHandle.object);
        Write<void*>(depthHandle.object);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ResolveDepthIntoTexture(RealOf(colorHandle), RealOf(depthHandle));
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderColorSurface(int index) const
{
    if (index < 0 || index >= kMaxSupportedRenderTargets)
        return RenderSurfaceHandle();
    return m_ActiveRenderColorSurfaces[index];
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderDepthSurface() const
{
    return m_ActiveRenderDepthSurface;
}

int GfxDeviceClient::GetActiveRenderTargetCount() const
{
    return m_ActiveRenderTargetCount;
}

void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetSurfaceFlags);
        Write<void*>(surf.object);
        Write<uint32_t>(flags);
        Write<uint32_t>(keepFlags);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetSurfaceFlags(RealOf(surf), flags, keepFlags);
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                                            int height)
{
    if (SerializeS())
    {
        GfxCmdGrabIntoRenderTexture record = { rs.object, rd.object, x, y, width, height };
        WriteCommand(kClientCmd_GrabIntoRenderTexture);
        Write(record);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->GrabIntoRenderTexture(RealOf(rs), RealOf(rd), x, y, width, height);
}

void GfxDeviceClient::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetRenderSurfaceName);
        Write<void*>(surface);
        WriteName(name);
    }
    else if (m_RealDevice != nullptr)
    {
        RenderSurfaceHandle handle;
        handle.object = surface;
        m_RealDevice->SetRenderSurfaceName(RealOf(handle).object, name);
    }
}

// Textures.

void GfxDeviceClient::RegisterNativeTexture(TextureID texture, intptr_t nativeTex)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_RegisterNativeTexture);
        Write(GfxCmdRegisterNativeTexture{ texture, 0, nativeTex });
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->RegisterNativeTexture(texture, nativeTex);
}

void GfxDeviceClient::UnregisterNativeTexture(TextureID texture)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_UnregisterNativeTexture);
        Write<int32_t>(texture);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->UnregisterNativeTexture(texture);
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel,
                                             int x, int y, int width, int height, int format, int colorSpace)
{
    if (!(SerializeS() || SerializeT()))
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UploadTextureSubData2D(texture, srcData, srcSize, mipLevel, x, y, width, height, format,
                                                 colorSpace);
        return;
    }
    MarkRecordFailed();
    GfxCmdUploadTextureSubData2D record = { texture, srcSize, mipLevel, x, y, width, height, format, colorSpace };
    WriteCommand(kClientCmd_UploadTextureSubData2D);
    Write(record);
    WriteBufferData(srcData, srcSize, false);
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize,
                                        int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    if (!(SerializeS() || SerializeT()))
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UploadTextureCube(texture, srcData, srcSize, faceDataSize, size, format, mipCount,
                                            uploadFlags, colorSpace);
        return;
    }
    MarkRecordFailed();
    GfxCmdUploadTextureCube record = { texture, srcSize, faceDataSize, size, format, mipCount, uploadFlags,
                                       colorSpace };
    WriteCommand(kClientCmd_UploadTextureCube);
    Write(record);
    WriteBufferData(srcData, srcSize, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height,
                                      int depth, int format, int mipCount, uint32_t uploadFlags)
{
    if (!(SerializeS() || SerializeT()))
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UploadTexture3D(texture, srcData, srcSize, width, height, depth, format, mipCount,
                                          uploadFlags);
        return;
    }
    MarkRecordFailed();
    GfxCmdUploadTexture3D record = { texture, srcSize, width, height, depth, format, mipCount, uploadFlags };
    WriteCommand(kClientCmd_UploadTexture3D);
    Write(record);
    WriteBufferData(srcData, srcSize, (uploadFlags & 1) != 0);
}

GfxDevice::SparseTileSize GfxDeviceClient::CreateSparseTexture(TextureID texture, int width, int height, int format,
                                                               int mipCount, int colorSpace)
{
    if (!SerializeS())
        return m_RealDevice != nullptr
                   ? m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount, colorSpace)
                   : SparseTileSize{ 1, 1 };
    MarkRecordFailed();
    SparseTileSize result = { 1, 1 };
    GfxCmdCreateSparseTexture record = { texture, width, height, format, mipCount, colorSpace, &result };
    WriteCommand(kClientCmd_CreateSparseTexture);
    Write(record);
    Submit();
    WaitForSignal();
    return result;
}

void GfxDeviceClient::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip,
                                              const uint8_t* srcData, int srcSize, int srcPitch)
{
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UploadSparseTextureTile(texture, tileX, tileY, mip, srcData, srcSize, srcPitch);
        return;
    }
    MarkRecordFailed();
    const int size = srcData != nullptr && srcSize > 0 ? srcSize : 0;
    GfxCmdUploadSparseTextureTile record = { texture, tileX, tileY, mip, size, srcPitch };
    WriteCommand(kClientCmd_UploadSparseTextureTile);
    Write(record);
    if (size > 0)
        WriteBufferData(srcData, size, false);
}

void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetTextureName);
        Write<int32_t>(texture);
        WriteName(name);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetTextureName(texture, name);
}

// Frames and control.

void GfxDeviceClient::SetActiveContext(void* context)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetActiveContext);
        Write<void*>(context);
        Submit();
        WaitForSignal();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetActiveContext(context);
}

bool GfxDeviceClient::SetDisplayTarget(uint32_t displayId)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetDisplayTarget);
        Write<uint32_t>(displayId);
        Submit();
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetDisplayTarget(displayId);
    return true;
}

// Compute.

void GfxDeviceClient::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size)
{
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->SetComputeBufferData(buffer, data, size);
        return;
    }
    MarkRecordFailed();
    WriteCommand(kClientCmd_SetComputeBufferData);
    Write<int32_t>(buffer);
    Write<uint32_t>((uint32_t)size);
    WriteStreamed(data, size);
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t destSize)
{
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->GetComputeBufferData(buffer, dest, destSize);
        return;
    }
    WriteCommand(kClientCmd_GetComputeBufferData);
    Write<int32_t>(buffer);
    Write<uint32_t>((uint32_t)destSize);
    Write<void*>(dest);
    Submit();
    WaitForSignal();
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_CopyComputeBufferCount);
        Write<int32_t>(source);
        Write<int32_t>(destination);
        Write<uint32_t>(offset);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->CopyComputeBufferCount(source, destination, offset);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetRandomWriteTargetTexture);
        Write<int32_t>(index);
        Write<int32_t>(texture);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetRandomWriteTargetTexture(index, texture);
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetRandomWriteTargetBuffer);
        Write<int32_t>(index);
        Write<int32_t>(buffer);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetRandomWriteTargetBuffer(index, buffer);
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    if (SerializeS())
        WriteCommand(kClientCmd_ClearRandomWriteTargets);
    else if (m_RealDevice != nullptr)
        m_RealDevice->ClearRandomWriteTargets();
}

ComputeProgramHandle GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    ClientComputeProgram* record = KORVA_NEW(ClientComputeProgram, kMemGfxThread)();
    if (SerializeS())
    {
        MarkRecordFailed();
        WriteCommand(kClientCmd_CreateComputeProgram);
        Write<void*>(record);
        Write<uint32_t>((uint32_t)codeSize);
        WriteStreamed(code, codeSize);
    }
    else if (m_RealDevice != nullptr)
        record->real = m_RealDevice->CreateComputeProgram(code, codeSize);
    ComputeProgramHandle handle;
    handle.object = record;
    return handle;
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgramHandle& program)
{
    ClientComputeProgram* record = static_cast<ClientComputeProgram*>(program.object);
    if (record == nullptr)
        return;
    program.object = nullptr;
    if (m_ComputeProgram.object == record)
        m_ComputeProgram.object = nullptr;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DestroyComputeProgram);
        Write<void*>(record);
        return;
    }
    if (m_RealDevice != nullptr)
        m_RealDevice->DestroyComputeProgram(record->real);
    KORVA_DELETE(record, kMemGfxThread);
}

namespace
{
bool CheckComputeList(const char* operation, unsigned count)
{
    if (count <= kGfxCmdMaxComputeListEntries)
        return true;
    char message[128];
    std::snprintf(message, sizeof(message), "%s: %u entries, at most %d", operation, count,
                  (int)kGfxCmdMaxComputeListEntries);
    ErrorString(message);
    return false;
}
}

void GfxDeviceClient::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs)
{
    if (!CheckComputeList("CreateComputeConstantBuffers", count) || (count > 0 && (sizes == nullptr || outCBs == nullptr)))
        return;
    ClientConstantBuffer* records[kGfxCmdMaxComputeListEntries] = {};
    for (unsigned i = 0; i < count; ++i)
    {
        records[i] = KORVA_NEW(ClientConstantBuffer, kMemGfxThread)();
        records[i]->size = sizes[i];
        outCBs[i].object = records[i];
    }
    if (SerializeS())
    {
        WriteCommand(kClientCmd_CreateComputeConstantBuffers);
        Write<uint32_t>(count);
        for (unsigned i = 0; i < count; ++i)
            Write<void*>(records[i]);
        Submit();
        return;
    }
    if (m_RealDevice == nullptr)
        return;
    ConstantBufferHandle real[kGfxCmdMaxComputeListEntries];
    m_RealDevice->CreateComputeConstantBuffers(count, sizes, real);
    for (unsigned i = 0; i < count; ++i)
        records[i]->real = real[i];
}

void GfxDeviceClient::DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs)
{
    if (!CheckComputeList("DestroyComputeConstantBuffers", count) || (count > 0 && cbs == nullptr))
        return;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DestroyComputeConstantBuffers);
        Write<uint32_t>(count);
        for (unsigned i = 0; i < count; ++i)
            Write<void*>(cbs[i].object);
        Submit();
    }
    else
    {
        ConstantBufferHandle real[kGfxCmdMaxComputeListEntries];
        for (unsigned i = 0; i < count; ++i)
        {
            real[i] = RealOf(cbs[i]);
            ClientConstantBuffer* record = static_cast<ClientConstantBuffer*>(cbs[i].object);
            if (record != nullptr)
                KORVA_DELETE(record, kMemGfxThread);
        }
        if (m_RealDevice != nullptr)
            m_RealDevice->DestroyComputeConstantBuffers(count, real);
    }
    for (unsigned i = 0; i < count; ++i)
        cbs[i].object = nullptr;
}

void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_CreateComputeBuffer);
        Write<int32_t>(id);
        Write<uint32_t>((uint32_t)count);
        Write<uint32_t>((uint32_t)stride);
        Write<uint32_t>(flags);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->CreateComputeBuffer(id, count, stride, flags);
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID handle)
{
    if (handle == 0)
        return;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DestroyComputeBuffer);
        Write<int32_t>(handle);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DestroyComputeBuffer(handle);
}

void GfxDeviceClient::UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                                   size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                                   const uint32_t* cbOffsets, const int* bindPoints)
{
    if (!CheckComputeList("UpdateComputeConstantBuffers", count))
        return;
    if (!SerializeS())
    {
        if (m_RealDevice == nullptr)
            return;
        ConstantBufferHandle real[kGfxCmdMaxComputeListEntries];
        for (unsigned i = 0; i < count; ++i)
            real[i] = RealOf(cbs[i]);
        m_RealDevice->UpdateComputeConstantBuffers(count, real, cbDirty, dataSize, data, cbSizes, cbOffsets,
                                                   bindPoints);
        return;
    }
    WriteCommand(kClientCmd_UpdateComputeConstantBuffers);
    Write<uint32_t>(count);
    Write<uint32_t>(cbDirty);
    for (unsigned i = 0; i < count; ++i)
        Write(GfxCmdConstantBufferUpdate{ cbs[i].object, cbSizes[i], cbOffsets[i], bindPoints[i] });
    Write<uint32_t>((uint32_t)dataSize);
    WriteStreamed(data, dataSize);
    Submit();
}

void GfxDeviceClient::UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                             unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                             const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                             unsigned outBufferCount, const ComputeBufferID* outBuffers,
                                             const TextureID* outTextures, const uint32_t* outBufferBindPoints)
{
    if (!CheckComputeList("UpdateComputeResources", texCount) || !CheckComputeList("UpdateComputeResources", samplerCount) ||
        !CheckComputeList("UpdateComputeResources", inBufferCount) ||
        !CheckComputeList("UpdateComputeResources", outBufferCount))
        return;
    if (!SerializeS())
    {
        if (m_RealDevice != nullptr)
            m_RealDevice->UpdateComputeResources(texCount, textures, texBindPoints, samplerCount, samplers,
                                                 inBufferCount, inBuffers, inBufferBindPoints, outBufferCount,
                                                 outBuffers, outTextures, outBufferBindPoints);
        return;
    }
    WriteCommand(kClientCmd_UpdateComputeResources);
    Write<uint32_t>(texCount);
    for (unsigned i = 0; i < texCount; ++i)
    {
        Write<int32_t>(textures[i]);
        Write<int32_t>(texBindPoints[i]);
    }
    Write<uint32_t>(samplerCount);
    for (unsigned i = 0; i < samplerCount; ++i)
        Write<uint32_t>(samplers[i]);
    Write<uint32_t>(inBufferCount);
    for (unsigned i = 0; i < inBufferCount; ++i)
    {
        Write<int32_t>(inBuffers[i]);
        Write<int32_t>(inBufferBindPoints[i]);
    }
    Write<uint32_t>(outBufferCount);
    for (unsigned i = 0; i < outBufferCount; ++i)
    {
        Write<int32_t>(outBuffers[i]);
        Write<int32_t>(outTextures[i]);
        Write<uint32_t>(outBufferBindPoints[i]);
    }
    Submit();
}

void GfxDeviceClient::SetComputeProgram(ComputeProgramHandle program)
{
    if (program.object == nullptr)
        return;
    m_ComputeProgram = program;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetComputeProgram);
        Write<void*>(program.object);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetComputeProgram(RealOf(program));
}

void GfxDeviceClient::DispatchComputeProgram(unsigned threadsX, unsigned threadsY, unsigned threadsZ)
{
    if (m_ComputeProgram.object == nullptr)
        return;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DispatchComputeProgram);
        Write<void*>(m_ComputeProgram.object);
        Write<uint32_t>(threadsX);
        Write<uint32_t>(threadsY);
        Write<uint32_t>(threadsZ);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DispatchComputeProgram(threadsX, threadsY, threadsZ);
}

void GfxDeviceClient::DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    BeforeDrawCall();
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DrawNullGeometry);
        Write<int32_t>(topology);
        Write<int32_t>(vertexCount);
        Write<int32_t>(instanceCount);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DrawNullGeometry(topology, vertexCount, instanceCount);
}

void GfxDeviceClient::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle,
                                               uint32_t bufferOffset)
{
    BeforeDrawCall();
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DrawNullGeometryIndirect);
        Write<int32_t>(topology);
        Write<int32_t>(bufferHandle);
        Write<uint32_t>(bufferOffset);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DrawNullGeometryIndirect(topology, bufferHandle, bufferOffset);
}

// Resources shared with the worker.

VertexDeclaration* ThreadedVertexDeclarationCache::CreateVertexDeclaration(const VertexChannelsInfo& layout)
{
    return KORVA_NEW_ALIGNED(ThreadedVertexDeclaration, kMemGfxThread, 16)();
}

void ThreadedVertexDeclarationCache::DestroyVertexDeclaration(VertexDeclaration* declaration)
{
    ThreadedVertexDeclaration* proxy = static_cast<ThreadedVertexDeclaration*>(declaration);
    KORVA_DELETE(proxy, kMemGfxThread);
}

GfxRenderTargetSetup RealRenderTargets(const GfxRenderTargetSetup& setup, GfxDevice& real)
{
    GfxRenderTargetSetup result = setup;
    const int count = std::clamp((int)setup.colorCount, 0, (int)kMaxSupportedRenderTargets);
    for (int i = 0; i < count; ++i)
    {
        ClientDeviceRenderSurface* record = static_cast<ClientDeviceRenderSurface*>(setup.color[i]);
        result.color[i] = record != nullptr && record->realSurface != nullptr ? record->realSurface
                                                                                : real.GetBackBufferColorSurface();
    }
    ClientDeviceRenderSurface* depth = static_cast<ClientDeviceRenderSurface*>(setup.depth);
    result.depth = depth != nullptr && depth->realSurface != nullptr ? depth->realSurface
                                                                     : real.GetBackBufferDepthSurface();
    return result;
}

// Display lists.

void DisplayListContext::Reset()
{
    recordFailed = false;
    shadersSet = false;
    for (bool& active : shadersActive)
        active = false;
    fogParamsOffset = -1;
    stencilRefWhenSkipped = 0;
    heldLists.clear();
    if (commandQueue != nullptr && commandQueue->GetMode() == ThreadedStreamBuffer::kModeGrowable)
        commandQueue->ResetGrowable();
    patchInfo.Reset();
}

void GfxDeviceClient::BeginRecording()
{
    // One level: the context stack holds the main queue and one recording queue.
    if (m_RecordDepth >= 1)
    {
        ErrorString("BeginRecording: a display list is already being recorded");
        return;
    }
    DisplayListContext& previous = *m_CurrentContext;
    ++m_RecordDepth;
    m_IsRecording = true;
    m_CurrentContext = &m_DisplayListStack[m_RecordDepth];
    for (int i = 0; i < kShaderTypeCount; ++i)
        m_CurrentContext->shadersActive[i] = previous.shadersActive[i];
    m_CurrentContext->shadersSet = false;
    m_CurrentContext->stencilRefWhenSkipped = 0;
    m_CommandQueue = m_CurrentContext->commandQueue;
    m_Serialize = true;
}

bool GfxDeviceClient::EndRecording(GfxDisplayList** outList, const Vireshold::ShaderPassContext& context)
{
    if (outList != nullptr)
        *outList = nullptr;
    if (m_RecordDepth < 1)
    {
        ErrorString("EndRecording: no display list is being recorded");
        return false;
    }
    WriteCommand(kClientCmd_DisplayListEnd);
    ThreadedStreamBuffer& queue = *m_CommandQueue;
    const bool failed = m_CurrentContext->recordFailed;
    ThreadedDisplayList* list = KORVA_NEW(ThreadedDisplayList, kMemGfxThread)(queue.GetBuffer(),
                                                                               queue.GetCurrentSize(), *m_CurrentContext);
    m_CurrentContext->Reset();
    --m_RecordDepth;
    m_IsRecording = m_RecordDepth > 0;
    m_Serialize = m_RecordDepth > 0 || (m_Threaded && m_ThreadOwnershipCount == 0);
    m_CurrentContext = &m_DisplayListStack[m_RecordDepth];
    m_CommandQueue = m_CurrentContext->commandQueue;
    // The recorded pass takes effect now, also when the list is not kept.
    list->Call(context);
    if (failed || outList == nullptr)
    {
        list->Release(kMemGfxThread);
        return false;
    }
    *outList = list;
    return true;
}

void GfxDeviceClient::UpdateShadersActive(const bool active[kShaderTypeCount])
{
    for (int i = 0; i < kShaderTypeCount; ++i)
        m_CurrentContext->shadersActive[i] = active[i];
}

uint8_t* GfxDeviceClient::ReserveSlot(size_t size)
{
    uint8_t* slot = (uint8_t*)m_CommandQueue->GetWriteDataPointer(size, 4);
    if (slot != nullptr)
        std::memset(slot, 0, size);
    return slot;
}

void GfxDeviceClient::RecordSetBlendState(const DeviceBlendState* state, const Vireshold::FloatVal& alphaRef,
                                          const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context)
{
    if (m_RecordDepth < 1)
    {
        GfxDevice::RecordSetBlendState(state, alphaRef, props, context);
        return;
    }
    WriteCommand(kClientCmd_SetBlendState);
    Write<const void*>(state);
    uint8_t* slot = ReserveSlot(4);
    if (slot != nullptr)
        m_CurrentContext->patchInfo.AddPatchableFloat(alphaRef, slot, (const uint8_t*)m_CommandQueue->GetBuffer(),
                                                      props, context);
}

void GfxDeviceClient::RecordSetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                                          const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emissive,
                                          const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* props,
                                          Vireshold::ShaderPassContext& context)
{
    if (m_RecordDepth < 1)
    {
        GfxDevice::RecordSetFFMaterial(ambient, diffuse, specular, emissive, shininess, props, context);
        return;
    }
    WriteCommand(kClientCmd_SetFFMaterial);
    uint8_t* slot = ReserveSlot(sizeof(GfxMaterialParams));
    if (slot == nullptr)
        return;
    const uint8_t* start = (const uint8_t*)m_CommandQueue->GetBuffer();
    GfxPatchInfo& patches = m_CurrentContext->patchInfo;
    patches.AddPatchableVector(ambient, slot + 0, start, props, context);
    patches.AddPatchableVector(diffuse, slot + 16, start, props, context);
    patches.AddPatchableVector(specular, slot + 32, start, props, context);
    patches.AddPatchableVector(emissive, slot + 48, start, props, context);
    patches.AddPatchableFloat(shininess, slot + 64, start, props, context);
}

void GfxDeviceClient::RecordSetFFColor(const Vireshold::VectorVal& color, const Vireshold::PropertySheet* props,
                                       Vireshold::ShaderPassContext& context)
{
    if (m_RecordDepth < 1)
    {
        GfxDevice::RecordSetFFColor(color, props, context);
        return;
    }
    WriteCommand(kClientCmd_SetFFColor);
    uint8_t* slot = ReserveSlot(16);
    if (slot != nullptr)
        m_CurrentContext->patchInfo.AddPatchableVector(color, slot, (const uint8_t*)m_CommandQueue->GetBuffer(), props,
                                                       context);
}

void GfxDeviceClient::RecordEnableFFFog(const Vireshold::FloatVal& fogMode, const Vireshold::FloatVal& fogStart,
                                        const Vireshold::FloatVal& fogEnd, const Vireshold::FloatVal& fogDensity,
                                        const Vireshold::VectorVal& fogColor, const Vireshold::PropertySheet* props,
                                        Vireshold::ShaderPassContext& context)
{
    if (m_RecordDepth < 1)
    {
        GfxDevice::RecordEnableFFFog(fogMode, fogStart, fogEnd, fogDensity, fogColor, props, context);
        return;
    }
    WriteCommand(kClientCmd_EnableFFFog);
    m_CurrentContext->fogParamsOffset = (int)m_CommandQueue->GetCurrentSize();
    uint8_t* slot = ReserveSlot(sizeof(GfxFogParams));
    if (slot == nullptr)
        return;
    const uint8_t* start = (const uint8_t*)m_CommandQueue->GetBuffer();
    GfxPatchInfo& patches = m_CurrentContext->patchInfo;
    // The mode is taken now; colour and ranges follow their properties.
    const int32_t modeValue = (int32_t)Vireshold::ResolveFloat(fogMode, props, context);
    std::memcpy(slot, &modeValue, 4);
    patches.AddPatchableVector(fogColor, slot + 4, start, props, context);
    patches.AddPatchableFloat(fogStart, slot + 20, start, props, context);
    patches.AddPatchableFloat(fogEnd, slot + 24, start, props, context);
    patches.AddPatchableFloat(fogDensity, slot + 28, start, props, context);
    std::memcpy(&m_FogParams, slot, sizeof(GfxFogParams));
}

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

template<class T> void GfxDeviceClient::Write(const T& value)
{
    ThreadedStreamBuffer& queue = *m_CommandQueue;
    // A reserve past the limit may wait for the reader: what was written so far must be visible to it first,
    // or a run of unpublished commands longer than the ring would wait forever.
    if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
        queue.GetWritePosition() + sizeof(T) > queue.GetWriteLimit())
        queue.WriteSubmitData();
    queue.WriteValueType<T>(value, 4);
}

void GfxDeviceClient::WriteCommand(ClientCommand command)
{
    Write<int32_t>(command);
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
        RenderSurfaceBase* surface = KORVA_NEW(RenderSurfaceBase, kMemGfxThread)();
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
    m_CommandQueue = nullptr;
    if (m_Worker != nullptr)
        KORVA_DELETE(m_Worker, kMemGfxThread);
    m_RealDevice = nullptr;
    for (DisplayListContext& context : m_DisplayListStack)
        if (context.commandQueue != nullptr)
            KORVA_DELETE(context.commandQueue, kMemGfxThread);
    SetBackBufferColorSurface(nullptr);
    SetBackBufferDepthSurface(nullptr);
    for (RenderSurfaceBase*& surface : m_BackBufferSurfaces)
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
        while (queue.GetReadBase() + queue.GetReadPosition() < queue.GetWriterCount() && !m_Worker->IsQuitting())
            m_Worker->RunCommand(queue);
    }
}

void GfxDeviceClient::WaitForSignal()
{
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

bool GfxDeviceClient::Direct(const char* operation, bool& logged) const
{
    if (!m_Serialize)
        return m_RealDevice != nullptr;
    if (!logged)
    {
        logged = true;
        printf_console("GfxDeviceClient: %s is not carried by the command stream yet\n", operation);
    }
    return false;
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
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetWireframe);
        Write<int32_t>(wire ? 1 : 0);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetWireframe(wire);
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
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetBackfaceMode);
        Write<uint32_t>(backface ? 1u : 0u);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetBackfaceMode(backface);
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
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetFFColor);
        Write(ColorRGBAf(color[0], color[1], color[2], color[3]));
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetFFColor(color);
}

void GfxDeviceClient::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    if (SerializeS())
    {
        WriteCommand(kClientCmd_SetViewport);
        Write(rect);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->SetViewport(rect);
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
    m_CurrentContext->recordFailed = m_RecordDepth > 0 ? true : m_CurrentContext->recordFailed;
    GfxCmdUploadTexture2D record = { texture, dimension, srcSize, width, height, format,
                                     mipCount, uploadFlags, usageMode, colorSpace };
    WriteCommand(kClientCmd_UploadTexture2D);
    Write(record);
    WriteBufferData(srcData, srcSize, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_DeleteTexture);
        Write<int32_t>(texture);
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->DeleteTexture(texture);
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
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateNormal);
        Write(GfxCmdVector3{ x, y, z });
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateNormal(x, y, z);
}

void GfxDeviceClient::ImmediateColor(float r, float g, float b, float a)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateColor);
        Write(ColorRGBAf(r, g, b, a));
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateColor(r, g, b, a);
}

void GfxDeviceClient::ImmediateTexCoordAll(float x, float y, float z)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateTexCoordAll);
        Write(GfxCmdVector3{ x, y, z });
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateTexCoordAll(x, y, z);
}

void GfxDeviceClient::ImmediateTexCoord(int unit, float x, float y, float z)
{
    if (SerializeS())
    {
        WriteCommand(kClientCmd_ImmediateTexCoord);
        Write(GfxCmdImmediateTexCoord{ unit, x, y, z });
    }
    else if (m_RealDevice != nullptr)
        m_RealDevice->ImmediateTexCoord(unit, x, y, z);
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
    static bool logged = false;
    if (!logged)
    {
        logged = true;
        printf_console("GfxDeviceClient: %s is not carried by the command stream yet\n", "CreateDynamicVBO");
    }
    return nullptr;
}

// Not carried yet.

void GfxDeviceClient::SetMaxBufferedFrames(int frames)
{
    static bool logged = false;
    if (!Direct("SetMaxBufferedFrames", logged))
        return;
    m_RealDevice->SetMaxBufferedFrames(frames);
}

void GfxDeviceClient::SetInvertProjectionMatrix(bool enable)
{
    static bool logged = false;
    if (!Direct("SetInvertProjectionMatrix", logged))
        return;
    m_RealDevice->SetInvertProjectionMatrix(enable);
}

DeviceBlendState* GfxDeviceClient::CreateBlendState(const GfxBlendState& state)
{
    static bool logged = false;
    if (!Direct("CreateBlendState", logged))
        return nullptr;
    return m_RealDevice->CreateBlendState(state);
}

DeviceDepthState* GfxDeviceClient::CreateDepthState(const GfxDepthState& state)
{
    static bool logged = false;
    if (!Direct("CreateDepthState", logged))
        return nullptr;
    return m_RealDevice->CreateDepthState(state);
}

DeviceStencilState* GfxDeviceClient::CreateStencilState(const GfxStencilState& state)
{
    static bool logged = false;
    if (!Direct("CreateStencilState", logged))
        return nullptr;
    return m_RealDevice->CreateStencilState(state);
}

DeviceRasterState* GfxDeviceClient::CreateRasterState(const GfxRasterState& state)
{
    static bool logged = false;
    if (!Direct("CreateRasterState", logged))
        return nullptr;
    return m_RealDevice->CreateRasterState(state);
}

void GfxDeviceClient::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    static bool logged = false;
    if (!Direct("SetBlendState", logged))
        return;
    m_RealDevice->SetBlendState(state, alphaRef);
}

void GfxDeviceClient::SetRasterState(const DeviceRasterState* state)
{
    static bool logged = false;
    if (!Direct("SetRasterState", logged))
        return;
    m_RealDevice->SetRasterState(state);
}

void GfxDeviceClient::SetDepthState(const DeviceDepthState* state)
{
    static bool logged = false;
    if (!Direct("SetDepthState", logged))
        return;
    m_RealDevice->SetDepthState(state);
}

void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    static bool logged = false;
    if (!Direct("SetStencilState", logged))
        return;
    m_RealDevice->SetStencilState(state, stencilRef);
}

void GfxDeviceClient::SetStencilRefWhenStencilWasSkipped(int stencilRef)
{
    static bool logged = false;
    if (!Direct("SetStencilRefWhenStencilWasSkipped", logged))
        return;
    m_RealDevice->SetStencilRefWhenStencilWasSkipped(stencilRef);
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    static bool logged = false;
    if (!Direct("SetSRGBWrite", logged))
        return;
    m_RealDevice->SetSRGBWrite(enable);
}

void GfxDeviceClient::SetUserBackfaceMode(bool enable)
{
    static bool logged = false;
    if (!Direct("SetUserBackfaceMode", logged))
        return;
    m_RealDevice->SetUserBackfaceMode(enable);
}

void GfxDeviceClient::SetForceCullMode(CullMode mode)
{
    static bool logged = false;
    if (!Direct("SetForceCullMode", logged))
        return;
    m_RealDevice->SetForceCullMode(mode);
}

void GfxDeviceClient::SetLODFade(float value)
{
    static bool logged = false;
    if (!Direct("SetLODFade", logged))
        return;
    m_RealDevice->SetLODFade(value);
}

void GfxDeviceClient::SetFFLightmapScaleOffset(const Vector4f& scaleOffset)
{
    static bool logged = false;
    if (!Direct("SetFFLightmapScaleOffset", logged))
        return;
    m_RealDevice->SetFFLightmapScaleOffset(scaleOffset);
}

void GfxDeviceClient::SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4], float shininess)
{
    static bool logged = false;
    if (!Direct("SetFFMaterial", logged))
        return;
    m_RealDevice->SetFFMaterial(ambient, diffuse, specular, emissive, shininess);
}

void GfxDeviceClient::EnableFFFog(const GfxFogParams& fog)
{
    static bool logged = false;
    if (!Direct("EnableFFFog", logged))
        return;
    m_RealDevice->EnableFFFog(fog);
}

void GfxDeviceClient::DisableFFFog()
{
    static bool logged = false;
    if (!Direct("DisableFFFog", logged))
        return;
    m_RealDevice->DisableFFFog();
}

TextureCombinersHandle GfxDeviceClient::CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props, bool hasVertexColor, bool usesAddSpecular)
{
    static bool logged = false;
    if (!Direct("CreateTextureCombiners", logged))
        return TextureCombinersHandle();
    return m_RealDevice->CreateTextureCombiners(count, bindings, props, hasVertexColor, usesAddSpecular);
}

void GfxDeviceClient::DeleteTextureCombiners(TextureCombinersHandle& textureCombiners)
{
    static bool logged = false;
    if (!Direct("DeleteTextureCombiners", logged))
        return;
    m_RealDevice->DeleteTextureCombiners(textureCombiners);
}

void GfxDeviceClient::SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context)
{
    static bool logged = false;
    if (!Direct("SetTextureCombiners", logged))
        return;
    m_RealDevice->SetTextureCombiners(textureCombiners, props, context);
}

void GfxDeviceClient::SetMaterialProperties(const MaterialPropertyBlock& block)
{
    static bool logged = false;
    if (!Direct("SetMaterialProperties", logged))
        return;
    m_RealDevice->SetMaterialProperties(block);
}

void GfxDeviceClient::SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount], const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context)
{
    static bool logged = false;
    if (!Direct("SetShadersMainThread", logged))
        return;
    m_RealDevice->SetShadersMainThread(programs, props, context);
}

bool GfxDeviceClient::IsShaderActive(ShaderType type) const
{
    static bool logged = false;
    if (!Direct("IsShaderActive", logged))
        return false;
    return m_RealDevice->IsShaderActive(type);
}

void GfxDeviceClient::DestroySubProgram(Vireshold::SubProgram* subprogram)
{
    static bool logged = false;
    if (!Direct("DestroySubProgram", logged))
        return;
    m_RealDevice->DestroySubProgram(subprogram);
}

void GfxDeviceClient::SetConstantBufferInfo(int id, int size)
{
    static bool logged = false;
    if (!Direct("SetConstantBufferInfo", logged))
        return;
    m_RealDevice->SetConstantBufferInfo(id, size);
}

void GfxDeviceClient::DisableLights(int startLight)
{
    static bool logged = false;
    if (!Direct("DisableLights", logged))
        return;
    m_RealDevice->DisableLights(startLight);
}

void GfxDeviceClient::SetLight(int light, const GfxVertexLight& data)
{
    static bool logged = false;
    if (!Direct("SetLight", logged))
        return;
    m_RealDevice->SetLight(light, data);
}

void GfxDeviceClient::SetAmbient(const float ambient[4])
{
    static bool logged = false;
    if (!Direct("SetAmbient", logged))
        return;
    m_RealDevice->SetAmbient(ambient);
}

IndexBuffer* GfxDeviceClient::CreateIndexBuffer()
{
    static bool logged = false;
    if (!Direct("CreateIndexBuffer", logged))
        return nullptr;
    return m_RealDevice->CreateIndexBuffer();
}

void GfxDeviceClient::UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size, const void* data, uint32_t flags)
{
    static bool logged = false;
    if (!Direct("UpdateIndexBuffer", logged))
        return;
    m_RealDevice->UpdateIndexBuffer(buffer, mode, label, size, data, flags);
}

void* GfxDeviceClient::BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size)
{
    static bool logged = false;
    if (!Direct("BeginWriteIndices", logged))
        return nullptr;
    return m_RealDevice->BeginWriteIndices(buffer, offset, size);
}

void GfxDeviceClient::EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten)
{
    static bool logged = false;
    if (!Direct("EndWriteIndices", logged))
        return;
    m_RealDevice->EndWriteIndices(buffer, bytesWritten);
}

void GfxDeviceClient::DeleteIndexBuffer(IndexBuffer* buffer)
{
    static bool logged = false;
    if (!Direct("DeleteIndexBuffer", logged))
        return;
    m_RealDevice->DeleteIndexBuffer(buffer);
}

VertexBuffer* GfxDeviceClient::CreateVertexBuffer()
{
    static bool logged = false;
    if (!Direct("CreateVertexBuffer", logged))
        return nullptr;
    return m_RealDevice->CreateVertexBuffer();
}

void GfxDeviceClient::UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size, const void* data, uint32_t flags)
{
    static bool logged = false;
    if (!Direct("UpdateVertexBuffer", logged))
        return;
    m_RealDevice->UpdateVertexBuffer(buffer, mode, label, size, data, flags);
}

void* GfxDeviceClient::BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size)
{
    static bool logged = false;
    if (!Direct("BeginWriteVertices", logged))
        return nullptr;
    return m_RealDevice->BeginWriteVertices(buffer, offset, size);
}

void GfxDeviceClient::EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten)
{
    static bool logged = false;
    if (!Direct("EndWriteVertices", logged))
        return;
    m_RealDevice->EndWriteVertices(buffer, bytesWritten);
}

void GfxDeviceClient::DeleteVertexBuffer(VertexBuffer* buffer)
{
    static bool logged = false;
    if (!Direct("DeleteVertexBuffer", logged))
        return;
    m_RealDevice->DeleteVertexBuffer(buffer);
}

VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const VertexChannelsInfo& layout)
{
    static bool logged = false;
    if (!Direct("GetVertexDeclaration", logged))
        return nullptr;
    return m_RealDevice->GetVertexDeclaration(layout);
}

void GfxDeviceClient::DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount, const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    static bool logged = false;
    if (!Direct("DrawBuffers", logged))
        return;
    m_RealDevice->DrawBuffers(indexBuffer, vertexStreams, streamCount, drawRanges, drawRangeCount, vertexDecl, channels);
}

void GfxDeviceClient::ScheduleGeometryJobsInternal(GeometryJobFunc function, GeometryJobInstruction* instructions, uint32_t count)
{
    static bool logged = false;
    if (!Direct("ScheduleGeometryJobsInternal", logged))
        return;
    m_RealDevice->ScheduleGeometryJobsInternal(function, instructions, count);
}

void GfxDeviceClient::SyncGeometryJob(UniqueSmallID jobID)
{
    static bool logged = false;
    if (!Direct("SyncGeometryJob", logged))
        return;
    m_RealDevice->SyncGeometryJob(jobID);
}

void GfxDeviceClient::EndGeometryJobFrame()
{
    static bool logged = false;
    if (!Direct("EndGeometryJobFrame", logged))
        return;
    m_RealDevice->EndGeometryJobFrame();
}

void GfxDeviceClient::AddStaticBatchStats(uint32_t primitives, uint32_t vertices, uint32_t objects)
{
    static bool logged = false;
    if (!Direct("AddStaticBatchStats", logged))
        return;
    m_RealDevice->AddStaticBatchStats(primitives, vertices, objects);
}

void GfxDeviceClient::BeginDynamicBatching(const ChannelAssigns& shaderChannels, uint32_t channelMask, uint32_t stride, VertexDeclaration* vertexDecl, size_t maxVertices, size_t maxIndices, GfxPrimitiveType topology)
{
    static bool logged = false;
    if (!Direct("BeginDynamicBatching", logged))
        return;
    m_RealDevice->BeginDynamicBatching(shaderChannels, channelMask, stride, vertexDecl, maxVertices, maxIndices, topology);
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertexData, uint32_t firstVertex, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t transformFlags)
{
    static bool logged = false;
    if (!Direct("DynamicBatchMesh", logged))
        return;
    m_RealDevice->DynamicBatchMesh(matrix, vertexData, firstVertex, vertexCount, indices, indexCount, transformFlags);
}

void GfxDeviceClient::EndDynamicBatching(TransformType transformType)
{
    static bool logged = false;
    if (!Direct("EndDynamicBatching", logged))
        return;
    m_RealDevice->EndDynamicBatching(transformType);
}

void GfxDeviceClient::DynamicBatchBillboards(const void* billboards, uint32_t count, const float* instanceFloats, uint32_t floatCount)
{
    static bool logged = false;
    if (!Direct("DynamicBatchBillboards", logged))
        return;
    m_RealDevice->DynamicBatchBillboards(billboards, count, instanceFloats, floatCount);
}

void GfxDeviceClient::DynamicBatchSprite(const Matrix4x4f* matrix, const SpriteVertex* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t color)
{
    static bool logged = false;
    if (!Direct("DynamicBatchSprite", logged))
        return;
    m_RealDevice->DynamicBatchSprite(matrix, vertices, vertexCount, indices, indexCount, color);
}

void GfxDeviceClient::AddBatchingStats(int primitives, int vertices, int objects)
{
    static bool logged = false;
    if (!Direct("AddBatchingStats", logged))
        return;
    m_RealDevice->AddBatchingStats(primitives, vertices, objects);
}

void GfxDeviceClient::AddSetPassStat()
{
    static bool logged = false;
    if (!Direct("AddSetPassStat", logged))
        return;
    m_RealDevice->AddSetPassStat();
}

void GfxDeviceClient::ReleaseSharedMeshData(SharedMeshData* data)
{
    static bool logged = false;
    if (!Direct("ReleaseSharedMeshData", logged))
        return;
    m_RealDevice->ReleaseSharedMeshData(data);
}

void GfxDeviceClient::ReleaseSharedTextureData(SharedTextureData* data)
{
    static bool logged = false;
    if (!Direct("ReleaseSharedTextureData", logged))
        return;
    m_RealDevice->ReleaseSharedTextureData(data);
}

GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    static bool logged = false;
    if (!Direct("CreateGPUSkinPoseBuffer", logged))
        return nullptr;
    return m_RealDevice->CreateGPUSkinPoseBuffer();
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer)
{
    static bool logged = false;
    if (!Direct("DeleteGPUSkinPoseBuffer", logged))
        return;
    m_RealDevice->DeleteGPUSkinPoseBuffer(buffer);
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* boneMatrices, int boneCount)
{
    static bool logged = false;
    if (!Direct("UpdateSkinPoseBuffer", logged))
        return;
    m_RealDevice->UpdateSkinPoseBuffer(buffer, boneMatrices, boneCount);
}

void GfxDeviceClient::SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin, GPUSkinPoseBuffer* poseBuffer, VertexBuffer* destination, int vertexCount, int bonesPerVertex, uint32_t channelMask, bool lastThisFrame)
{
    static bool logged = false;
    if (!Direct("SkinOnGPU", logged))
        return;
    m_RealDevice->SkinOnGPU(source, sourceSkin, poseBuffer, destination, vertexCount, bonesPerVertex, channelMask, lastThisFrame);
}

RenderSurfaceHandle GfxDeviceClient::CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth, TextureDimension dim, int format, uint32_t createFlags)
{
    static bool logged = false;
    if (!Direct("CreateRenderColorSurface", logged))
        return RenderSurfaceHandle();
    return m_RealDevice->CreateRenderColorSurface(textureID, width, height, samples, depth, dim, format, createFlags);
}

RenderSurfaceHandle GfxDeviceClient::CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples, TextureDimension dim, int depthFormat, uint32_t createFlags)
{
    static bool logged = false;
    if (!Direct("CreateRenderDepthSurface", logged))
        return RenderSurfaceHandle();
    return m_RealDevice->CreateRenderDepthSurface(textureID, width, height, samples, dim, depthFormat, createFlags);
}

void GfxDeviceClient::DestroyRenderSurface(RenderSurfaceHandle& rs)
{
    static bool logged = false;
    if (!Direct("DestroyRenderSurface", logged))
        return;
    m_RealDevice->DestroyRenderSurface(rs);
}

void GfxDeviceClient::SetRenderTargets(const GfxRenderTargetSetup& setup)
{
    static bool logged = false;
    if (!Direct("SetRenderTargets", logged))
        return;
    m_RealDevice->SetRenderTargets(setup);
}

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination)
{
    static bool logged = false;
    if (!Direct("ResolveColorSurface", logged))
        return;
    m_RealDevice->ResolveColorSurface(source, destination);
}

void GfxDeviceClient::DiscardContents(RenderSurfaceHandle& rs)
{
    static bool logged = false;
    if (!Direct("DiscardContents", logged))
        return;
    m_RealDevice->DiscardContents(rs);
}

void GfxDeviceClient::IgnoreNextUnresolveOnCurrentRenderTarget()
{
    static bool logged = false;
    if (!Direct("IgnoreNextUnresolveOnCurrentRenderTarget", logged))
        return;
    m_RealDevice->IgnoreNextUnresolveOnCurrentRenderTarget();
}

void GfxDeviceClient::IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs)
{
    static bool logged = false;
    if (!Direct("IgnoreNextUnresolveOnRS", logged))
        return;
    m_RealDevice->IgnoreNextUnresolveOnRS(rs);
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    static bool logged = false;
    if (!Direct("ResolveDepthIntoTexture", logged))
        return;
    m_RealDevice->ResolveDepthIntoTexture(colorHandle, depthHandle);
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderColorSurface(int index) const
{
    static bool logged = false;
    if (!Direct("GetActiveRenderColorSurface", logged))
        return RenderSurfaceHandle();
    return m_RealDevice->GetActiveRenderColorSurface(index);
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderDepthSurface() const
{
    static bool logged = false;
    if (!Direct("GetActiveRenderDepthSurface", logged))
        return RenderSurfaceHandle();
    return m_RealDevice->GetActiveRenderDepthSurface();
}

int GfxDeviceClient::GetActiveRenderTargetCount() const
{
    static bool logged = false;
    if (!Direct("GetActiveRenderTargetCount", logged))
        return 0;
    return m_RealDevice->GetActiveRenderTargetCount();
}

void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags)
{
    static bool logged = false;
    if (!Direct("SetSurfaceFlags", logged))
        return;
    m_RealDevice->SetSurfaceFlags(surf, flags, keepFlags);
}

void GfxDeviceClient::RegisterNativeTexture(TextureID texture, intptr_t nativeTex)
{
    static bool logged = false;
    if (!Direct("RegisterNativeTexture", logged))
        return;
    m_RealDevice->RegisterNativeTexture(texture, nativeTex);
}

void GfxDeviceClient::UnregisterNativeTexture(TextureID texture)
{
    static bool logged = false;
    if (!Direct("UnregisterNativeTexture", logged))
        return;
    m_RealDevice->UnregisterNativeTexture(texture);
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height, int format, int colorSpace)
{
    static bool logged = false;
    if (!Direct("UploadTextureSubData2D", logged))
        return;
    m_RealDevice->UploadTextureSubData2D(texture, srcData, srcSize, mipLevel, x, y, width, height, format, colorSpace);
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace)
{
    static bool logged = false;
    if (!Direct("UploadTextureCube", logged))
        return;
    m_RealDevice->UploadTextureCube(texture, srcData, srcSize, faceDataSize, size, format, mipCount, uploadFlags, colorSpace);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, int format, int mipCount, uint32_t uploadFlags)
{
    static bool logged = false;
    if (!Direct("UploadTexture3D", logged))
        return;
    m_RealDevice->UploadTexture3D(texture, srcData, srcSize, width, height, depth, format, mipCount, uploadFlags);
}

GfxDevice::SparseTileSize GfxDeviceClient::CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount, int colorSpace)
{
    static bool logged = false;
    if (!Direct("CreateSparseTexture", logged))
        return SparseTileSize();
    return m_RealDevice->CreateSparseTexture(texture, width, height, format, mipCount, colorSpace);
}

void GfxDeviceClient::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch)
{
    static bool logged = false;
    if (!Direct("UploadSparseTextureTile", logged))
        return;
    m_RealDevice->UploadSparseTextureTile(texture, tileX, tileY, mip, srcData, srcSize, srcPitch);
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height)
{
    static bool logged = false;
    if (!Direct("GrabIntoRenderTexture", logged))
        return;
    m_RealDevice->GrabIntoRenderTexture(rs, rd, x, y, width, height);
}

void GfxDeviceClient::SetActiveContext(void* context)
{
    static bool logged = false;
    if (!Direct("SetActiveContext", logged))
        return;
    m_RealDevice->SetActiveContext(context);
}

void GfxDeviceClient::ResetFrameStats()
{
    static bool logged = false;
    if (!Direct("ResetFrameStats", logged))
        return;
    m_RealDevice->ResetFrameStats();
}

void GfxDeviceClient::BeginFrameStats()
{
    static bool logged = false;
    if (!Direct("BeginFrameStats", logged))
        return;
    m_RealDevice->BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    static bool logged = false;
    if (!Direct("EndFrameStats", logged))
        return;
    m_RealDevice->EndFrameStats();
}

void GfxDeviceClient::SaveDrawStats()
{
    static bool logged = false;
    if (!Direct("SaveDrawStats", logged))
        return;
    m_RealDevice->SaveDrawStats();
}

void GfxDeviceClient::RestoreDrawStats()
{
    static bool logged = false;
    if (!Direct("RestoreDrawStats", logged))
        return;
    m_RealDevice->RestoreDrawStats();
}

void GfxDeviceClient::SynchronizeStats()
{
    static bool logged = false;
    if (!Direct("SynchronizeStats", logged))
        return;
    m_RealDevice->SynchronizeStats();
}

void GfxDeviceClient::SetGlobalDepthBias(float bias, float slopeBias)
{
    static bool logged = false;
    if (!Direct("SetGlobalDepthBias", logged))
        return;
    m_RealDevice->SetGlobalDepthBias(bias, slopeBias);
}

void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    static bool logged = false;
    if (!Direct("SetTextureName", logged))
        return;
    m_RealDevice->SetTextureName(texture, name);
}

void GfxDeviceClient::SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name)
{
    static bool logged = false;
    if (!Direct("SetRenderSurfaceName", logged))
        return;
    m_RealDevice->SetRenderSurfaceName(surface, name);
}

void GfxDeviceClient::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    static bool logged = false;
    if (!Direct("SetVertexBufferName", logged))
        return;
    m_RealDevice->SetVertexBufferName(buffer, name);
}

void GfxDeviceClient::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    static bool logged = false;
    if (!Direct("SetIndexBufferName", logged))
        return;
    m_RealDevice->SetIndexBufferName(buffer, name);
}

void GfxDeviceClient::SetGpuProgramName(GpuProgram* program, const char* name)
{
    static bool logged = false;
    if (!Direct("SetGpuProgramName", logged))
        return;
    m_RealDevice->SetGpuProgramName(program, name);
}

void GfxDeviceClient::InsertCustomMarker(int marker)
{
    static bool logged = false;
    if (!Direct("InsertCustomMarker", logged))
        return;
    m_RealDevice->InsertCustomMarker(marker);
}

void GfxDeviceClient::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size)
{
    static bool logged = false;
    if (!Direct("SetComputeBufferData", logged))
        return;
    m_RealDevice->SetComputeBufferData(buffer, data, size);
}

void GfxDeviceClient::GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t destSize)
{
    static bool logged = false;
    if (!Direct("GetComputeBufferData", logged))
        return;
    m_RealDevice->GetComputeBufferData(buffer, dest, destSize);
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset)
{
    static bool logged = false;
    if (!Direct("CopyComputeBufferCount", logged))
        return;
    m_RealDevice->CopyComputeBufferCount(source, destination, offset);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    static bool logged = false;
    if (!Direct("SetRandomWriteTargetTexture", logged))
        return;
    m_RealDevice->SetRandomWriteTargetTexture(index, texture);
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    static bool logged = false;
    if (!Direct("SetRandomWriteTargetBuffer", logged))
        return;
    m_RealDevice->SetRandomWriteTargetBuffer(index, buffer);
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    static bool logged = false;
    if (!Direct("ClearRandomWriteTargets", logged))
        return;
    m_RealDevice->ClearRandomWriteTargets();
}

ComputeProgramHandle GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    static bool logged = false;
    if (!Direct("CreateComputeProgram", logged))
        return ComputeProgramHandle();
    return m_RealDevice->CreateComputeProgram(code, codeSize);
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgramHandle& program)
{
    static bool logged = false;
    if (!Direct("DestroyComputeProgram", logged))
        return;
    m_RealDevice->DestroyComputeProgram(program);
}

void GfxDeviceClient::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs)
{
    static bool logged = false;
    if (!Direct("CreateComputeConstantBuffers", logged))
        return;
    m_RealDevice->CreateComputeConstantBuffers(count, sizes, outCBs);
}

void GfxDeviceClient::DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs)
{
    static bool logged = false;
    if (!Direct("DestroyComputeConstantBuffers", logged))
        return;
    m_RealDevice->DestroyComputeConstantBuffers(count, cbs);
}

void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags)
{
    static bool logged = false;
    if (!Direct("CreateComputeBuffer", logged))
        return;
    m_RealDevice->CreateComputeBuffer(id, count, stride, flags);
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID handle)
{
    static bool logged = false;
    if (!Direct("DestroyComputeBuffer", logged))
        return;
    m_RealDevice->DestroyComputeBuffer(handle);
}

void GfxDeviceClient::UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty, size_t dataSize, const uint8_t* data, const uint32_t* cbSizes, const uint32_t* cbOffsets, const int* bindPoints)
{
    static bool logged = false;
    if (!Direct("UpdateComputeConstantBuffers", logged))
        return;
    m_RealDevice->UpdateComputeConstantBuffers(count, cbs, cbDirty, dataSize, data, cbSizes, cbOffsets, bindPoints);
}

void GfxDeviceClient::UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints, unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount, const ComputeBufferID* inBuffers, const int* inBufferBindPoints, unsigned outBufferCount, const ComputeBufferID* outBuffers, const TextureID* outTextures, const uint32_t* outBufferBindPoints)
{
    static bool logged = false;
    if (!Direct("UpdateComputeResources", logged))
        return;
    m_RealDevice->UpdateComputeResources(texCount, textures, texBindPoints, samplerCount, samplers, inBufferCount, inBuffers, inBufferBindPoints, outBufferCount, outBuffers, outTextures, outBufferBindPoints);
}

void GfxDeviceClient::SetComputeProgram(ComputeProgramHandle program)
{
    static bool logged = false;
    if (!Direct("SetComputeProgram", logged))
        return;
    m_RealDevice->SetComputeProgram(program);
}

void GfxDeviceClient::DispatchComputeProgram(unsigned threadsX, unsigned threadsY, unsigned threadsZ)
{
    static bool logged = false;
    if (!Direct("DispatchComputeProgram", logged))
        return;
    m_RealDevice->DispatchComputeProgram(threadsX, threadsY, threadsZ);
}

void GfxDeviceClient::DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    static bool logged = false;
    if (!Direct("DrawNullGeometry", logged))
        return;
    m_RealDevice->DrawNullGeometry(topology, vertexCount, instanceCount);
}

void GfxDeviceClient::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, uint32_t bufferOffset)
{
    static bool logged = false;
    if (!Direct("DrawNullGeometryIndirect", logged))
        return;
    m_RealDevice->DrawNullGeometryIndirect(topology, bufferHandle, bufferOffset);
}

void GfxDeviceClient::SetStereoTarget(int eye)
{
    static bool logged = false;
    if (!Direct("SetStereoTarget", logged))
        return;
    m_RealDevice->SetStereoTarget(eye);
}

bool GfxDeviceClient::SetDisplayTarget(uint32_t displayId)
{
    static bool logged = false;
    if (!Direct("SetDisplayTarget", logged))
        return false;
    return m_RealDevice->SetDisplayTarget(displayId);
}

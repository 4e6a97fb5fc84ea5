#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/threaded/ClientCommands.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

const char* const GfxDeviceWorker::kThreadName = "KorvaGfxDeviceWorker";
int GfxDeviceWorker::lastCmd = 0;

namespace
{
template<class T> T Read(ThreadedStreamBuffer& queue)
{
    // A reserve past the limit may wait for the writer: the space read so far is given back first, or a run of
    // unreleased commands as long as the ring would keep the writer waiting forever.
    if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
        queue.GetReadPosition() + sizeof(T) > queue.GetReadLimit())
        queue.ReadReleaseData();
    return queue.ReadValueType<T>(4);
}
}

GfxDeviceWorker::GfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* mainQueue)
    : m_RealDevice(nullptr)
    , m_WorkerThread(nullptr)
    , m_CurrentQueue(mainQueue)
    , m_MainQueue(mainQueue)
    , m_PlaybackQueues(nullptr)
    , m_PlaybackLists(nullptr)
    , m_CallDepth(0)
    , m_MaxCallDepth(maxCallDepth)
    , m_CPUFence(0)
    , m_Quit(false)
{
    m_Stats.ResetFrame();
    if (maxCallDepth > 0)
    {
        m_PlaybackQueues = (ThreadedStreamBuffer*)KORVA_MALLOC_ALIGNED(
            kMemGfxThread, sizeof(ThreadedStreamBuffer) * maxCallDepth, 64);
        for (int i = 0; i < maxCallDepth; ++i)
            new (&m_PlaybackQueues[i]) ThreadedStreamBuffer();
        m_PlaybackLists = (ThreadedDisplayList**)KORVA_MALLOC_ALIGNED(
            kMemGfxThread, sizeof(ThreadedDisplayList*) * maxCallDepth, 16);
        std::memset(m_PlaybackLists, 0, sizeof(ThreadedDisplayList*) * maxCallDepth);
    }
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    if (m_WorkerThread != nullptr)
    {
        m_WorkerThread->WaitForExit(true);
        delete m_WorkerThread;
        m_WorkerThread = nullptr;
        // The thread gave the device (and its context) up when it ended; this thread takes it for the teardown.
        if (m_RealDevice != nullptr)
            m_RealDevice->AcquireThreadOwnership();
    }
    if (m_RealDevice != nullptr)
    {
        SetRealGfxDeviceThreadOwnership();
        if (GetUncheckedRealGfxDevice() == m_RealDevice)
            DestroyRealGfxDevice();
        else
            KORVA_DELETE(m_RealDevice, kMemGfxDevice);
        m_RealDevice = nullptr;
    }
    for (int i = 0; i < m_MaxCallDepth; ++i)
        m_PlaybackQueues[i].~ThreadedStreamBuffer();
    if (m_PlaybackQueues != nullptr)
        KORVA_FREE(kMemGfxThread, m_PlaybackQueues);
    if (m_PlaybackLists != nullptr)
        KORVA_FREE(kMemGfxThread, m_PlaybackLists);
}

GfxThreadableDevice* GfxDeviceWorker::Startup(GfxDeviceRenderer renderer, bool runOnThread, bool flag)
{
    GfxDevice* device = CreateRealGfxDevice(renderer, flag);
    if (device == nullptr)
        return nullptr;
    // Every real device of this platform is threadable.
    m_RealDevice = static_cast<GfxThreadableDevice*>(device);
    SetRealGfxDevice(m_RealDevice);
    if (runOnThread)
    {
        m_WorkerThread = new Thread();
        m_WorkerThread->SetName(kThreadName);
        // A context is current on one thread at a time: this thread lets go before the worker takes it.
        m_RealDevice->ReleaseThreadOwnership();
        m_WorkerThread->Run(RunGfxDeviceWorker, this, 0, GetDeviceWorkerProcessor());
        m_WorkerThread->SetPriority(GetDeviceWorkerPriority());
    }
    return m_RealDevice;
}

void* GfxDeviceWorker::RunGfxDeviceWorker(void* data)
{
    GfxDeviceWorker* worker = static_cast<GfxDeviceWorker*>(data);
    worker->m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership();
    worker->m_RealDevice->OnDeviceCreated(true);
    worker->Run();
    // Hands the context back so that the destroying thread can make it current.
    worker->m_RealDevice->ReleaseThreadOwnership();
    return nullptr;
}

void GfxDeviceWorker::Run()
{
    while (!m_Quit)
        RunCommand(*m_CurrentQueue);
}

void GfxDeviceWorker::RunCommandExt(int lastCommand, int command, ThreadedStreamBuffer& queue)
{
    char message[96];
    std::snprintf(message, sizeof(message), "Gfx command not handled: %d (Last command: %d)", command, lastCommand);
    ErrorString(message);
}

const void* GfxDeviceWorker::ReadBufferData(ThreadedStreamBuffer& queue, int size, bool byReference)
{
    if (byReference)
    {
        const void* pointer = Read<const void*>(queue);
        queue.ReadReleaseData();
        return pointer;
    }
    if ((size_t)size > queue.GetMaxNonStreamSize() && m_CallDepth <= 0)
    {
        m_TempBuffer.resize(size);
        queue.ReadReleaseData();
        queue.ReadStreamingData(m_TempBuffer.data(), size, 4, 4096);
        return m_TempBuffer.data();
    }
    queue.ReadReleaseData();
    return queue.GetReadDataPointer(((size_t)size + 3) & ~(size_t)3, 4);
}

void GfxDeviceWorker::FreeTempBuffer()
{
    std::vector<uint8_t>().swap(m_TempBuffer);
}

void GfxDeviceWorker::WaitOnCPUFence(uint32_t fence)
{
    while ((int32_t)(fence - GetCPUFence()) > 0)
        Thread::Sleep(0.001);
}

void GfxDeviceWorker::GetLastFrameStats(GfxDeviceStats& stats)
{
    Mutex::AutoLock lock(m_StatsMutex);
    stats.CopyAllDrawStats(m_Stats);
}

void GfxDeviceWorker::RunCommand(ThreadedStreamBuffer& queue)
{
    const int command = Read<int32_t>(queue);
    GfxThreadableDevice& device = *m_RealDevice;
    switch (command)
    {
    case kClientCmd_InvalidateState:
        device.InvalidateState();
        break;
    case kClientCmd_Clear:
    {
        const GfxCmdClear clear = Read<GfxCmdClear>(queue);
        device.Clear(clear.clearFlags, clear.color, clear.depth, clear.stencil);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetWireframe:
        device.SetWireframe(Read<int32_t>(queue) != 0);
        break;
    case kClientCmd_SetWorldMatrix:
        device.SetWorldMatrix(Read<Matrix4x4f>(queue));
        break;
    case kClientCmd_SetViewMatrix:
        device.SetViewMatrix(Read<Matrix4x4f>(queue));
        break;
    case kClientCmd_SetProjectionMatrix:
        device.SetProjectionMatrix(Read<Matrix4x4f>(queue));
        break;
    case kClientCmd_SetBackfaceMode:
        device.SetBackfaceMode((Read<uint32_t>(queue) & 0xFF) != 0);
        break;
    case kClientCmd_SetFFLighting:
    {
        const GfxCmdSetFFLighting lighting = Read<GfxCmdSetFFLighting>(queue);
        device.SetFFLighting(lighting.on != 0, lighting.separateSpecular != 0, lighting.colorMaterial);
        break;
    }
    case kClientCmd_SetFFColor:
    {
        const ColorRGBAf color = Read<ColorRGBAf>(queue);
        device.SetFFColor(color.GetPtr());
        break;
    }
    case kClientCmd_SetViewport:
        device.SetViewport(Read<RectInt>(queue));
        break;
    case kClientCmd_SetScissorRect:
        device.SetScissorRect(Read<RectInt>(queue));
        break;
    case kClientCmd_DisableScissor:
        device.DisableScissor();
        break;
    case kClientCmd_SetTexture:
    {
        const GfxCmdSetTexture t = Read<GfxCmdSetTexture>(queue);
        device.SetTexture((ShaderType)t.shaderType, t.unit, t.samplerUnit, t.texture, (TextureDimension)t.dimension,
                          t.bias);
        break;
    }
    case kClientCmd_SetTextureParams:
    {
        const GfxCmdSetTextureParams p = Read<GfxCmdSetTextureParams>(queue);
        device.SetTextureParams(p.texture, (TextureDimension)p.dimension, p.filter, p.wrap, p.anisoLevel,
                                p.hasMipMap != 0, p.colorSpace);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateGpuProgram:
    {
        const GfxCmdCreateGpuProgram p = Read<GfxCmdCreateGpuProgram>(queue);
        const std::string source(p.source != nullptr ? p.source : "");
        *p.result = device.CreateGpuProgram(source.c_str(), *p.output);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        Signal();
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_UploadTexture2D:
    {
        const GfxCmdUploadTexture2D u = Read<GfxCmdUploadTexture2D>(queue);
        const void* data = ReadBufferData(queue, u.size, (u.uploadFlags & 1) != 0);
        device.UploadTexture2D(u.texture, (TextureDimension)u.dimension, (const uint8_t*)data, u.size, u.width,
                               u.height, u.format, u.mipCount, u.uploadFlags, u.usageMode, u.colorSpace);
        FreeTempBuffer();
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DeleteTexture:
        device.DeleteTexture(Read<TextureID>(queue));
        queue.ReadReleaseData();
        break;
    case kClientCmd_BeginFrame:
        device.BeginFrame();
        break;
    case kClientCmd_EndFrame:
        device.EndFrame();
        break;
    case kClientCmd_PresentFrame:
    {
        const GfxCmdPresentFrame present = Read<GfxCmdPresentFrame>(queue);
        if (present.hasChannels)
        {
            const ChannelAssigns channels = Read<ChannelAssigns>(queue);
            device.PresentFrame(&channels);
        }
        else
            device.PresentFrame();
        if (present.signalPresent)
            m_EventSemaphores[kEventTypePresent].Signal();
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_FinishRendering:
        device.FinishRendering();
        Signal();
        break;
    case kClientCmd_InsertCPUFence:
        queue.ReadReleaseData();
        __atomic_store_n(&m_CPUFence, m_CPUFence + 1, __ATOMIC_RELEASE);
        break;
    case kClientCmd_ImmediateBegin:
    {
        const GfxCmdImmediateBegin begin = Read<GfxCmdImmediateBegin>(queue);
        if (begin.hasChannels)
        {
            const ChannelAssigns channels = Read<ChannelAssigns>(queue);
            device.ImmediateBegin((GfxPrimitiveType)begin.type, &channels);
        }
        else
            device.ImmediateBegin((GfxPrimitiveType)begin.type, nullptr);
        break;
    }
    case kClientCmd_ImmediateVertex:
    {
        const GfxCmdVector3 v = Read<GfxCmdVector3>(queue);
        device.ImmediateVertex(v.x, v.y, v.z);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_ImmediateNormal:
    {
        const GfxCmdVector3 v = Read<GfxCmdVector3>(queue);
        device.ImmediateNormal(v.x, v.y, v.z);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_ImmediateColor:
    {
        const ColorRGBAf c = Read<ColorRGBAf>(queue);
        device.ImmediateColor(c.r, c.g, c.b, c.a);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_ImmediateTexCoordAll:
    {
        const GfxCmdVector3 v = Read<GfxCmdVector3>(queue);
        device.ImmediateTexCoordAll(v.x, v.y, v.z);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_ImmediateTexCoord:
    {
        const GfxCmdImmediateTexCoord t = Read<GfxCmdImmediateTexCoord>(queue);
        device.ImmediateTexCoord(t.unit, t.x, t.y, t.z);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_ImmediateEnd:
        device.ImmediateEnd();
        queue.ReadReleaseData();
        break;
    case kClientCmd_CaptureScreenshot:
    {
        const GfxCmdCaptureScreenshot c = Read<GfxCmdCaptureScreenshot>(queue);
        *c.result = device.CaptureScreenshot(c.left, c.bottom, c.width, c.height, c.rgba32);
        queue.ReadReleaseData();
        Signal();
        break;
    }
    case kClientCmd_ReadbackImage:
    {
        const GfxCmdReadbackImage r = Read<GfxCmdReadbackImage>(queue);
        *r.result = device.ReadbackImage(*r.image, r.left, r.bottom, r.width, r.height, r.destX, r.destY);
        Signal();
        break;
    }
    case kClientCmd_AcquireThreadOwnership:
        device.ReleaseThreadOwnership();
        Signal();
        break;
    case kClientCmd_ReleaseThreadOwnership:
        device.AcquireThreadOwnership();
        SetRealGfxDeviceThreadOwnership();
        Signal();
        break;
    case kClientCmd_Quit:
        m_Quit = true;
        Signal();
        break;
    default:
        RunCommandExt(lastCmd, command, queue);
        return;
    }
    lastCmd = command;
}

GfxDeviceWorker* CreateGfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* queue)
{
    return KORVA_NEW(GfxDeviceWorker, kMemGfxThread)(maxCallDepth, queue);
}

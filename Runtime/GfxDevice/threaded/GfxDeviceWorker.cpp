/*
 * Replays graphics commands from a ThreadedStreamBuffer on the real device, either in a worker
 * thread's loop or on the calling thread through CallImmediate. A command is a 32-bit code and its
 * arguments, with no length to skip by, so the reads must match what was written in order and
 * size. RunCommand passes codes it has no case for to RunResourceCommand. Display lists run by
 * pointing m_CurrentQueue at a stack of read-only queues indexed by m_CallDepth. Results return
 * through client pointers or records, followed by Signal where a client waits. Startup must
 * succeed before a command runs.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/threaded/ClientCommands.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedResources.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Utilities/LogAssert.h"

const char* const GfxDeviceWorker::kThreadName = "KorvaGfxDeviceWorker";
// Code of the last command that was handled, kept for the message in RunCommandExt. It is static,
// so all workers share it, and a command nobody handles leaves it unchanged.
int GfxDeviceWorker::lastCmd = 0;

namespace
{
// Returns a pointer to a block inside the queue's own memory instead of a copy. The bytes belong
// to the writer again once their space is released, so a caller has to finish with the block
// before that.
const void* ReadBlock(ThreadedStreamBuffer& queue, size_t size, size_t alignment)
{
    // Rounds up to a multiple of 4: 5 bytes become (5 + 3) & ~3 = 8, and 8 stays 8. The writer has
    // to pad in the same way, or the next command code would be read from the wrong place.
    const size_t padded = (size + 3) & ~(size_t)3;
    // The alignment is added because aligning the read position can skip bytes before the block: 8
    // bytes at alignment 16 are tested as 24. A queue in another mode, such as the one over a
    // display list, has no writer to make room for, so nothing is released there.
    if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
        queue.GetReadPosition() + padded + alignment > queue.GetReadLimit())
        queue.ReadReleaseData();
    return queue.GetReadDataPointer(padded, alignment);
}

// Takes sizeof(T) bytes at 4-byte alignment, so T must have the same size and layout as the type
// that was written. The value is returned as a copy and stays usable after the queue space is
// released, unlike a pointer from ReadBlock.
template<class T> T Read(ThreadedStreamBuffer& queue)
{
    // A reserve past the limit may wait for the writer: the space read so far is given back first, or a run of
    // unreleased commands as long as the ring would keep the writer waiting forever.
    if (queue.GetMode() == ThreadedStreamBuffer::kModeThreaded &&
        queue.GetReadPosition() + sizeof(T) > queue.GetReadLimit())
        queue.ReadReleaseData();
    return queue.ReadValueType<T>(4);
}

// A debug name: its length with the terminating zero, then the characters.
const char* ReadName(ThreadedStreamBuffer& queue)
{
    const int32_t length = Read<int32_t>(queue);
    // A length of zero or less is followed by no characters, so nothing more is read. The name
    // "abc" arrives as the length 4 and four bytes.
    if (length <= 0)
        return "";
    const char* text = (const char*)ReadBlock(queue, (size_t)length, 4);
    // Uses the text only if its last byte is the terminating zero, for "abc" text[3]. Without that
    // test a device that reads up to the zero could run past the block; a name that fails it
    // becomes an empty one.
    return text != nullptr && text[length - 1] == 0 ? text : "";
}
}

// Both queue pointers start at mainQueue, which the destructor leaves alone, so it has to outlive
// the worker. maxCallDepth sets how deep display lists may nest. With 0 no playback arrays are
// allocated, and list calls are refused because the depth test 0 >= 0 already holds.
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
        // This is raw aligned memory, so the queues are built in it with placement new, and the
        // destructor has to end them one by one before it frees the memory.
        m_PlaybackQueues = (ThreadedStreamBuffer*)KORVA_MALLOC_ALIGNED(
            kMemGfxThread, sizeof(ThreadedStreamBuffer) * maxCallDepth, 64);
        for (int i = 0; i < maxCallDepth; ++i)
            new (&m_PlaybackQueues[i]) ThreadedStreamBuffer();
        m_PlaybackLists = (ThreadedDisplayList**)KORVA_MALLOC_ALIGNED(
            kMemGfxThread, sizeof(ThreadedDisplayList*) * maxCallDepth, 16);
        std::memset(m_PlaybackLists, 0, sizeof(ThreadedDisplayList*) * maxCallDepth);
    }
}

// Stops the thread first, then destroys the device, then frees the playback arrays, because a
// running thread could still use all of them. Run leaves its loop once m_Quit is set, which the
// quit command does, so that command has to be queued before the worker is destroyed.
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
        // Startup registered the device with SetRealGfxDevice. While it is still the registered
        // one, it goes through the matching global call; otherwise it is deleted directly. Taking
        // exactly one of the two branches keeps it from being destroyed twice.
        if (GetUncheckedRealGfxDevice() == m_RealDevice)
            DestroyRealGfxDevice();
        else
            KORVA_DELETE(m_RealDevice, kMemGfxDevice);
        m_RealDevice = nullptr;
    }
    // Freeing the memory runs no destructors, so the queues are ended by hand first. With a depth
    // of 0 the loop does nothing and the null array is not touched.
    for (int i = 0; i < m_MaxCallDepth; ++i)
        m_PlaybackQueues[i].~ThreadedStreamBuffer();
    if (m_PlaybackQueues != nullptr)
        KORVA_FREE(kMemGfxThread, m_PlaybackQueues);
    if (m_PlaybackLists != nullptr)
        KORVA_FREE(kMemGfxThread, m_PlaybackLists);
}

// Creates the device on the calling thread and, with runOnThread, passes its context to a new
// thread. On failure it returns null with no thread started and m_RealDevice still null. Without a
// thread the caller keeps the context and has to run the commands itself. The returned device
// stays owned by the worker, whose destructor destroys it.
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
        // From here on the new thread may use the worker at any moment. It starts by reading
        // m_RealDevice, so that pointer and the registered device have to be set before this call.
        m_WorkerThread->Run(RunGfxDeviceWorker, this, 0, GetDeviceWorkerProcessor());
        m_WorkerThread->SetPriority(GetDeviceWorkerPriority());
    }
    return m_RealDevice;
}

// Entry point of the thread; data is the worker that Startup passed in. The thread takes the
// context before its first device call and gives it up after the loop, which is what lets the
// destructor acquire it once WaitForExit has returned.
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

// Looks m_CurrentQueue up again for each command, because a list call or a list's end command can
// change it, and the next command then comes from another queue. m_Quit is tested between
// commands, so the command that sets it is the last one to run.
void GfxDeviceWorker::Run()
{
    while (!m_Quit)
        RunCommand(*m_CurrentQueue);
}

// Reports a command that neither switch knows. Its arguments stay unread, since their size is not
// known here. The message is at most 64 characters with two eleven-character numbers, so it fits
// the array.
void GfxDeviceWorker::RunCommandExt(int lastCommand, int command, ThreadedStreamBuffer& queue)
{
    char message[96];
    std::snprintf(message, sizeof(message), "Gfx command not handled: %d (Last command: %d)", command, lastCommand);
    ErrorString(message);
}

// Finds an upload's data in one of three ways: through a client pointer sent in the stream, by
// streaming large data into m_TempBuffer, or in place in the queue. The caller must use the result
// before it calls FreeTempBuffer or ReadReleaseData, and in the first case the client must keep
// its memory alive until the device has used it.
const void* GfxDeviceWorker::ReadBufferData(ThreadedStreamBuffer& queue, int size, bool byReference)
{
    if (byReference)
    {
        const void* pointer = Read<const void*>(queue);
        queue.ReadReleaseData();
        return pointer;
    }
    // Data above this size cannot be reserved in the ring in one piece, so it is collected in
    // m_TempBuffer while the writer is still sending it. During list playback m_CallDepth is above
    // 0, and data of any size is read in place from the list's memory.
    if ((size_t)size > queue.GetMaxNonStreamSize() && m_CallDepth <= 0)
    {
        m_TempBuffer.resize(size);
        queue.ReadReleaseData();
        queue.ReadStreamingData(m_TempBuffer.data(), size, 4, 4096);
        return m_TempBuffer.data();
    }
    // The space of the command's header goes back before the data is asked for, so a writer that
    // waits for room can go on and write it. The data itself is released later by the caller,
    // after the device call.
    queue.ReadReleaseData();
    return queue.GetReadDataPointer(((size_t)size + 3) & ~(size_t)3, 4);
}

// Swapping with an empty vector gives the memory back, where clear() would keep the capacity of
// the largest upload so far. It does no harm when the buffer was not used.
void GfxDeviceWorker::FreeTempBuffer()
{
    std::vector<uint8_t>().swap(m_TempBuffer);
}

// Plays a whole list on the calling thread before it returns, without going through the main
// queue. The reference taken here is dropped by the list's end command. Lists called from inside
// run in the same loop: from depth 0 the depth goes to 1, to 2 for an inner list, back to 1 and
// then to 0, where the loop stops.
void GfxDeviceWorker::CallImmediate(ThreadedDisplayList* list)
{
    if (list == nullptr)
        return;
    // Tested before AddRef, so a refused list keeps its reference count and the stack is not
    // written past its last slot.
    if (m_CallDepth >= m_MaxCallDepth)
    {
        ErrorString("Display list calls nested too deep");
        return;
    }
    list->AddRef();
    const int depth = m_CallDepth;
    m_PlaybackLists[m_CallDepth] = list;
    m_PlaybackQueues[m_CallDepth].CreateReadOnly(list->GetData(), list->GetSize());
    m_CurrentQueue = &m_PlaybackQueues[m_CallDepth];
    ++m_CallDepth;
    // The list's end command returns to the queue before it.
    while (m_CallDepth > depth && m_CurrentQueue != nullptr)
    {
        ThreadedStreamBuffer& queue = *m_CurrentQueue;
        // The position has reached the end of the data while the list is still on the stack, so
        // its end command never came. Reading another code would run past the list's memory.
        if (queue.GetReadPosition() >= queue.GetBufferSize())
        {
            ErrorString("Display list without its end command");
            break;
        }
        RunCommand(queue);
    }
}

// Blocks until the count advanced by the InsertCPUFence command reaches fence, sleeping between
// looks. It must not be called on the thread that runs the commands, because the count could then
// never move.
void GfxDeviceWorker::WaitOnCPUFence(uint32_t fence)
{
    // The signed difference keeps the order right when the counter wraps: with fence 2 and a count
    // of 0xFFFFFFFF it is 3, so the wait goes on, and with fence 5 and a count of 7 it is -2, so
    // the wait is over. This holds while the two are less than 2^31 apart.
    while ((int32_t)(fence - GetCPUFence()) > 0)
        Thread::Sleep(0.001);
}

// Copies the statistics stored by the last SynchronizeStats command, or the freshly reset ones if
// none has run. That command holds the same mutex while it writes, so the caller cannot get a mix
// of two frames.
void GfxDeviceWorker::GetLastFrameStats(GfxDeviceStats& stats)
{
    Mutex::AutoLock lock(m_StatsMutex);
    stats.CopyAllDrawStats(m_Stats);
}

// Runs exactly one command from the queue. Arguments are read as copies or blocks, the device is
// called, and the space is released after that. Many small state commands release nothing
// themselves; their space goes back with a later command's release, or when a read would pass the
// limit.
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
        // Only the low byte of the word counts: 0x101 gives true, 0x100 gives false.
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
        // A null source becomes an empty string, since a std::string must not be built from a null
        // pointer.
        const std::string source(p.source != nullptr ? p.source : "");
        *p.result = device.CreateGpuProgram(source.c_str(), *p.output);
        // The result and the output are written through pointers into the client's memory. The
        // fence keeps those writes ahead of the signal, so the client finds them complete when it
        // wakes.
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        Signal();
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_UploadTexture2D:
    {
        const GfxCmdUploadTexture2D u = Read<GfxCmdUploadTexture2D>(queue);
        // Bit 0 of uploadFlags says that the stream holds a pointer to the pixels and not the
        // pixels themselves: flags of 5 read a pointer, flags of 4 read the data.
        const void* data = ReadBufferData(queue, u.size, (u.uploadFlags & 1) != 0);
        device.UploadTexture2D(u.texture, (TextureDimension)u.dimension, (const uint8_t*)data, u.size, u.width,
                               u.height, u.format, u.mipCount, u.uploadFlags, u.usageMode, u.colorSpace);
        // The pixels may lie in the temporary buffer or in the queue, so both are given back after
        // the upload call and not before.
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
        // The channels are in the stream only when this flag is set. Reading them without it would
        // swallow the start of the next command.
        if (present.hasChannels)
        {
            const ChannelAssigns channels = Read<ChannelAssigns>(queue);
            device.PresentFrame(&channels);
        }
        else
            device.PresentFrame();
        // Posted after PresentFrame has returned, so a thread that waits for the event does not go
        // on before the device has presented.
        if (present.signalPresent)
            m_EventSemaphores[kEventTypePresent].Signal();
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_FinishRendering:
        device.FinishRendering();
        // Comes after the device call has returned, so the waiting client knows that the rendering
        // queued before this command has been finished.
        Signal();
        break;
    case kClientCmd_InsertCPUFence:
        queue.ReadReleaseData();
        // The new count is stored with release order after the earlier commands have run, so a
        // thread that reads it with acquire order also sees what they wrote. Adding to a plain
        // read is enough here, because the count is advanced on no thread but the one running
        // commands.
        __atomic_store_n(&m_CPUFence, m_CPUFence + 1, __ATOMIC_RELEASE);
        break;
    case kClientCmd_ImmediateBegin:
    {
        const GfxCmdImmediateBegin begin = Read<GfxCmdImmediateBegin>(queue);
        // Without channels in the stream the device gets a null pointer, and nothing more is read
        // for this command.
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
        // Immediate commands can come in long runs, one per vertex or attribute. Releasing after
        // each gives the writer room again without waiting for the end of the primitive. The
        // values were copied out, so nothing refers to the space any more.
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
        // The result and the pixel memory belong to the waiting client, so it may not be woken
        // before the device has filled them.
        Signal();
        break;
    }
    case kClientCmd_ReadbackImage:
    {
        // The image and the result are the client's own objects, used here from this thread. The
        // client has to leave them alone from queueing the command until the signal.
        const GfxCmdReadbackImage r = Read<GfxCmdReadbackImage>(queue);
        *r.result = device.ReadbackImage(*r.image, r.left, r.bottom, r.width, r.height, r.destX, r.destY);
        Signal();
        break;
    }
    case kClientCmd_AcquireThreadOwnership:
        // The command is named from the client's side: for the client to acquire the device, this
        // thread has to release it. The signal follows the release, so the client takes the
        // context when it is already free.
        device.ReleaseThreadOwnership();
        Signal();
        break;
    case kClientCmd_ReleaseThreadOwnership:
        // The reverse hand-over. The client must have released the context before it queued this
        // command, as a context is current on one thread at a time.
        device.AcquireThreadOwnership();
        SetRealGfxDeviceThreadOwnership();
        Signal();
        break;
    case kClientCmd_Quit:
        // Run sees the flag at its next test, so commands queued after this one are not executed.
        m_Quit = true;
        Signal();
        break;
    default:
        if (!RunResourceCommand(command, queue))
        {
            // Returns without reaching the assignment at the end, so lastCmd still names the last
            // command that did run, which helps to find where the stream went wrong.
            RunCommandExt(lastCmd, command, queue);
            return;
        }
        break;
    }
    lastCmd = command;
}

// Handles the second part of the command set, with the same reading rules as RunCommand. It
// returns false only for an unknown code, with nothing read after it. A known command that reports
// an error still returns true, since it has been dealt with.
bool GfxDeviceWorker::RunResourceCommand(int command, ThreadedStreamBuffer& queue)
{
    GfxThreadableDevice& device = *m_RealDevice;
    switch (command)
    {
    case kClientCmd_SetMaxBufferedFrames:
        device.SetMaxBufferedFrames(Read<int32_t>(queue));
        break;
    case kClientCmd_SetUserBackfaceMode:
        device.SetUserBackfaceMode(Read<uint32_t>(queue) != 0);
        break;
    case kClientCmd_SetForceCullMode:
        device.SetForceCullMode((CullMode)Read<int32_t>(queue));
        break;
    case kClientCmd_SetInvertProjectionMatrix:
        device.SetInvertProjectionMatrix(Read<uint32_t>(queue) != 0);
        break;
    case kClientCmd_SetSRGBWrite:
        device.SetSRGBWrite(Read<uint32_t>(queue) != 0);
        break;
    case kClientCmd_SetLODFade:
        device.SetLODFade(Read<float>(queue));
        break;
    case kClientCmd_SetFFLightmapScaleOffset:
        device.SetFFLightmapScaleOffset(Read<Vector4f>(queue));
        break;
    case kClientCmd_SetFFMaterial:
    {
        const GfxMaterialParams m = Read<GfxMaterialParams>(queue);
        device.SetFFMaterial(m.ambient.GetPtr(), m.diffuse.GetPtr(), m.specular.GetPtr(), m.emissive.GetPtr(),
                             m.shininess);
        break;
    }
    case kClientCmd_EnableFFFog:
        device.EnableFFFog(Read<GfxFogParams>(queue));
        break;
    case kClientCmd_DisableFFFog:
        device.DisableFFFog();
        break;
    case kClientCmd_DisableLights:
        device.DisableLights(Read<int32_t>(queue));
        break;
    case kClientCmd_SetLight:
    {
        // The index goes into a local first because C++ does not fix the order in which call
        // arguments are evaluated. Two reads in one argument list could take the values from the
        // stream in the wrong order, so commands with several values leave at most one read inside
        // the call.
        const int32_t index = Read<int32_t>(queue);
        device.SetLight(index, Read<GfxVertexLight>(queue));
        break;
    }
    case kClientCmd_SetAmbient:
        device.SetAmbient(Read<ColorRGBAf>(queue).GetPtr());
        break;
    case kClientCmd_SetGlobalDepthBias:
    {
        const float bias = Read<float>(queue);
        device.SetGlobalDepthBias(bias, Read<float>(queue));
        break;
    }
    case kClientCmd_SetStereoTarget:
        device.SetStereoTarget(Read<int32_t>(queue));
        break;
    case kClientCmd_InsertCustomMarker:
        device.InsertCustomMarker(Read<int32_t>(queue));
        break;

    // State objects.
    case kClientCmd_CreateBlendState:
    {
        // The client made the record and may already have queued commands that name it. The real
        // state is filled in here, and because commands run in order it is there before a later
        // SetBlendState looks it up through RealOf. The other state objects work in the same way.
        ClientDeviceBlendState* record = Read<ClientDeviceBlendState*>(queue);
        record->realState = device.CreateBlendState(record->sourceState);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateDepthState:
    {
        ClientDeviceDepthState* record = Read<ClientDeviceDepthState*>(queue);
        record->realState = device.CreateDepthState(record->sourceState);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateStencilState:
    {
        ClientDeviceStencilState* record = Read<ClientDeviceStencilState*>(queue);
        record->realState = device.CreateStencilState(record->sourceState);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateRasterState:
    {
        ClientDeviceRasterState* record = Read<ClientDeviceRasterState*>(queue);
        record->realState = device.CreateRasterState(record->sourceState);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetBlendState:
    {
        const DeviceBlendState* state = Read<const DeviceBlendState*>(queue);
        device.SetBlendState(RealOf(state), Read<float>(queue));
        break;
    }
    case kClientCmd_SetDepthState:
        device.SetDepthState(RealOf(Read<const DeviceDepthState*>(queue)));
        break;
    case kClientCmd_SetStencilState:
    {
        const DeviceStencilState* state = Read<const DeviceStencilState*>(queue);
        device.SetStencilState(RealOf(state), Read<int32_t>(queue));
        break;
    }
    case kClientCmd_SetRasterState:
        device.SetRasterState(RealOf(Read<const DeviceRasterState*>(queue)));
        break;

    // Textures, combiners and material values.
    case kClientCmd_CreateTextureCombiners:
    {
        ClientTextureCombiners* record = Read<ClientTextureCombiners*>(queue);
        const int32_t count = Read<int32_t>(queue);
        const uint32_t flags = Read<uint32_t>(queue);
        // Two booleans are packed into the low two bytes of flags: 0x0001 sets the first, 0x0100
        // the second and 0x0101 both.
        record->real = device.CreateTextureCombiners(count, record->bindings, nullptr, (flags & 0xFF) != 0,
                                                     ((flags >> 8) & 0xFF) != 0);
        break;
    }
    case kClientCmd_DeleteTextureCombiners:
    {
        ClientTextureCombiners* record = Read<ClientTextureCombiners*>(queue);
        // The real combiners go first, since the pointer to them is stored in the record that the
        // next line destroys.
        device.DeleteTextureCombiners(record->real);
        DestroyClientTextureCombiners(record);
        break;
    }
    case kClientCmd_SetTextureCombiners:
    {
        ClientTextureCombiners* record = Read<ClientTextureCombiners*>(queue);
        const size_t count = (size_t)record->count;
        const size_t envBytes = count * sizeof(TexEnvData);
        // The first block holds the count environment entries with count vectors right behind
        // them, rounded up to a multiple of 16: a sum of 72 bytes becomes (72 + 15) & ~15 = 80.
        // The vectors therefore start at block + envBytes, and a separate array of colors follows
        // the padded block.
        const size_t blockBytes = (envBytes + count * sizeof(Vector4f) + 15) & ~(size_t)15;
        const uint8_t* block = (const uint8_t*)ReadBlock(queue, blockBytes, 16);
        const Vector4f* colors = (const Vector4f*)ReadBlock(queue, count * sizeof(Vector4f), 4);
        if (block != nullptr && colors != nullptr)
            device.SetTextureCombinersThreadable(record->real, (const TexEnvData*)block,
                                                 (const Vector4f*)(block + envBytes), colors);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetMaterialProperties:
    {
        // Both counts come before the two arrays, as they give the sizes of the blocks to read.
        // The property block is then built from the arrays where they lie in the queue.
        const int32_t propertyCount = Read<int32_t>(queue);
        const int32_t floatCount = Read<int32_t>(queue);
        MaterialPropertyBlock::Property* properties = (MaterialPropertyBlock::Property*)ReadBlock(
            queue, propertyCount * sizeof(MaterialPropertyBlock::Property), 4);
        float* floats = (float*)ReadBlock(queue, floatCount * sizeof(float), 4);
        MaterialPropertyBlock block(properties, propertyCount, floats, floatCount);
        device.SetMaterialProperties(block);
        break;
    }
    case kClientCmd_UploadTextureSubData2D:
    {
        const GfxCmdUploadTextureSubData2D u = Read<GfxCmdUploadTextureSubData2D>(queue);
        const void* data = ReadBufferData(queue, u.size, false);
        device.UploadTextureSubData2D(u.texture, (const uint8_t*)data, u.size, u.mipLevel, u.x, u.y, u.width,
                                      u.height, u.format, u.colorSpace);
        FreeTempBuffer();
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_UploadTextureCube:
    {
        const GfxCmdUploadTextureCube u = Read<GfxCmdUploadTextureCube>(queue);
        const void* data = ReadBufferData(queue, u.size, (u.uploadFlags & 1) != 0);
        device.UploadTextureCube(u.texture, (const uint8_t*)data, u.size, u.faceDataSize, u.faceSize, u.format,
                                 u.mipCount, u.uploadFlags, u.colorSpace);
        FreeTempBuffer();
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_UploadTexture3D:
    {
        const GfxCmdUploadTexture3D u = Read<GfxCmdUploadTexture3D>(queue);
        const void* data = ReadBufferData(queue, u.size, (u.uploadFlags & 1) != 0);
        device.UploadTexture3D(u.texture, (const uint8_t*)data, u.size, u.width, u.height, u.depth, u.format,
                               u.mipCount, u.uploadFlags);
        FreeTempBuffer();
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateSparseTexture:
    {
        const GfxCmdCreateSparseTexture c = Read<GfxCmdCreateSparseTexture>(queue);
        *(GfxDevice::SparseTileSize*)c.result =
            device.CreateSparseTexture(c.texture, c.width, c.height, c.format, c.mipCount, c.colorSpace);
        queue.ReadReleaseData();
        Signal();
        break;
    }
    case kClientCmd_UploadSparseTextureTile:
    {
        const GfxCmdUploadSparseTextureTile u = Read<GfxCmdUploadSparseTextureTile>(queue);
        // A size of 0 means that no data follows in the stream, and the device gets a null pointer
        // for the tile.
        const void* data = u.size > 0 ? ReadBufferData(queue, u.size, false) : nullptr;
        device.UploadSparseTextureTile(u.texture, u.tileX, u.tileY, u.mip, (const uint8_t*)data, u.size,
                                       u.rowValue);
        FreeTempBuffer();
        break;
    }
    case kClientCmd_RegisterNativeTexture:
    {
        const GfxCmdRegisterNativeTexture r = Read<GfxCmdRegisterNativeTexture>(queue);
        device.RegisterNativeTexture(r.texture, r.nativeTex);
        break;
    }
    case kClientCmd_UnregisterNativeTexture:
        device.UnregisterNativeTexture(Read<TextureID>(queue));
        break;
    case kClientCmd_SetTextureName:
    {
        const TextureID texture = Read<TextureID>(queue);
        device.SetTextureName(texture, ReadName(queue));
        break;
    }

    // Programs.
    case kClientCmd_SetShadersMainThread:
    {
        GfxCmdSetShaders record = Read<GfxCmdSetShaders>(queue);
        // Code blocks follow the record in the order of the shader types, but only for types with
        // a size above 0; the others keep a null pointer. With sizes for types 0 and 2 alone, the
        // second block in the stream belongs to type 2.
        const uint8_t* buffers[kShaderTypeCount] = {};
        for (int type = 0; type < kShaderTypeCount; ++type)
            if (record.sizes[type] > 0)
                buffers[type] = (const uint8_t*)ReadBlock(queue, (size_t)record.sizes[type], 16);
        device.SetShadersThreadable(record.programs, record.params, buffers);
        break;
    }
    case kClientCmd_DestroySubProgram:
        device.DestroySubProgram(Read<Vireshold::SubProgram*>(queue));
        break;
    case kClientCmd_SetConstantBufferInfo:
    {
        const int32_t id = Read<int32_t>(queue);
        device.SetConstantBufferInfo(id, Read<int32_t>(queue));
        break;
    }
    case kClientCmd_SetGpuProgramName:
    {
        GpuProgram* program = Read<GpuProgram*>(queue);
        device.SetGpuProgramName(program, ReadName(queue));
        break;
    }

    // Buffers, declarations and draws.
    case kClientCmd_CreateIndexBuffer:
    {
        ThreadedIndexBuffer* proxy = Read<ThreadedIndexBuffer*>(queue);
        proxy->realBuffer = device.CreateIndexBuffer();
        break;
    }
    case kClientCmd_UpdateIndexBuffer:
    {
        const GfxCmdUpdateBuffer u = Read<GfxCmdUpdateBuffer>(queue);
        // Without hasData no bytes follow, and the device is given null along with the size.
        // Otherwise bit 0 of the flags chooses between a client pointer and data in the stream, as
        // for textures.
        const void* data = u.hasData ? ReadBufferData(queue, u.size, (u.flags & 1) != 0) : nullptr;
        device.UpdateIndexBuffer(RealOf((IndexBuffer*)u.buffer), (GfxBufferMode)u.mode, (GfxBufferLabel)u.label,
                                 (size_t)u.size, data, u.flags);
        break;
    }
    case kClientCmd_EndWriteIndices:
    case kClientCmd_EndWriteVertices:
    {
        const GfxCmdEndWriteBuffer w = Read<GfxCmdEndWriteBuffer>(queue);
        // The data is read before the range is checked, so a write that is refused still leaves
        // the queue at the start of the next command.
        const void* data = ReadBufferData(queue, (int)w.size, false);
        const bool indices = command == kClientCmd_EndWriteIndices;
        GfxBuffer* real = indices ? (GfxBuffer*)RealOf((IndexBuffer*)w.buffer) : (GfxBuffer*)RealOf((VertexBuffer*)w.buffer);
        const size_t size = real != nullptr ? real->GetBufferSize() : 0;
        // Offset and size are first tested alone and then as a sum. In a buffer of 100 bytes,
        // offset 60 and size 50 each pass, but 60 + 50 = 110 is refused. Without this the copy
        // below could write outside the buffer.
        if (real == nullptr || data == nullptr || w.offset > size || w.size > size || (size_t)w.offset + w.size > size)
        {
            ErrorString(indices ? "Illegal offset/size in BeginWriteIndices()" : "Illegal offset/size in BeginWriteVertices()");
            break;
        }
        // The client's begin and end arrive as this one command, so the real buffer is opened,
        // filled and closed here in one go. If it cannot be opened, both the copy and the end call
        // are left out.
        void* destination = indices ? device.BeginWriteIndices((IndexBuffer*)real, w.offset, w.size)
                                    : device.BeginWriteVertices((VertexBuffer*)real, w.offset, w.size);
        if (destination != nullptr)
        {
            std::memcpy(destination, data, w.size);
            if (indices)
                device.EndWriteIndices((IndexBuffer*)real, w.size);
            else
                device.EndWriteVertices((VertexBuffer*)real, w.size);
        }
        break;
    }
    case kClientCmd_DynamicVBOChunk:
    {
        DynamicVBO& vbo = device.GetDynamicVBO();
        const GfxCmdDynamicVBOChunk c = Read<GfxCmdDynamicVBOChunk>(queue);
        void* vertices = nullptr;
        void* indices = nullptr;
        // An index pointer is asked for only when the chunk has indices; otherwise null tells the
        // device that none are needed.
        const bool ok = vbo.GetChunk(c.stride, c.vertexCount, c.indexCount, (GfxPrimitiveType)c.topology, &vertices,
                                     c.indexCount > 0 ? &indices : nullptr);
        if (!ok)
            vertices = indices = nullptr;
        // A refused chunk's geometry is read and dropped.
        queue.ReadReleaseData();
        queue.ReadStreamingData(vertices, (size_t)c.vertexCount * c.stride, 4, 4096);
        // Indices take 2 bytes each, so 30 of them are 60 bytes. They follow the vertices in the
        // stream and are present only when the count is above 0.
        if (c.indexCount > 0)
            queue.ReadStreamingData(indices, (size_t)c.indexCount * 2, 4, 4096);
        // Only a chunk that was granted is released, with the same counts that were asked for.
        if (ok)
            vbo.ReleaseChunk(c.vertexCount, c.indexCount);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DynamicVBODrawChunk:
    {
        ChannelAssigns channels = Read<ChannelAssigns>(queue);
        VertexDeclaration* declaration = Read<VertexDeclaration*>(queue);
        device.GetDynamicVBO().DrawChunk(channels, RealOf(declaration));
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CallDisplayList:
    {
        // Prepares playback without running the list: it opens the list's data in the next free
        // slot and makes that the current queue, so the caller's loop goes on with the list's
        // first command. A null list is passed over.
        ThreadedDisplayList* list = Read<ThreadedDisplayList*>(queue);
        if (list == nullptr)
            break;
        list->Patch(queue);
        // A call recorded in a list takes a reference of its own at each replay; its end command drops it.
        const bool recorded = &queue != m_MainQueue;
        if (m_CallDepth >= m_MaxCallDepth)
        {
            ErrorString("Display list calls nested too deep");
            // A call from the main queue brought a reference for the end command to drop. A
            // refused list never reaches its end command, so the reference is dropped here. A
            // recorded call has not added one at this point.
            if (!recorded)
                list->Release(kMemGfxThread);
            break;
        }
        if (recorded)
            list->AddRef();
        m_PlaybackLists[m_CallDepth] = list;
        m_PlaybackQueues[m_CallDepth].CreateReadOnly(list->GetData(), list->GetSize());
        m_CurrentQueue = &m_PlaybackQueues[m_CallDepth];
        ++m_CallDepth;
        break;
    }
    case kClientCmd_DisplayListEnd:
    {
        // Without a list on the stack there is no slot to return from, and the decrement would
        // make the index negative.
        if (m_CallDepth < 1)
        {
            ErrorString("Display list end outside a display list");
            break;
        }
        // After the decrement the depth is the index of the finished list, and the slot below it
        // belongs to its caller. Going from 2 to 1 takes the list from slot 1 and continues with
        // slot 0; going from 1 to 0 continues with the main queue. The caller's queue kept its
        // read position, so it goes on right behind the call.
        --m_CallDepth;
        ThreadedDisplayList* list = m_PlaybackLists[m_CallDepth];
        m_PlaybackLists[m_CallDepth] = nullptr;
        m_CurrentQueue = m_CallDepth < 1 ? m_MainQueue : &m_PlaybackQueues[m_CallDepth - 1];
        // Releasing comes last, because it may free the data that the list's queue was reading; by
        // now m_CurrentQueue no longer points to that queue.
        if (list != nullptr)
            list->Release(kMemGfxThread);
        break;
    }
    case kClientCmd_DeleteIndexBuffer:
    {
        ThreadedIndexBuffer* proxy = Read<ThreadedIndexBuffer*>(queue);
        device.DeleteIndexBuffer(proxy->realBuffer);
        // The client leaves the deletion to this thread because commands queued earlier may still
        // use the proxy. They have all run when this one does. The real buffer goes first, as its
        // pointer is in the proxy.
        KORVA_DELETE(proxy, kMemGfxThread);
        break;
    }
    case kClientCmd_CreateVertexBuffer:
    {
        ThreadedVertexBuffer* proxy = Read<ThreadedVertexBuffer*>(queue);
        proxy->realBuffer = device.CreateVertexBuffer();
        break;
    }
    case kClientCmd_UpdateVertexBuffer:
    {
        const GfxCmdUpdateBuffer u = Read<GfxCmdUpdateBuffer>(queue);
        const void* data = u.hasData ? ReadBufferData(queue, u.size, (u.flags & 1) != 0) : nullptr;
        device.UpdateVertexBuffer(RealOf((VertexBuffer*)u.buffer), (GfxBufferMode)u.mode, (GfxBufferLabel)u.label,
                                  (size_t)u.size, data, u.flags);
        break;
    }
    case kClientCmd_DeleteVertexBuffer:
    {
        ThreadedVertexBuffer* proxy = Read<ThreadedVertexBuffer*>(queue);
        device.DeleteVertexBuffer(proxy->realBuffer);
        KORVA_DELETE(proxy, kMemGfxThread);
        break;
    }
    case kClientCmd_SetVertexBufferName:
    {
        VertexBuffer* buffer = Read<VertexBuffer*>(queue);
        device.SetVertexBufferName(RealOf(buffer), ReadName(queue));
        break;
    }
    case kClientCmd_SetIndexBufferName:
    {
        IndexBuffer* buffer = Read<IndexBuffer*>(queue);
        device.SetIndexBufferName(RealOf(buffer), ReadName(queue));
        break;
    }
    case kClientCmd_GetVertexDeclaration:
    {
        ThreadedVertexDeclaration* proxy = Read<ThreadedVertexDeclaration*>(queue);
        proxy->realDeclaration = device.GetVertexDeclaration(Read<VertexChannelsInfo>(queue));
        break;
    }
    case kClientCmd_DrawBuffers:
    {
        const GfxCmdDrawBuffers d = Read<GfxCmdDrawBuffers>(queue);
        const VertexStreamSource* streams = (const VertexStreamSource*)ReadBlock(
            queue, sizeof(VertexStreamSource) * d.streamCount, alignof(VertexStreamSource));
        const DrawBuffersRange* ranges = (const DrawBuffersRange*)ReadBlock(
            queue, sizeof(DrawBuffersRange) * d.rangeCount, alignof(DrawBuffersRange));
        // The streams are copied to a local array with the real buffers put in, so the recorded
        // ones stay as they are and a display list can be replayed. The count is limited to the
        // array's size, while the block read above still covers every stream that was sent.
        VertexStreamSource real[kMaxVertexStreams];
        const int streamCount = std::min((int)d.streamCount, (int)kMaxVertexStreams);
        for (int i = 0; i < streamCount; ++i)
            real[i] = { RealOf(streams[i].buffer), streams[i].stride };
        ChannelAssigns channels;
        // The command carries the channels as raw bytes, which are copied into a proper object for
        // the call.
        std::memcpy((void*)&channels, d.channels, sizeof(d.channels));
        device.DrawBuffers(RealOf(d.indexBuffer), real, streamCount, ranges, d.rangeCount, RealOf(d.declaration),
                           channels);
        queue.ReadReleaseData();
        break;
    }

    // Geometry jobs, dynamic batching, statistics and shared data.
    case kClientCmd_EndGeometryJobFrame:
        device.GetGeometryJobTasks().EndGeometryJobFrame(device);
        queue.ReadReleaseData();
        break;
    case kClientCmd_SyncGeometryJob:
        device.GetGeometryJobTasks().SyncGeometryJob(device, Read<uint32_t>(queue));
        break;
    case kClientCmd_ScheduleGeometryJobsInternal:
    {
        GeometryJobFunc function = (GeometryJobFunc)Read<void*>(queue);
        const uint32_t count = Read<uint32_t>(queue);
        // Patched in place: the jobs map the real buffers.
        GeometryJobInstruction* instructions = (GeometryJobInstruction*)ReadBlock(
            queue, sizeof(GeometryJobInstruction) * count, alignof(GeometryJobInstruction));
        if (instructions != nullptr)
        {
            for (uint32_t i = 0; i < count; ++i)
                instructions[i].vertexBuffer = RealOf(instructions[i].vertexBuffer);
            device.GetGeometryJobTasks().ScheduleGeometryJobs(device, function, instructions, count, true);
        }
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_BeginDynamicBatching:
    {
        const GfxCmdBeginDynamicBatching b = Read<GfxCmdBeginDynamicBatching>(queue);
        ChannelAssigns channels;
        std::memcpy((void*)&channels, b.channels, sizeof(b.channels));
        device.BeginDynamicBatching(channels, b.channelMask, b.stride, RealOf(b.declaration), b.maxVertices,
                                    b.maxIndices, (GfxPrimitiveType)b.topology);
        break;
    }
    case kClientCmd_DynamicBatchMesh:
    {
        const GfxCmdDynamicBatchMesh m = Read<GfxCmdDynamicBatchMesh>(queue);
        device.DynamicBatchMesh(m.matrix, m.vertexData, m.firstVertex, m.vertexCount, m.indices, m.indexCount,
                                m.transformFlags);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DynamicBatchBillboards:
    {
        // Two counted arrays follow each other: first the pointers, then the floats with a count
        // of their own. Three billboards take 24 bytes of pointers on a 64-bit target.
        const uint32_t count = Read<uint32_t>(queue);
        const void* billboards = ReadBlock(queue, sizeof(void*) * count, alignof(void*));
        const uint32_t floatCount = Read<uint32_t>(queue);
        const float* floats = (const float*)ReadBlock(queue, sizeof(float) * floatCount, 4);
        device.DynamicBatchBillboards(billboards, count, floats, floatCount);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DynamicBatchSprite:
    {
        const GfxCmdDynamicBatchSprite s = Read<GfxCmdDynamicBatchSprite>(queue);
        device.DynamicBatchSprite(&s.matrix, s.vertices, s.vertexCount, s.indices, s.indexCount, s.color);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_EndDynamicBatching:
        device.EndDynamicBatching((TransformType)Read<int32_t>(queue));
        queue.ReadReleaseData();
        break;
    case kClientCmd_AddStaticBatchStats:
    {
        const uint32_t primitives = Read<uint32_t>(queue);
        const uint32_t vertices = Read<uint32_t>(queue);
        device.AddStaticBatchStats(primitives, vertices, Read<uint32_t>(queue));
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_AddBatchingStats:
    {
        const int32_t primitives = Read<int32_t>(queue);
        const int32_t vertices = Read<int32_t>(queue);
        device.AddBatchingStats(primitives, vertices, Read<int32_t>(queue));
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_AddSetPassStat:
        device.AddSetPassStat();
        break;
    case kClientCmd_ReleaseSharedMeshData:
        device.ReleaseSharedMeshData(Read<SharedMeshData*>(queue));
        break;
    case kClientCmd_ReleaseSharedTextureData:
        device.ReleaseSharedTextureData(Read<SharedTextureData*>(queue));
        break;
    case kClientCmd_ResetFrameStats:
        device.ResetFrameStats();
        break;
    case kClientCmd_BeginFrameStats:
        device.GetFrameStats().BeginFrameStats();
        // Remembers how long this queue's reader has waited in total. EndFrameStats takes the
        // growth since then off the frame time: a total of 5.0 here and 5.4 there subtracts 0.4,
        // so waiting for commands does not count as rendering.
        m_ReaderWaitAtFrameStart = queue.GetTotalReaderWaitTime();
        break;
    case kClientCmd_EndFrameStats:
        device.GetFrameStats().EndRenderFrameStats();
        device.GetFrameStats().SubtractRenderFrameTime(
            (float)(queue.GetTotalReaderWaitTime() - m_ReaderWaitAtFrameStart));
        break;
    case kClientCmd_SaveDrawStats:
        device.SaveDrawStats();
        break;
    case kClientCmd_RestoreDrawStats:
        device.RestoreDrawStats();
        break;
    case kClientCmd_SynchronizeStats:
    {
        // Held for the whole copy, against GetLastFrameStats reading m_Stats from another thread.
        Mutex::AutoLock lock(m_StatsMutex);
        device.GetFrameStats().AccumulateUsedTextureUsage();
        m_Stats.CopyAllDrawStats(device.GetFrameStats());
        break;
    }

    // GPU skinning.
    case kClientCmd_CreateGPUSkinPoseBuffer:
    {
        ThreadedGPUSkinPoseBuffer* proxy = Read<ThreadedGPUSkinPoseBuffer*>(queue);
        proxy->realBuffer = device.CreateGPUSkinPoseBuffer();
        break;
    }
    case kClientCmd_DeleteGPUSkinPoseBuffer:
    {
        ThreadedGPUSkinPoseBuffer* proxy = Read<ThreadedGPUSkinPoseBuffer*>(queue);
        // There may be no real buffer behind the proxy, and then only the proxy is deleted.
        if (proxy->realBuffer != nullptr)
            device.DeleteGPUSkinPoseBuffer(proxy->realBuffer);
        KORVA_DELETE(proxy, kMemGfxThread);
        break;
    }
    case kClientCmd_UpdateSkinPoseBuffer:
    {
        ThreadedGPUSkinPoseBuffer* proxy = Read<ThreadedGPUSkinPoseBuffer*>(queue);
        const int32_t boneCount = Read<int32_t>(queue);
        // The byte size comes from the bone count, not from the stream: 10 matrices of 16 floats
        // are 640 bytes.
        const void* bones = ReadBufferData(queue, boneCount * (int)sizeof(Matrix4x4f), false);
        device.UpdateSkinPoseBuffer(proxy->realBuffer, (const Matrix4x4f*)bones, boneCount);
        break;
    }
    case kClientCmd_SkinOnGPU:
    {
        const GfxCmdSkinOnGPU s = Read<GfxCmdSkinOnGPU>(queue);
        device.SkinOnGPU({ RealOf(s.source.buffer), s.source.stride }, RealOf(s.sourceSkin), RealOf(s.poseBuffer),
                         RealOf(s.destination), s.vertexCount, s.bonesPerVertex, s.channelMask,
                         s.lastThisFrame != 0);
        queue.ReadReleaseData();
        break;
    }

    // Render surfaces and targets.
    case kClientCmd_CreateRenderColorSurface:
    {
        ClientDeviceRenderSurface* record = Read<ClientDeviceRenderSurface*>(queue);
        const GfxCmdCreateRenderColorSurface c = Read<GfxCmdCreateRenderColorSurface>(queue);
        record->realSurface = device.CreateRenderColorSurface(c.texture, c.width, c.height, c.samples, c.depth,
                                                              (TextureDimension)c.dimension, c.format,
                                                              c.createFlags).object;
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateRenderDepthSurface:
    {
        ClientDeviceRenderSurface* record = Read<ClientDeviceRenderSurface*>(queue);
        const GfxCmdCreateRenderDepthSurface c = Read<GfxCmdCreateRenderDepthSurface>(queue);
        record->realSurface = device.CreateRenderDepthSurface(c.texture, c.width, c.height, c.samples,
                                                              (TextureDimension)c.dimension, c.depthFormat,
                                                              c.createFlags).object;
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DestroyRenderSurface:
    {
        ClientDeviceRenderSurface* record = Read<ClientDeviceRenderSurface*>(queue);
        // If no real surface was created there is nothing for the device to destroy. The record is
        // deleted in either case, here and not by the client, since earlier commands in the queue
        // may still have needed it.
        if (record->realSurface != nullptr)
        {
            RenderSurfaceHandle real;
            real.object = record->realSurface;
            device.DestroyRenderSurface(real);
        }
        delete record;
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DiscardContents:
    {
        RenderSurfaceHandle handle;
        handle.object = Read<RenderSurfaceBase*>(queue);
        RenderSurfaceHandle real = RealOf(handle);
        device.DiscardContents(real);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetRenderTargets:
        // The setup in the stream names the client's surfaces, which the device does not know, so
        // they are exchanged for the real ones before the targets are set.
        device.SetRenderTargets(RealRenderTargets(Read<GfxRenderTargetSetup>(queue), device));
        queue.ReadReleaseData();
        break;
    case kClientCmd_ResolveColorSurface:
    {
        RenderSurfaceHandle source, destination;
        // The source comes first in the stream and the destination second. Swapping the two reads
        // would resolve in the wrong direction.
        source.object = Read<RenderSurfaceBase*>(queue);
        destination.object = Read<RenderSurfaceBase*>(queue);
        device.ResolveColorSurface(RealOf(source), RealOf(destination));
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_ResolveDepthIntoTexture:
    {
        RenderSurfaceHandle color, depth;
        color.object = Read<RenderSurfaceBase*>(queue);
        depth.object = Read<RenderSurfaceBase*>(queue);
        device.ResolveDepthIntoTexture(RealOf(color), RealOf(depth));
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetSurfaceFlags:
    {
        RenderSurfaceHandle surface;
        surface.object = Read<RenderSurfaceBase*>(queue);
        const uint32_t flags = Read<uint32_t>(queue);
        device.SetSurfaceFlags(RealOf(surface), flags, Read<uint32_t>(queue));
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_GrabIntoRenderTexture:
    {
        const GfxCmdGrabIntoRenderTexture g = Read<GfxCmdGrabIntoRenderTexture>(queue);
        RenderSurfaceHandle source, depth;
        source.object = g.source;
        depth.object = g.depth;
        device.GrabIntoRenderTexture(RealOf(source), RealOf(depth), g.x, g.y, g.width, g.height);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetRenderSurfaceName:
    {
        RenderSurfaceHandle surface;
        surface.object = Read<RenderSurfaceBase*>(queue);
        device.SetRenderSurfaceName(RealOf(surface).object, ReadName(queue));
        break;
    }

    // Frames and control.
    case kClientCmd_SetActiveContext:
        device.SetActiveContext(Read<void*>(queue));
        // The client waits for this, so that it does not go on before the device has changed its
        // context.
        Signal();
        break;
    case kClientCmd_SetDisplayTarget:
        device.SetDisplayTarget(Read<uint32_t>(queue));
        break;

    // Compute.
    case kClientCmd_SetComputeBufferData:
    {
        const ComputeBufferID buffer = Read<ComputeBufferID>(queue);
        const uint32_t size = Read<uint32_t>(queue);
        const void* data = ReadStreamed(queue, size);
        device.SetComputeBufferData(buffer, data, size);
        break;
    }
    case kClientCmd_GetComputeBufferData:
    {
        const ComputeBufferID buffer = Read<ComputeBufferID>(queue);
        const uint32_t size = Read<uint32_t>(queue);
        // The pointer leads into the memory of the waiting client. The device fills it before the
        // signal, and the client has to keep it valid until then.
        void* destination = Read<void*>(queue);
        device.GetComputeBufferData(buffer, destination, size);
        queue.ReadReleaseData();
        Signal();
        break;
    }
    case kClientCmd_CopyComputeBufferCount:
    {
        const ComputeBufferID source = Read<ComputeBufferID>(queue);
        const ComputeBufferID destination = Read<ComputeBufferID>(queue);
        device.CopyComputeBufferCount(source, destination, Read<uint32_t>(queue));
        break;
    }
    case kClientCmd_SetRandomWriteTargetTexture:
    {
        const int32_t index = Read<int32_t>(queue);
        device.SetRandomWriteTargetTexture(index, Read<TextureID>(queue));
        break;
    }
    case kClientCmd_SetRandomWriteTargetBuffer:
    {
        const int32_t index = Read<int32_t>(queue);
        device.SetRandomWriteTargetBuffer(index, Read<ComputeBufferID>(queue));
        break;
    }
    case kClientCmd_ClearRandomWriteTargets:
        device.ClearRandomWriteTargets();
        break;
    case kClientCmd_CreateComputeProgram:
    {
        ClientComputeProgram* record = Read<ClientComputeProgram*>(queue);
        const uint32_t size = Read<uint32_t>(queue);
        const void* code = ReadStreamed(queue, size);
        record->real = device.CreateComputeProgram((const uint8_t*)code, size);
        break;
    }
    case kClientCmd_DestroyComputeProgram:
    {
        ClientComputeProgram* record = Read<ClientComputeProgram*>(queue);
        device.DestroyComputeProgram(record->real);
        KORVA_DELETE(record, kMemGfxThread);
        break;
    }
    case kClientCmd_CreateComputeConstantBuffers:
    {
        // The limit keeps the loops inside the fixed arrays. The writer has to keep to the same
        // limit, because entries beyond it would stay in the stream and be taken for the next
        // command.
        const uint32_t count = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        ClientConstantBuffer* records[kGfxCmdMaxComputeListEntries];
        uint32_t sizes[kGfxCmdMaxComputeListEntries];
        ConstantBufferHandle real[kGfxCmdMaxComputeListEntries];
        for (uint32_t i = 0; i < count; ++i)
        {
            records[i] = Read<ClientConstantBuffer*>(queue);
            sizes[i] = records[i]->size;
        }
        device.CreateComputeConstantBuffers(count, sizes, real);
        // Copies the real handles back into the client's records by position, so later commands
        // can find them through RealOf.
        for (uint32_t i = 0; i < count; ++i)
            records[i]->real = real[i];
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_DestroyComputeConstantBuffers:
    {
        const uint32_t count = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        ConstantBufferHandle real[kGfxCmdMaxComputeListEntries];
        for (uint32_t i = 0; i < count; ++i)
        {
            ClientConstantBuffer* record = Read<ClientConstantBuffer*>(queue);
            // The handle is copied out before its record is deleted. A null record gives an empty
            // handle, which keeps the entries in step with the count passed to the device.
            real[i] = record != nullptr ? record->real : ConstantBufferHandle();
            if (record != nullptr)
                KORVA_DELETE(record, kMemGfxThread);
        }
        device.DestroyComputeConstantBuffers(count, real);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_CreateComputeBuffer:
    {
        const ComputeBufferID id = Read<ComputeBufferID>(queue);
        const uint32_t count = Read<uint32_t>(queue);
        const uint32_t stride = Read<uint32_t>(queue);
        device.CreateComputeBuffer(id, count, stride, Read<uint32_t>(queue));
        break;
    }
    case kClientCmd_DestroyComputeBuffer:
        device.DestroyComputeBuffer(Read<ComputeBufferID>(queue));
        break;
    case kClientCmd_UpdateComputeConstantBuffers:
    {
        const uint32_t count = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        const uint32_t dirty = Read<uint32_t>(queue);
        ConstantBufferHandle real[kGfxCmdMaxComputeListEntries];
        uint32_t sizes[kGfxCmdMaxComputeListEntries];
        uint32_t offsets[kGfxCmdMaxComputeListEntries];
        int bindPoints[kGfxCmdMaxComputeListEntries];
        for (uint32_t i = 0; i < count; ++i)
        {
            const GfxCmdConstantBufferUpdate u = Read<GfxCmdConstantBufferUpdate>(queue);
            ConstantBufferHandle handle;
            handle.object = u.record;
            real[i] = RealOf(handle);
            sizes[i] = u.size;
            offsets[i] = u.offset;
            bindPoints[i] = u.bindPoint;
        }
        // The size and the bytes of all the buffers follow after the whole list of entries, as one
        // piece of data that the sizes and offsets refer to.
        const uint32_t dataSize = Read<uint32_t>(queue);
        const void* data = ReadStreamed(queue, dataSize);
        device.UpdateComputeConstantBuffers(count, real, dirty, dataSize, (const uint8_t*)data, sizes, offsets,
                                            bindPoints);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_UpdateComputeResources:
    {
        // Four lists follow in the stream: textures, samplers, input buffers and outputs, each
        // with its count directly in front. A list with a count of 0 still sends that count. An
        // output entry always carries both a buffer and a texture, then its bind point.
        TextureID textures[kGfxCmdMaxComputeListEntries];
        int texBindPoints[kGfxCmdMaxComputeListEntries];
        unsigned samplers[kGfxCmdMaxComputeListEntries];
        ComputeBufferID inBuffers[kGfxCmdMaxComputeListEntries];
        int inBindPoints[kGfxCmdMaxComputeListEntries];
        ComputeBufferID outBuffers[kGfxCmdMaxComputeListEntries];
        TextureID outTextures[kGfxCmdMaxComputeListEntries];
        uint32_t outBindPoints[kGfxCmdMaxComputeListEntries];
        const uint32_t texCount = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        for (uint32_t i = 0; i < texCount; ++i)
        {
            textures[i] = Read<TextureID>(queue);
            texBindPoints[i] = Read<int32_t>(queue);
        }
        const uint32_t samplerCount = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        for (uint32_t i = 0; i < samplerCount; ++i)
            samplers[i] = Read<uint32_t>(queue);
        const uint32_t inCount = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        for (uint32_t i = 0; i < inCount; ++i)
        {
            inBuffers[i] = Read<ComputeBufferID>(queue);
            inBindPoints[i] = Read<int32_t>(queue);
        }
        const uint32_t outCount = std::min(Read<uint32_t>(queue), (uint32_t)kGfxCmdMaxComputeListEntries);
        for (uint32_t i = 0; i < outCount; ++i)
        {
            outBuffers[i] = Read<ComputeBufferID>(queue);
            outTextures[i] = Read<TextureID>(queue);
            outBindPoints[i] = Read<uint32_t>(queue);
        }
        device.UpdateComputeResources(texCount, textures, texBindPoints, samplerCount, samplers, inCount, inBuffers,
                                      inBindPoints, outCount, outBuffers, outTextures, outBindPoints);
        queue.ReadReleaseData();
        break;
    }
    case kClientCmd_SetComputeProgram:
    {
        ComputeProgramHandle handle;
        handle.object = Read<void*>(queue);
        device.SetComputeProgram(RealOf(handle));
        break;
    }
    case kClientCmd_DispatchComputeProgram:
    {
        // The command starts with a pointer that is not passed on here. It still has to be read,
        // or the three group counts would be taken from the wrong place.
        Read<void*>(queue);
        const uint32_t x = Read<uint32_t>(queue);
        const uint32_t y = Read<uint32_t>(queue);
        device.DispatchComputeProgram(x, y, Read<uint32_t>(queue));
        break;
    }
    case kClientCmd_DrawNullGeometry:
    {
        const int32_t topology = Read<int32_t>(queue);
        const int32_t vertexCount = Read<int32_t>(queue);
        device.DrawNullGeometry((GfxPrimitiveType)topology, vertexCount, Read<int32_t>(queue));
        break;
    }
    case kClientCmd_DrawNullGeometryIndirect:
    {
        const int32_t topology = Read<int32_t>(queue);
        const ComputeBufferID buffer = Read<ComputeBufferID>(queue);
        device.DrawNullGeometryIndirect((GfxPrimitiveType)topology, buffer, Read<uint32_t>(queue));
        break;
    }
    default:
        // Nothing was read beyond the code itself, and RunCommand reports the command.
        return false;
    }
    return true;
}

// Copies the data into m_TempBuffer whatever its size, inside a display list too, where
// ReadBufferData could return a pointer into the queue. The result is good until the next use of
// that buffer. The memory is kept for later calls until something calls FreeTempBuffer.
const void* GfxDeviceWorker::ReadStreamed(ThreadedStreamBuffer& queue, size_t size)
{
    m_TempBuffer.resize(size);
    queue.ReadReleaseData();
    queue.ReadStreamingData(m_TempBuffer.data(), size, 4, 4096);
    return m_TempBuffer.data();
}

// The caller owns the new worker, which has no device until its Startup is called. It is allocated
// under kMemGfxThread, so it has to be deleted under the same label.
GfxDeviceWorker* CreateGfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* queue)
{
    return KORVA_NEW(GfxDeviceWorker, kMemGfxThread)(maxCallDepth, queue);
}

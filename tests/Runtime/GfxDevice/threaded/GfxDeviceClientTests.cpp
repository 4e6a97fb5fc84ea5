// The device client and its worker over the recording device (made by this program's own real-device factory):
// creation flags, the record layout in the ring, buffer data, frame pacing, fences, ownership, synchronous
// results and the worker's command loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/threaded/ClientCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "CommandRecordingDevice.h"
#include "fakes/RecordingGfxDevice.h"

// This program's real devices are recording devices.
GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer, bool forceRef)
{
    // Renderers other than these three get null, and RealDeviceAndFailures relies on that: it
    // passes kGfxRendererNull to make client creation fail.
    if (renderer != kGfxRendererOpenGLES20 && renderer != kGfxRendererOpenGLES30 && renderer != kGfxRendererMetal)
        return nullptr;
    // Allocated under kMemGfxDevice, the same label DestroyDevice frees with, because a device
    // made with kClientDeviceCreateReal reaches the test directly and is deleted there.
    return KORVA_NEW(CommandRecordingDevice, kMemGfxDevice)(renderer);
}

namespace
{
// The creation line is compared as a whole, newline included, so a change to the log text has to
// be made here too.
const char kCreatingThreaded[] = "GfxDevice: creating device client; threaded=1\n";
const char kCreatingNonThreaded[] = "GfxDevice: creating device client; threaded=0\n";

// Frees a client or a real device. The global pointer is cleared first if it refers to this
// device, so that it never points at freed memory.
void DestroyDevice(GfxDevice* device)
{
    if (GetUncheckedGfxDevice() == device)
        SetGfxDevice(nullptr);
    KORVA_DELETE(device, kMemGfxDevice);
}

// A client made through the factory, destroyed at the end of the scope.
struct Client
{
    // The cast to GfxDeviceClient is unchecked, so flags must not include kClientDeviceCreateReal,
    // which makes the factory return the real device itself.
    explicit Client(uint32_t flags, size_t ringSize = kGfxClientRingSize)
    {
        device = static_cast<GfxDeviceClient*>(CreateClientGfxDevice(kGfxRendererOpenGLES30, flags, ringSize));
        // A bare client has no real device, so real stays null and Calls() must not be used on it.
        if (device != nullptr && device->GetRealDevice() != nullptr)
            real = static_cast<RecordingGfxDevice*>(device->GetRealDevice());
    }
    ~Client()
    {
        if (device != nullptr)
            DestroyDevice(device);
        // The threading mode is global and outlives the client; putting it back to direct keeps
        // one test's mode out of the next.
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
    // The calls the real device has seen once the worker has run everything written so far.
    std::vector<std::string> Calls()
    {
        // The real device may be running on the worker thread. FinishRendering waits until the
        // queue is drained, so the list is complete and no longer changing when it is copied.
        device->FinishRendering();
        std::vector<std::string> calls = real->Calls();
        // Drops the one entry that the call above added itself, so the result can be compared with
        // a list recorded on a device called directly. An earlier FinishRendering stays in the
        // list.
        if (!calls.empty() && calls.back() == "FinishRendering()")
            calls.pop_back();
        return calls;
    }
    GfxDeviceClient* device = nullptr;
    RecordingGfxDevice* real = nullptr;
};

// The 32-bit words of the queue from a byte offset.
std::vector<uint32_t> Words(const ThreadedStreamBuffer& queue, size_t offset, size_t count)
{
    // Copies count * 4 bytes straight from the ring memory without wrapping, so the range must lie
    // inside the buffer. It does not move the read position, which lets a test look at records
    // whether or not a worker consumes them.
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), queue.GetBuffer() + offset, count * 4);
    return words;
}

// Gives the bit pattern of a float, since the ring is compared as 32-bit words and a numeric
// conversion would turn 0.25 into 0.
uint32_t Bits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

TEST(GfxDeviceClientCreation, FlagsChooseTheConfiguration)
{
    // Each row is a flag value and the configuration it must give. Flags 17 are 16 + 1: the client
    // still serializes into a queue, but the worker has no thread of its own. Flags 8 give a
    // client with neither worker nor real device.
    const struct
    {
        uint32_t flags;
        bool client;
        bool worker;
        bool workerThread;
        bool threaded;
        GfxThreadingMode mode;
        const char* line;
    } cases[] = {
        { 0, true, true, false, false, kGfxThreadingModeNonThreaded, kCreatingNonThreaded },
        { 1, true, true, true, true, kGfxThreadingModeThreaded, kCreatingThreaded },
        { 17, true, true, false, true, kGfxThreadingModeThreaded, kCreatingThreaded },
        { 8, true, false, false, false, kGfxThreadingModeNonThreaded, kCreatingNonThreaded },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        LogCapture log;
        Client client(c.flags);
        ASSERT_NE(client.device, nullptr);
        // The capture starts before the client is made, so exactly one line means that creation
        // logs its configuration and nothing else.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text, c.line);
        EXPECT_EQ(GetGfxThreadingMode(), c.mode);
        EXPECT_EQ(client.device->IsThreaded(), c.threaded);
        EXPECT_EQ(client.device->IsSerializing(), c.threaded);
        GfxDeviceWorker* worker = client.device->GetGfxDeviceWorker();
        // The null state is asserted against the table before the worker is used, so a missing
        // worker in rows 0, 1 and 17 ends the test instead of being dereferenced below.
        ASSERT_EQ(worker != nullptr, c.worker);
        if (worker == nullptr)
        {
            // Bare: the defaults of a client without a real device.
            EXPECT_EQ(client.device->GetRealDevice(), nullptr);
            EXPECT_EQ((int)client.device->GetRenderer(), 0);
            EXPECT_TRUE(client.device->UsesOpenGLTextureCoords());
            EXPECT_FALSE(client.device->UsesHalfTexelOffset());
            EXPECT_EQ(client.device->GetMaxBufferedFrames(), 1);
            EXPECT_EQ(client.device->GetCurrentGPU(), 0);
            continue;
        }
        EXPECT_EQ(worker->GetMaxCallDepth(), 4);
        EXPECT_EQ(worker->GetDeviceWorkerProcessor(), -1);
        EXPECT_EQ(worker->GetDeviceWorkerPriority(), kNormalPriority);
        // Without a worker thread the real device belongs to the calling thread; with one, the
        // ownership has moved and the caller is no longer the owner.
        ASSERT_EQ(worker->GetThread() != nullptr, c.workerThread);
        if (c.workerThread)
        {
            EXPECT_STREQ(worker->GetThread()->GetName(), "KorvaGfxDeviceWorker");
            EXPECT_TRUE(worker->GetThread()->IsRunning());
            EXPECT_FALSE(IsRealGfxDeviceThreadOwner());
        }
        else
            EXPECT_TRUE(IsRealGfxDeviceThreadOwner());
        ASSERT_NE(client.real, nullptr);
        EXPECT_EQ(client.device->GetRenderer(), kGfxRendererOpenGLES30);
        EXPECT_EQ(&GetRealGfxDevice(), client.real);
        // A worker alone does not imply a queue: flags 0 have a worker but no command queue,
        // because that client is not serializing.
        if (c.threaded)
            EXPECT_EQ(client.device->GetCommandQueue()->GetBufferSize(), kGfxClientRingSize);
        else
            EXPECT_EQ(client.device->GetCommandQueue(), nullptr);
    }
    // The worker destroyed the real device with the client.
    EXPECT_EQ(GetUncheckedRealGfxDevice(), nullptr);
}

TEST(GfxDeviceClientCreation, RealDeviceAndFailures)
{
    {
        LogCapture log;
        // The mode is set to a value other than direct first, so the check below shows that
        // creating a real device leaves the mode alone rather than resetting it.
        SetGfxThreadingMode(kGfxThreadingModeNonThreaded);
        GfxDevice* device = CreateClientGfxDevice(kGfxRendererOpenGLES20, kClientDeviceCreateReal | 1);
        ASSERT_NE(device, nullptr);
        // The two casts tell the device types apart: the factory returned the recording device
        // itself, not a client wrapped around it.
        EXPECT_NE(dynamic_cast<RecordingGfxDevice*>(device), nullptr);
        EXPECT_EQ(dynamic_cast<GfxDeviceClient*>(device), nullptr);
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeNonThreaded);
        DestroyDevice(device);
    }
    for (uint32_t flags : { 0u, 1u })
    {
        // Starts from threaded so that the reset to direct after a failed creation is visible.
        // Both the threaded and the non-threaded path must clean up this way and leave no global
        // device behind.
        SetGfxThreadingMode(kGfxThreadingModeThreaded);
        EXPECT_EQ(CreateClientGfxDevice(kGfxRendererNull, flags), nullptr) << flags;
        EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
        EXPECT_EQ(GetUncheckedGfxDevice(), nullptr);
    }
}

// One simple frame, on the real device directly and through each configuration: the real device sees the same.
void SimpleFrame(GfxDevice& device)
{
    // The sequence ends with the scissor off, which lets the caller check that the cached
    // rectangle survives DisableScissor. Arguments are mostly distinct, so swapped or dropped
    // parameters change the recorded calls.
    const float clearColor[4] = { 0.2f, 0.4f, 0.6f, 1.0f };
    const float color[4] = { 1.0f, 0.6f, 0.2f, 1.0f };
    Matrix4x4f matrix = Matrix4x4f::identity;
    matrix.Get(0, 3) = 0.25f;
    device.InvalidateState();
    device.BeginFrame();
    device.SetViewport(RectInt(0, 0, 64, 32));
    device.SetScissorRect(RectInt(4, 4, 40, 20));
    device.Clear(kGfxClearColor | kGfxClearDepth, clearColor, 1.0f, 3);
    // The view matrix has to come before the world matrix, because setting the view resets the
    // world matrix to identity; in the other order the cached 0.25 would be lost.
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(matrix);
    device.SetWorldMatrix(matrix);
    device.SetBackfaceMode(true);
    device.SetWireframe(false);
    device.SetFFLighting(false, true, 2);
    device.SetFFColor(color);
    device.SetTexture(kShaderFragment, 1, 2, 77, kTexDim2D, 0.5f);
    device.SetTextureParams(77, kTexDim2D, 1, 2, 3, true, 1);
    device.ImmediateBegin(kPrimitiveTriangles, nullptr);
    device.ImmediateColor(1.0f, 0.0f, 0.0f, 1.0f);
    device.ImmediateNormal(0.0f, 0.0f, 1.0f);
    device.ImmediateTexCoordAll(0.5f, 0.5f, 0.0f);
    device.ImmediateTexCoord(1, 0.25f, 0.75f, 0.0f);
    device.ImmediateVertex(-1.0f, -1.0f, 0.0f);
    device.ImmediateVertex(1.0f, -1.0f, 0.0f);
    device.ImmediateVertex(0.0f, 1.0f, 0.0f);
    device.ImmediateEnd();
    device.DisableScissor();
    device.DeleteTexture(77);
    device.EndFrame();
}

TEST(GfxDeviceClientCommands, FrameReachesTheRealDeviceAsCalledDirectly)
{
    CommandRecordingDevice direct;
    // The reference run makes its device the global one, as the client runs do, and clears the
    // pointer afterwards because direct lives on this stack frame.
    SetGfxDevice(&direct);
    SimpleFrame(direct);
    SetGfxDevice(nullptr);
    // Guards the comparison below: two empty call lists would be equal and prove nothing.
    ASSERT_FALSE(direct.Calls().empty());
    for (uint32_t flags : { 0u, 1u, 17u })
    {
        SCOPED_TRACE(flags);
        LogCapture log;
        Client client(flags);
        ASSERT_NE(client.real, nullptr);
        SetGfxDevice(client.device);
        // Calls made during startup may still be on their way to the worker. They are drained
        // before the list is cleared, so that only the frame itself is compared.
        client.device->FinishRendering();
        client.real->ClearCalls();
        SimpleFrame(*client.device);
        EXPECT_EQ(client.Calls(), direct.Calls());
        EXPECT_FALSE(log.HasError(""));
        // Cached answers on the calling thread.
        EXPECT_EQ(client.device->GetViewport(), RectInt(0, 0, 64, 32));
        EXPECT_FALSE(client.device->IsScissorEnabled());
        EXPECT_EQ(client.device->GetScissorRect(), RectInt(4, 4, 40, 20));
        EXPECT_EQ(client.device->GetWorldMatrix().Get(0, 3), 0.25f);
        EXPECT_EQ(client.device->GetProjectionMatrix().Get(0, 3), 0.25f);
    }
}

TEST(GfxDeviceClientCommands, ViewMatrixResetsTheWorldMatrixAndWorldViewFollowsTheDirtyBits)
{
    Client client(1);
    Matrix4x4f world = Matrix4x4f::identity;
    world.Get(0, 3) = 2.0f;
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(1, 3) = 3.0f;
    // The world matrix is set before the view on purpose: the view call must discard it, and the
    // getter must return identity until the world is set again.
    client.device->SetWorldMatrix(world);
    client.device->SetViewMatrix(view);
    EXPECT_EQ(std::memcmp(&client.device->GetWorldMatrix(), &Matrix4x4f::identity, sizeof(Matrix4x4f)), 0);
    client.device->SetWorldMatrix(world);
    Matrix4x4f worldView;
    client.device->GetWorldViewMatrix(worldView);
    // World moves x by 2 and view moves y by 3, so the combined matrix has to show both
    // translations, 2 and 3. A product built from a stale world matrix would lack the 2.
    EXPECT_EQ(worldView.Get(0, 3), 2.0f);
    EXPECT_EQ(worldView.Get(1, 3), 3.0f);
    EXPECT_EQ(std::memcmp(&client.device->GetViewMatrix(), &view, sizeof(Matrix4x4f)), 0);
}

TEST(GfxDeviceClientCommands, RecordsAreWholeWordsInCommandOrder)
{
    // Bare and threaded: the ring is written but nothing reads it.
    Client client(kClientDeviceBare | kClientDeviceThreaded, 4096);
    ThreadedStreamBuffer& queue = *client.device->GetCommandQueue();
    const float clearColor[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    client.device->SetWireframe(true);
    client.device->SetBackfaceMode(true);
    client.device->SetFFLighting(true, false, 3);
    client.device->SetViewport(RectInt(1, 2, 3, 4));
    client.device->Clear(7, clearColor, 0.5f, 9);
    client.device->PresentFrame();
    client.device->PresentFrame();
    // Each record is a command id followed by its parameters in whole words. The two flags of
    // SetFFLighting share one word: true and false read as 0x00000001, with the first flag in the
    // low byte, and the 3 follows in its own word.
    const std::vector<uint32_t> expected = {
        kClientCmd_SetWireframe, 1,
        kClientCmd_SetBackfaceMode, 1,
        kClientCmd_SetFFLighting, 0x00000001, 3,
        kClientCmd_SetViewport, 1, 2, 3, 4,
        kClientCmd_Clear, 7, Bits(0.25f), Bits(0.5f), Bits(0.75f), Bits(1.0f), Bits(0.5f), 9,
        // Only the first present asks for the signal; each carries the next frame number.
        kClientCmd_PresentFrame, 0x00000001, 1,
        kClientCmd_PresentFrame, 0x00000000, 2,
    };
    EXPECT_EQ(Words(queue, 0, expected.size()), expected);
    // The write position counts bytes: the records take 2 + 2 + 3 + 5 + 8 + 3 + 3 = 26 words, so
    // it must stand at 104.
    EXPECT_EQ(queue.GetWritePosition(), expected.size() * 4);
}

TEST(GfxDeviceClientCommands, RecordsThatPassTheRingEndAreFoundAtItsStart)
{
    // A 256-byte ring: every fourth matrix record runs past the end and moves to offset 0.
    Client client(1, 256);
    ASSERT_NE(client.real, nullptr);
    client.device->FinishRendering();
    client.real->ClearCalls();
    RecordingGfxDevice direct;
    for (int i = 0; i < 24; ++i)
    {
        Matrix4x4f matrix = Matrix4x4f::identity;
        // The loop index makes each matrix different, so a record that was skipped, repeated or
        // read from an old lap of the ring shows up in the comparison. A matrix and a mode record
        // take 68 + 8 = 76 bytes; three pairs fill 228 of the 256.
        matrix.Get(0, 3) = (float)i;
        client.device->SetWorldMatrix(matrix);
        direct.SetWorldMatrix(matrix);
        client.device->SetBackfaceMode((i & 1) != 0);
        direct.SetBackfaceMode((i & 1) != 0);
    }
    EXPECT_EQ(client.Calls(), direct.Calls());
    // Proves that the ring really wrapped. Without it the test would also pass on a buffer large
    // enough to hold all 24 pairs in one run.
    EXPECT_GT(client.device->GetCommandQueue()->GetWriteBase(), 0u);
}

TEST(GfxDeviceClientBufferData, ByReferenceStreamedOrInPlace)
{
    // The two sizes lie on either side of GetMaxNonStreamSize, which decides between streaming and
    // one block in the ring. As the client is bare, nothing drains the queue and a whole upload
    // has to fit.
    const int kStreamed = 5 * 1024 * 1024;
    const int kInPlace = 3 * 1024 * 1024;
    std::vector<uint8_t> pixels(kStreamed);
    // i * 7 alone repeats every 256 bytes, which would make all 4096-byte pieces look alike. The i
    // >> 12 term adds one per piece, so neighbouring pieces differ and a swapped piece is noticed.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint8_t)(i * 7 + (i >> 12));
    // Offset of the data behind the record: four bytes of command id plus the fixed parameters.
    const size_t record = 4 + kGfxCmdUploadTexture2DSize;
    const struct
    {
        const char* what;
        int size;
        uint32_t uploadFlags;
    } cases[] = {
        { "by reference", kStreamed, 1 },
        { "streamed", kStreamed, 0 },
        { "in place", kInPlace, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Client client(kClientDeviceBare | kClientDeviceThreaded);
        ThreadedStreamBuffer& queue = *client.device->GetCommandQueue();
        client.device->UploadTexture2D(5, kTexDim2D, pixels.data(), c.size, 1024, c.size / 4096, 4, 1,
                                       c.uploadFlags, 0, 0);
        EXPECT_EQ(Words(queue, 0, 4), (std::vector<uint32_t>{ kClientCmd_UploadTexture2D, 5, kTexDim2D,
                                                             (uint32_t)c.size }));
        if (c.uploadFlags & 1)
        {
            const uint8_t* pointer = nullptr;
            // With flag 1 the ring holds just the caller's pointer, so the pixels must stay alive
            // until the record has been read. It is copied out bytewise because the offset need
            // not be aligned for a pointer.
            std::memcpy(&pointer, queue.GetBuffer() + record, sizeof(pointer));
            EXPECT_EQ(pointer, pixels.data());
            EXPECT_EQ(queue.GetWritePosition(), record + sizeof(pointer));
        }
        else if (c.size > (int)queue.GetMaxNonStreamSize())
        {
            // Total length, then pieces of 4096 bytes each followed by the marker.
            EXPECT_EQ(Words(queue, record, 1)[0], (uint32_t)c.size);
            const size_t piece = 4096 + 4;
            EXPECT_EQ(std::memcmp(queue.GetBuffer() + record + 4, pixels.data(), 4096), 0);
            EXPECT_EQ(Words(queue, record + 4 + 4096, 1)[0], ThreadedStreamBuffer::kStreamingMarker);
            EXPECT_EQ(std::memcmp(queue.GetBuffer() + record + 4 + piece, pixels.data() + 4096, 4096), 0);
            // The marker follows the last piece as well: 5 MB gives 1280 pieces of 4100 bytes,
            // 5248000 bytes after the record and the length word.
            EXPECT_EQ(queue.GetWritePosition(), record + 4 + (size_t)c.size / 4096 * piece);
        }
        else
        {
            EXPECT_EQ(std::memcmp(queue.GetBuffer() + record, pixels.data(), c.size), 0);
            EXPECT_EQ(queue.GetWritePosition(), record + (size_t)c.size);
        }
    }
}

TEST(GfxDeviceClientBufferData, UploadsReachTheRealDeviceByteForByte)
{
    // 5 MB + 6 leaves a last piece that is neither full nor a multiple of four bytes, 3 MB goes
    // through in one block, and 10 bytes end in the middle of a word. All must arrive without lost
    // or added bytes.
    const int sizes[] = { 5 * 1024 * 1024 + 6, 3 * 1024 * 1024, 10 };
    for (uint32_t flags : { 1u, 17u })
    {
        SCOPED_TRACE(flags);
        Client client(flags);
        for (int size : sizes)
        {
            std::vector<uint8_t> pixels(size);
            for (int i = 0; i < size; ++i)
                pixels[i] = (uint8_t)(i * 13 + (i >> 10));
            client.device->UploadTexture2D(9, kTexDim2D, pixels.data(), size, 1, 1, 4, 1, 0, 0, 0);
            // The upload must have run before the recorded bytes are read, and before pixels goes
            // out of scope at the end of this pass.
            client.device->FinishRendering();
            const RecordingGfxDevice::TextureUpload* upload = client.real->LastUploadOf(9);
            ASSERT_NE(upload, nullptr);
            EXPECT_EQ(upload->bytes, pixels) << size;
            // The streaming buffer is given back after each upload.
            EXPECT_EQ(client.device->GetGfxDeviceWorker()->GetTempBufferCapacity(), 0u);
        }
    }
}

TEST(GfxDeviceClientPacing, BeginFrameWaitsForTheOnePendingPresent)
{
    Client client(1);
    client.device->BeginFrame();
    client.device->EndFrame();
    client.device->PresentFrame();
    EXPECT_TRUE(client.device->IsPresentPending());
    // One present is already pending, so this one is sent without a request for a signal; a second
    // signal would have no wait to match it.
    client.device->PresentFrame();
    // Waits once, for the first present; the second asked for no signal.
    client.device->BeginFrame();
    EXPECT_FALSE(client.device->IsPresentPending());
    client.device->EndFrame();
    client.device->PresentFrame();
    client.device->BeginFrame();
    client.device->EndFrame();
    // The count can be read without draining the queue: the last BeginFrame waited for the third
    // present, so the worker has already run it.
    EXPECT_EQ(client.real->GetPresentCount(), 3);
}

TEST(GfxDeviceClientFences, InsertedFencesAreWaitedForAndUnknownOnesRefused)
{
    {
        Client client(1);
        // Created after the client, so the creation line is not captured and the line counts below
        // cover fence messages alone.
        LogCapture log;
        // The next fence has not been inserted, so the worker would never reach it. The wait has
        // to log an error and return instead of blocking for good.
        client.device->WaitOnCPUFence(client.device->GetNextCPUFence());
        EXPECT_TRUE(log.HasError("CPU fence is invalid or very old!"));
        const uint32_t first = client.device->InsertCPUFence();
        const uint32_t second = client.device->InsertCPUFence();
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 2u);
        EXPECT_EQ(client.device->GetNextCPUFence(), 3u);
        client.device->WaitOnCPUFence(second);
        // At least, not exactly: the wait promises that the fence was reached, not that the worker
        // stopped there.
        EXPECT_GE(client.device->GetGfxDeviceWorker()->GetCPUFence(), 2u);
        // Reached already: returns at once.
        client.device->WaitOnCPUFence(first);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    {
        // Without a queue there is nothing to wait for: fences are all 0, and even a number that
        // was never handed out is accepted without an error.
        Client client(0);
        LogCapture log;
        EXPECT_EQ(client.device->InsertCPUFence(), 0u);
        EXPECT_EQ(client.device->GetNextCPUFence(), 0u);
        client.device->WaitOnCPUFence(12);
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(GfxDeviceClientOwnership, NestedPairsMoveTheDeviceOnce)
{
    Client client(1);
    ThreadedStreamBuffer& queue = *client.device->GetCommandQueue();
    client.device->FinishRendering();
    client.real->ClearCalls();
    const size_t start = queue.GetWritePosition();
    client.device->AcquireThreadOwnership();
    // The outermost acquire writes one bare command id, four bytes. The nested acquire and its
    // release must leave the write position where it is, since just the count changes.
    EXPECT_EQ(queue.GetWritePosition(), start + 4);
    EXPECT_EQ(Words(queue, start, 1)[0], (uint32_t)kClientCmd_AcquireThreadOwnership);
    client.device->AcquireThreadOwnership();
    EXPECT_FALSE(client.device->IsSerializing());
    EXPECT_TRUE(IsRealGfxDeviceThreadOwner());
    // While owned, calls run on this thread at once.
    client.device->SetViewport(RectInt(0, 0, 8, 8));
    // Read without FinishRendering on purpose: a call that had gone through the queue might not be
    // recorded yet, so the entry shows that it ran directly.
    ASSERT_EQ(client.real->Calls().size(), 1u);
    client.device->ReleaseThreadOwnership();
    EXPECT_EQ(queue.GetWritePosition(), start + 4);
    EXPECT_FALSE(client.device->IsSerializing());
    client.device->ReleaseThreadOwnership();
    EXPECT_EQ(queue.GetWritePosition(), start + 8);
    EXPECT_EQ(Words(queue, start + 4, 1)[0], (uint32_t)kClientCmd_ReleaseThreadOwnership);
    EXPECT_TRUE(client.device->IsSerializing());
    EXPECT_FALSE(IsRealGfxDeviceThreadOwner());
    EXPECT_EQ(client.device->GetThreadOwnershipCount(), 0);
}

TEST(GfxDeviceClientOwnership, InvalidStateIsHandledOnTheCallingThread)
{
    Client client(1);
    // The device is scripted and its startup calls drained before the list is cleared, so the
    // expected list holds only what HandleInvalidState causes.
    client.real->SetValidState(false);
    client.real->SetRestorable(true);
    client.device->BeginFrame();
    client.device->FinishRendering();
    client.real->ClearCalls();
    EXPECT_TRUE(client.device->HandleInvalidState());
    // The open frame is closed before the real device handles its state and opened again
    // afterwards, so the caller still finds itself inside a frame and owes the EndFrame below.
    EXPECT_TRUE(client.device->GetInsideFrame());
    EXPECT_TRUE(client.device->IsSerializing());
    // Releasing the render textures puts the back buffer back first.
    const std::vector<std::string> expected = { "Handle(null, null, 1.000000)", "SetRenderTargets({})", "EndFrame()",
                                                "HandleInvalidState()", "BeginFrame()" };
    EXPECT_EQ(client.Calls(), expected);
    client.device->EndFrame();
}

TEST(GfxDeviceClientSynchronous, ResultsComeFromTheWorker)
{
    Client client(1);
    client.real->ScriptGpuProgram("program text", RecordingGfxDevice::ScriptedGpuProgram::kSupported);
    CreateGpuProgramOutput output;
    GpuProgram* program = client.device->CreateGpuProgram("program text", output);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(static_cast<RecordedGpuProgram*>(program)->source, "program text");
    // The program is handed over to the caller, who has to delete it.
    delete program;

    // The scripted failure exists only on the real device, so a false result can only have come
    // back from there; a client that did not wait for the answer could not know it.
    client.real->SetCaptureFails(true);
    uint8_t pixels[16] = {};
    EXPECT_FALSE(client.device->CaptureScreenshot(0, 0, 2, 2, pixels));
    Image image(2, 2, kTexFormatRGBA32);
    EXPECT_FALSE(client.device->ReadbackImage(image, 0, 0, 2, 2, 0, 0));
    const std::vector<std::string> calls = client.Calls();
    ASSERT_GE(calls.size(), 3u);
    // Counted from the end, because the calls made at startup stand in front of these three.
    EXPECT_EQ(calls[calls.size() - 3], "CreateGpuProgram(program text)");
    EXPECT_EQ(calls[calls.size() - 2], "CaptureScreenshot(0, 0, 2, 2)");
    // rfind with position 0 matches at the start only, so this is a prefix test that leaves the
    // arguments open.
    EXPECT_EQ(calls.back().rfind("ReadbackImage(", 0), 0u);
}

TEST(GfxDeviceWorkerCommands, UnhandledIdsAreReportedWithThePreviousCommand)
{
    ThreadedStreamBuffer unused;
    GfxDeviceWorker* worker = CreateGfxDeviceWorker(4, &unused);
    // Started without a thread, so RunCommand can be called from the test and runs the commands
    // right here.
    ASSERT_NE(worker->Startup(kGfxRendererOpenGLES30, false, false), nullptr);
    // Three bare ids without parameters. 10002 has no handler, and the one before it is 10001,
    // which the error must name. The command after it must still run, so an unknown id takes up
    // just its own word.
    const uint32_t words[] = { kClientCmd_InvalidateState, 10002, kClientCmd_DisableScissor };
    ThreadedStreamBuffer queue;
    queue.CreateReadOnly(words, sizeof(words));
    LogCapture log;
    worker->RunCommand(queue);
    worker->RunCommand(queue);
    worker->RunCommand(queue);
    EXPECT_TRUE(log.HasError("Gfx command not handled: 10002 (Last command: 10001)"));
    EXPECT_EQ(GfxDeviceWorker::lastCmd, kClientCmd_DisableScissor);
    const std::vector<std::string> calls = static_cast<RecordingGfxDevice*>(worker->GetRealDevice())->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "DisableScissor()");
    // Deleting the worker also destroys the real device that Startup created, which the check
    // below confirms.
    KORVA_DELETE(worker, kMemGfxThread);
    EXPECT_EQ(GetUncheckedRealGfxDevice(), nullptr);
}
}

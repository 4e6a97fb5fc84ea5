// Display lists of the device client over the recording device: a pass setup recorded once replays with the
// current values of the global properties it read, through the worker (threaded) and inline (non-threaded);
// the patches, the client's caches after a replay, references and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ClientScope.h"
#include "CommandRecordingDevice.h"
#include "LogCapture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

namespace
{
// Builds a property name straight from a number, with no string lookup. The number is the whole
// identity, so two constants with the same number would share one value in the context.
Vireshold::FastPropertyName Name(int index)
{
    Vireshold::FastPropertyName name;
    name.index = index;
    return name;
}

const Vireshold::FastPropertyName kListAlphaRef = Name(7001);
const Vireshold::FastPropertyName kListColor = Name(7002);
const Vireshold::FastPropertyName kListFogColor = Name(7003);

// Writes all three globals into the context's own property sheet. A replay reads them from the
// context handed to Call, so calling this between two replays changes the result without a new
// recording.
void SetGlobals(Vireshold::ShaderPassContext& context, float alpha, const Vector4f& color, const Vector4f& fog)
{
    context.m_Properties.SetFloat(kListAlphaRef, alpha);
    context.m_Properties.SetVector(kListColor, color);
    context.m_Properties.SetVector(kListFogColor, fog);
}

// A pass setup whose alpha reference, colour and fog colour are global properties.
GfxDisplayList* RecordPass(GfxDeviceClient& d, Vireshold::ShaderPassContext& context, bool& produced)
{
    // Created before BeginRecording, so the creation stays out of the list: it is logged once and
    // no replay repeats it.
    DeviceBlendState* blend = d.CreateBlendState(GfxBlendState());
    d.BeginRecording();
    EXPECT_TRUE(d.IsRecording());
    d.RecordSetBlendState(blend, Vireshold::FloatVal::Property(kListAlphaRef), nullptr, context);
    Vireshold::VectorVal color;
    color.name = kListColor;
    d.RecordSetFFColor(color, nullptr, context);
    Vireshold::VectorVal fogColor;
    fogColor.name = kListFogColor;
    // Only the fog colour is a property here. The mode 1 and the values 2, 8 and 0.5 are
    // constants, so they are stored in the list's bytes and need no patch.
    d.RecordEnableFFFog(Vireshold::FloatVal::Constant(1.0f), Vireshold::FloatVal::Constant(2.0f),
                        Vireshold::FloatVal::Constant(8.0f), Vireshold::FloatVal::Constant(0.5f), fogColor, nullptr,
                        context);
    GfxDisplayList* list = nullptr;
    // EndRecording also plays the new list once, so the caller finds these commands in the
    // device's log before it makes any Call of its own.
    produced = d.EndRecording(&list, context);
    EXPECT_FALSE(d.IsRecording());
    return list;
}

// The calls one run of RecordPass's list must leave in the log, in recording order. std::to_string
// prints six decimals, so an alpha of 0.25 is expected as "0.250000", while the fog constants are
// written in short form.
std::vector<std::string> PassCalls(float alpha, const char* color, const char* fog)
{
    return { std::string("SetBlendState(own, ") + std::to_string(alpha) + ")", std::string("SetFFColor(") + color + ")",
             std::string("EnableFFFog(1, ") + fog + ", 2, 8, 0.5)" };
}

TEST(GfxDeviceClientDisplayLists, ReplaysTakeTheCurrentGlobals)
{
    for (uint32_t flags : { 0u, 1u, 17u })
    {
        // Names the flag value in a failure message, since the same expectations must hold for
        // every pass of the loop.
        SCOPED_TRACE(flags);
        ClientScope c(flags);
        Vireshold::ShaderPassContext context;
        SetGlobals(context, 0.25f, Vector4f(1, 0, 0, 1), Vector4f(0, 0, 1, 1));
        // Reading the log also empties it, so the next comparison sees only what RecordPass
        // causes.
        c.Calls();
        bool produced = false;
        GfxDisplayList* list = RecordPass(*c.client, context, produced);
        ASSERT_TRUE(produced);
        ASSERT_NE(list, nullptr);
        // Recorded once: the pass took effect with the values of the time.
        std::vector<std::string> first = PassCalls(0.25f, "(1,0,0,1)", "(0,0,1,1)");
        // The blend state is created ahead of the recording, so its call comes first here and is
        // missing from the replay expectations below.
        first.insert(first.begin(), "CreateBlendState()");
        EXPECT_EQ(c.Calls(), first);
        // Each row differs from the recorded values in alpha and both colours, so a value left
        // over from the recording or from the previous row fails the comparison.
        const struct
        {
            float alpha;
            Vector4f color;
            Vector4f fog;
            const char* colorText;
            const char* fogText;
        } replays[] = {
            { 0.5f, Vector4f(0, 1, 0, 1), Vector4f(1, 1, 0, 1), "(0,1,0,1)", "(1,1,0,1)" },
            { 0.75f, Vector4f(0, 0, 1, 0.5f), Vector4f(0, 1, 1, 1), "(0,0,1,0.5)", "(0,1,1,1)" },
        };
        for (const auto& r : replays)
        {
            SetGlobals(context, r.alpha, r.color, r.fog);
            list->Call(context);
            EXPECT_EQ(c.Calls(), PassCalls(r.alpha, r.colorText, r.fogText));
            // The client's cached fog follows the replay.
            EXPECT_EQ(c.client->GetFogParams().fogMode, 1);
            // The recorded fog colour has green 0 and both rows have green 1, so a cache that kept
            // the recorded colour would be caught.
            EXPECT_EQ(c.client->GetFogParams().color.g, r.fog.y);
        }
        list->Release(kMemGfxThread);
    }
}

// Pins the byte layout of the recorded commands, because a patch is just an offset into those
// bytes. A change to a command's fields or their order must be matched in the offsets here.
TEST(GfxDeviceClientDisplayLists, PatchesAndTheirLayout)
{
    ClientScope c(1);
    Vireshold::ShaderPassContext context;
    SetGlobals(context, 0.25f, Vector4f(1, 0, 0, 1), Vector4f(0, 0, 1, 1));
    bool produced = false;
    ThreadedDisplayList* list = static_cast<ThreadedDisplayList*>(RecordPass(*c.client, context, produced));
    ASSERT_NE(list, nullptr);
    const ThreadedDisplayList::PatchableData& data = list->GetListData();
    // Alpha reference after the blend command's id and record; fog colour at 4 of the fog parameters.
    ASSERT_EQ(data.patches.floats.size(), 1u);
    // The command id takes 4 bytes and the blend state pointer follows it; with 8-byte pointers
    // the alpha reference is at 12.
    EXPECT_EQ(data.patches.floats[0].bufferOffset, 4 + sizeof(void*));
    ASSERT_EQ(data.patches.vectors.size(), 2u);
    // Id, pointer and alpha float of the blend command, then the id of the colour command: 20 with
    // 8-byte pointers.
    const size_t colorAt = 4 + sizeof(void*) + 4 + 4;
    EXPECT_EQ(data.patches.vectors[0].bufferOffset, colorAt);
    // Skips the 16 colour bytes and the fog command's id, which gives 40 with 8-byte pointers, so
    // the fog colour patch is at 44.
    const size_t fogAt = colorAt + 16 + 4;
    EXPECT_EQ(list->GetFogParamsOffset(), 0) << "the fog parameters are copied to the client data";
    EXPECT_EQ(data.patches.vectors[1].bufferOffset, fogAt + 4);
    int32_t mode = 0;
    std::memcpy(&mode, data.bytes.data() + fogAt, 4);
    EXPECT_EQ(mode, 1);
    float floats[3];
    // The mode takes bytes 0 to 3 and the colour 4 to 19, so the three remaining floats start at
    // 20 and end the 32-byte block.
    std::memcpy(floats, data.bytes.data() + fogAt + 20, 12);
    EXPECT_EQ(floats[0], 2.0f);
    EXPECT_EQ(floats[1], 8.0f);
    EXPECT_EQ(floats[2], 0.5f);
    // The client data: the 32 fog bytes and the colour patch moved with them.
    const ThreadedDisplayList::PatchableData& clientData = list->GetClientData();
    ASSERT_EQ(clientData.bytes.size(), sizeof(GfxFogParams));
    ASSERT_EQ(clientData.patches.vectors.size(), 1u);
    // The offset is relative to the copied fog block, not to the command bytes: the same colour
    // that is at fogAt + 4 in the list is at 4 here.
    EXPECT_EQ(clientData.patches.vectors[0].bufferOffset, 4u);
    // The bytes end with the list's end command.
    int32_t last = 0;
    std::memcpy(&last, data.bytes.data() + data.bytes.size() - 4, 4);
    EXPECT_EQ(last, kClientCmd_DisplayListEnd);

    // A replay writes the call id, the list and one item per patch: the float, then the vectors.
    ThreadedStreamBuffer& queue = *c.client->GetCommandQueue();
    c.client->FinishRendering();
    const size_t start = queue.GetWritePosition();
    list->Call(context);
    // With 8-byte pointers this is 4 + 8 + 4 + 16 + 16 = 48 bytes. The recorded commands
    // themselves are not copied into the queue.
    EXPECT_EQ(queue.GetWritePosition() - start, 4 + sizeof(void*) + 4 + 16 + 16);
    // The replay may still be queued at this point. It holds its own reference, so the list
    // outlives this release until the queue has run.
    list->Release(kMemGfxThread);
    c.client->FinishRendering();
}

TEST(GfxDeviceClientDisplayLists, DefaultsFollowTheContextOrReplayZero)
{
    // Recorded where no global has the names: the values come from defaults and are looked up at each replay.
    ClientScope c(0);
    Vireshold::ShaderPassContext context;
    bool produced = false;
    GfxDisplayList* list = RecordPass(*c.client, context, produced);
    ASSERT_NE(list, nullptr);
    // Discards the blend state creation and the run made by EndRecording, leaving only the
    // explicit replays to compare.
    c.Calls();
    list->Call(context);
    EXPECT_EQ(c.Calls(), PassCalls(0.0f, "(0,0,0,0)", "(0,0,0,0)"));
    // The names get values only after the recording. The list must have kept the names rather than
    // the zeros it found, or this second replay would still give zeros.
    SetGlobals(context, 0.5f, Vector4f(1, 0, 1, 1), Vector4f(0, 1, 0, 1));
    list->Call(context);
    EXPECT_EQ(c.Calls(), PassCalls(0.5f, "(1,0,1,1)", "(0,1,0,1)"));
    list->Release(kMemGfxThread);
}

TEST(GfxDeviceClientDisplayLists, FogOfTheListSetsTheClientsFog)
{
    const struct
    {
        const char* what;
        int fog; // 0 none, 1 enabled with the global colour, 2 disabled
        // Fog mode expected in the client after a replay. The 3 is the mode set just before each
        // replay, so it survives only when the list carries no fog command.
        int modeAfter;
    } cases[] = { { "no fog command", 0, 3 }, { "fog with a global colour", 1, 1 }, { "fog disabled", 2, 0 } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        ClientScope c(1);
        Vireshold::ShaderPassContext context;
        SetGlobals(context, 0.25f, Vector4f(1, 0, 0, 1), Vector4f(0, 0, 1, 1));
        c.client->BeginRecording();
        Vireshold::VectorVal fogColor;
        fogColor.name = kListFogColor;
        if (k.fog == 1)
            c.client->RecordEnableFFFog(Vireshold::FloatVal::Constant(1.0f), Vireshold::FloatVal::Constant(0.0f),
                                        Vireshold::FloatVal::Constant(1.0f), Vireshold::FloatVal::Constant(0.0f),
                                        fogColor, nullptr, context);
        if (k.fog == 2)
            c.client->DisableFFFog();
        // Recorded in all three cases, so the list without a fog command still has something to
        // play.
        c.client->SetFFColor(Vector4f(1, 1, 1, 1).GetPtr());
        GfxDisplayList* list = nullptr;
        ASSERT_TRUE(c.client->EndRecording(&list, context));
        // The colour was recorded with blue 1, so both rounds need a freshly patched value, and
        // the second also rules out one kept from the first.
        for (float blue : { 0.5f, 0.25f })
        {
            // Set again in each round, because the previous replay may have changed the client's
            // fog.
            GfxFogParams other;
            other.fogMode = 3;
            c.client->EnableFFFog(other);
            context.m_Properties.SetVector(kListFogColor, Vector4f(0, 0, blue, 1));
            list->Call(context);
            EXPECT_EQ(c.client->GetFogParams().fogMode, k.modeAfter);
            if (k.fog == 1)
                EXPECT_EQ(c.client->GetFogParams().color.b, blue);
        }
        list->Release(kMemGfxThread);
    }
}

// A texture upload makes EndRecording return false, yet the commands recorded around it must still
// reach the device once and in order.
TEST(GfxDeviceClientDisplayLists, FailedRecordingTakesEffectOnceAndGivesNoList)
{
    for (uint32_t flags : { 0u, 1u })
    {
        SCOPED_TRACE(flags);
        ClientScope c(flags);
        Vireshold::ShaderPassContext context;
        const uint8_t pixels[4] = { 1, 2, 3, 4 };
        c.Calls();
        c.client->BeginRecording();
        c.client->UploadTexture2D(21, kTexDim2D, pixels, 4, 1, 1, 4, 1, 0, 0, 0);
        c.client->SetFFColor(Vector4f(1, 0, 0, 1).GetPtr());
        // Starts as a non-null dummy that is never dereferenced, so the null check below proves
        // that EndRecording wrote to the pointer even though it failed.
        GfxDisplayList* list = reinterpret_cast<GfxDisplayList*>(1);
        EXPECT_FALSE(c.client->EndRecording(&list, context));
        EXPECT_EQ(list, nullptr);
        const std::vector<std::string> calls = c.Calls();
        EXPECT_EQ(calls, (std::vector<std::string>{ "UploadTexture2D(21, 2, ptr, 4, 1, 1, 4, 1, 0, 0, 0)",
                                                    "SetFFColor((1,0,0,1))" }));
        // The log shows the pixel data only as "ptr", so the bytes that arrived are compared
        // separately.
        ASSERT_NE(c.real->LastUploadOf(21), nullptr);
        EXPECT_EQ(c.real->LastUploadOf(21)->bytes, std::vector<uint8_t>(pixels, pixels + 4));
    }
}

TEST(GfxDeviceClientDisplayLists, ReferencesAndRefusals)
{
    // A worker without a thread runs the queue only when it is published, so a queued replay can be seen.
    ClientScope c(kClientDeviceThreaded | kClientDeviceNoWorkerThread);
    Vireshold::ShaderPassContext context;
    c.client->BeginRecording();
    c.client->SetFFColor(Vector4f(1, 0, 0, 1).GetPtr());
    {
        // A second recording inside the first is refused and changes nothing.
        LogCapture log;
        c.client->BeginRecording();
        EXPECT_TRUE(log.HasError("BeginRecording: a display list is already being recorded"));
        // The refused call must leave the depth at 1, so that the single EndRecording below closes
        // the outer recording.
        EXPECT_EQ(c.client->GetRecordDepth(), 1);
        EXPECT_EQ(c.client->GetCommandQueue(), c.client->GetCurrentContext().commandQueue);
    }
    GfxDisplayList* list = nullptr;
    ASSERT_TRUE(c.client->EndRecording(&list, context));
    // EndRecording has queued a first run of the list, which holds a reference too. Running the
    // queue drops it, so the count below shows only the caller's.
    c.client->FinishRendering();
    EXPECT_EQ(list->GetRefCount(), 1) << "EndRecording hands over its one reference";
    list->Call(context);
    EXPECT_EQ(list->GetRefCount(), 2) << "the queued replay holds one until its end command runs";
    c.client->FinishRendering();
    EXPECT_EQ(list->GetRefCount(), 1);
    {
        LogCapture log;
        GfxDisplayList* none = nullptr;
        EXPECT_FALSE(c.client->EndRecording(&none, context));
        EXPECT_EQ(none, nullptr);
        EXPECT_TRUE(log.HasError("EndRecording: no display list is being recorded"));
    }
    list->Release(kMemGfxThread);
}

TEST(GfxDeviceClientDisplayLists, CallsNestUpToFourLists)
{
    for (uint32_t flags : { 0u, 1u })
    {
        SCOPED_TRACE(flags);
        ClientScope c(flags);
        Vireshold::ShaderPassContext context;
        // Each list calls the one before; the first sets the colour.
        std::vector<GfxDisplayList*> lists;
        // List n needs n nested calls to reach the colour command in the first list, so four
        // levels fit and the fifth goes one too deep.
        for (int level = 1; level <= 5; ++level)
        {
            c.client->BeginRecording();
            if (lists.empty())
                c.client->SetFFColor(Vector4f(0, 1, 0, 1).GetPtr());
            else
                lists.back()->Call(context);
            GfxDisplayList* list = nullptr;
            // Must exist before EndRecording, because the run of the new list is what logs the
            // nesting error.
            LogCapture log;
            ASSERT_TRUE(c.client->EndRecording(&list, context));
            lists.push_back(list);
            c.Calls();
            // Recording replays the new list once: five deep, the innermost call is refused.
            EXPECT_EQ(log.HasError("Display list calls nested too deep"), level == 5) << level;
        }
        for (int level = 1; level <= 5; ++level)
        {
            LogCapture log;
            lists[level - 1]->Call(context);
            const std::vector<std::string> calls = c.Calls();
            // Only the innermost list sets a colour. At level 5 that is the call refused, so
            // nothing at all reaches the device.
            EXPECT_EQ(calls.size(), level < 5 ? 1u : 0u) << level;
            EXPECT_EQ(log.HasError("Display list calls nested too deep"), level == 5) << level;
            GfxDeviceWorker& worker = *c.client->GetGfxDeviceWorker();
            // A refused call must unwind like a finished one: the worker is back at depth 0 on its
            // main queue, ready for the next command.
            EXPECT_EQ(worker.GetCallDepth(), 0);
            EXPECT_EQ(worker.GetCurrentQueue(), worker.GetMainQueue());
        }
        // The outer lists hold the inner ones: releasing from the outside frees them all.
        for (auto it = lists.rbegin(); it != lists.rend(); ++it)
            (*it)->Release(kMemGfxThread);
    }
}

TEST(GfxDeviceClientDisplayLists, ConstantsRecordNoPatchesAndMaterialsPatchEachValue)
{
    ClientScope c(1);
    Vireshold::ShaderPassContext context;
    SetGlobals(context, 0.25f, Vector4f(1, 0, 0, 1), Vector4f(0, 0, 1, 1));
    c.client->BeginRecording();
    c.client->SetFFColor(Vector4f(1, 1, 1, 1).GetPtr());
    GfxDisplayList* constant = nullptr;
    ASSERT_TRUE(c.client->EndRecording(&constant, context));
    const ThreadedDisplayList::PatchableData& data = static_cast<ThreadedDisplayList*>(constant)->GetListData();
    EXPECT_TRUE(data.patches.floats.empty() && data.patches.vectors.empty() && data.patches.matrices.empty() &&
                data.patches.textures.empty() && data.patches.buffers.empty());
    c.client->FinishRendering();
    ThreadedStreamBuffer& queue = *c.client->GetCommandQueue();
    const size_t start = queue.GetWritePosition();
    constant->Call(context);
    // With no patches a replay costs only the call id and the list pointer, 12 bytes with 8-byte
    // pointers.
    EXPECT_EQ(queue.GetWritePosition() - start, 4 + sizeof(void*));
    constant->Release(kMemGfxThread);

    c.client->BeginRecording();
    Vireshold::VectorVal color;
    color.name = kListColor;
    // The same colour name is passed four times on purpose: each use gets its own patch, with no
    // merging of equal names.
    c.client->RecordSetFFMaterial(color, color, color, color, Vireshold::FloatVal::Property(kListAlphaRef), nullptr,
                                  context);
    GfxDisplayList* material = nullptr;
    ASSERT_TRUE(c.client->EndRecording(&material, context));
    const ThreadedDisplayList::PatchableData& m = static_cast<ThreadedDisplayList*>(material)->GetListData();
    ASSERT_EQ(m.patches.vectors.size(), 4u);
    // The four vectors follow the command id back to back, at 4, 20, 36 and 52, and the float
    // comes after them at 68.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(m.patches.vectors[i].bufferOffset, 4 + 16 * i);
    ASSERT_EQ(m.patches.floats.size(), 1u);
    EXPECT_EQ(m.patches.floats[0].bufferOffset, 4 + 64u);
    c.Calls();
    // Only the colour changes. The alpha reference keeps the 0.25 set at the start, and the replay
    // must still look it up and write it.
    context.m_Properties.SetVector(kListColor, Vector4f(0, 0, 0, 1));
    material->Call(context);
    EXPECT_EQ(c.Calls(), (std::vector<std::string>{ "SetFFMaterial((0,0,0,1), (0,0,0,1), (0,0,0,1), (0,0,0,1), 0.25)" }));
    material->Release(kMemGfxThread);
}
}

/*
 * Checks what InitializeGfxDevice asks of the device factory, by defining that factory here. Each
 * case sets the command line, the processor count and the selected interface, then compares the
 * recorded renderer and flags with a table. The factory also notes the state of the capabilities
 * when it is called, which shows that they are finished only after creation.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"
#include "fakes/RecordingGfxDevice.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
struct ClientCall
{
    GfxDeviceRenderer renderer;
    uint32_t flags;
    bool capsFinishedBefore;
    bool deviceSetBefore;
};
std::vector<ClientCall> gClientCalls;
}

// This program's own device factory, in place of the library's: it records what device creation asks for.
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags)
{
    // The test sets supportsDeferred beforehand and the post-initialise step clears it, so finding
    // it clear here would mean that step ran too early.
    gClientCalls.push_back({ renderer, flags, !gGraphicsCaps.supportsDeferred, IsGfxDevice() });
    if (renderer == kGfxRendererNull)
        return nullptr;
    return new RecordingGfxDevice(renderer);
}

namespace
{
TEST(InitializeGfxDevice, MapsTheSelectedInterfaceAndTheThreadingHint)
{
    const struct
    {
        int api;
        bool batchmode;
        int processors;
        GfxDeviceRenderer renderer;
        // 5 when threading is possible, 4 in batch mode or with one processor; 2 processors are
        // enough for 5.
        uint32_t flags;
        bool created;
    } cases[] = {
        { 2, false, 4, kGfxRendererOpenGLES20, 5, true },
        { 3, false, 2, kGfxRendererOpenGLES30, 5, true },
        { 4, false, 8, kGfxRendererMetal, 5, true },
        { 3, false, 1, kGfxRendererOpenGLES30, 4, true },
        { 3, true, 8, kGfxRendererOpenGLES30, 4, true },
        { 1, false, 4, kGfxRendererNull, 5, false },
        { 5, false, 4, kGfxRendererNull, 5, false },
    };
    for (const auto& c : cases)
    {
        const char* interactive[] = { "player" };
        const char* batch[] = { "player", "-batchmode" };
        if (c.batchmode)
            SetupArgv(2, batch);
        else
            SetupArgv(1, interactive);
        shelldouble::Config().cpuCount = c.processors;
        shellgfx::State().selectedAPI = c.api;
        // A device from before, and capabilities that the post-initialise step must finish again.
        SetGfxDevice(new RecordingGfxDevice());
        gGraphicsCaps.supportsDeferred = true;
        gClientCalls.clear();

        EXPECT_EQ(InitializeGfxDevice(), c.created) << c.api;
        ASSERT_EQ(gClientCalls.size(), 1u);
        EXPECT_EQ(gClientCalls[0].renderer, c.renderer) << c.api;
        EXPECT_EQ(gClientCalls[0].flags, c.flags) << c.api << " " << c.batchmode << " " << c.processors;
        EXPECT_FALSE(gClientCalls[0].capsFinishedBefore);
        // Cleared in the cases that create no device as well.
        EXPECT_FALSE(gGraphicsCaps.supportsDeferred) << c.api;
        // The device set before is gone even when no new one is made.
        EXPECT_EQ(IsGfxDevice(), c.created) << c.api;
        if (c.created)
        {
            EXPECT_EQ(GetGfxDevice().GetRenderer(), c.renderer);
        }
    }
    SetupArgv(0, nullptr);
}
}

/*
 * Maps the interface number chosen by the shell to a renderer, asks for a client device of that
 * kind, and installs the result before the shared capabilities are completed.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/Argv.h"

namespace
{
GfxDeviceRenderer RendererForAPI(int api)
{
    // A number other than 2, 3 or 4 falls through to the null renderer.
    switch (api)
    {
    case 2:
        return kGfxRendererOpenGLES20;
    case 3:
        return kGfxRendererOpenGLES30;
    case 4:
        return kGfxRendererMetal;
    default:
        return kGfxRendererNull;
    }
}
}

bool InitializeGfxDevice()
{
    // The settings exist from engine start-up on; nothing here needs their values.
    GetPlayerSettingsPtr();

    // Both conditions must hold; otherwise the flags stay at kClientDeviceCreateReal alone,
    // without the threading hint.
    const bool threaded = IsHumanControllingUs() && systeminfo::GetProcessorCount() > 1;
    const GfxDeviceRenderer renderer = RendererForAPI(KorvaGetSelectedGLESVersion());
    // Bit 2: the real device, directly; bit 0: the threading hint.
    const uint32_t flags = (uint32_t)kClientDeviceCreateReal | (threaded ? (uint32_t)kClientDeviceThreaded : 0u);
    GfxDevice* device = CreateClientGfxDevice(renderer, flags);
    SetGfxDevice(device);
    gGraphicsCaps.SharedCapsPostInitialize();
    return device != nullptr;
}

/*
 * Backs the engine's C callbacks with one shared settings object that tests read and write through
 * State(). The counting callbacks increment its fields, and the API query returns one. The Metal
 * getters keep their objects in function statics, outside that object, so assigning fresh settings
 * does not discard them.
 */
#include "fakes/ShellGraphicsDouble.h"

#include <memory>

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Metal/Metal.h"

namespace shellgfx
{
Settings& State()
{
    static Settings settings;
    return settings;
}
}

extern "C" {

void KorvaGfxInitedCallback() { ++shellgfx::State().gfxInited; }
void KorvaCoreMotionStart() { ++shellgfx::State().coreMotionStarts; }
void KorvaUpdateGyroData() { ++shellgfx::State().gyroUpdates; }
int KorvaSelectedRenderingAPI() { return shellgfx::State().selectedAPI; }
// Weak: the player fixture, which records the rate changes, defines its own.
__attribute__((weak)) void KorvaFramerateChangeCallback(int targetFPS) {}
void KorvaStartFrameRendering() { ++shellgfx::State().frameRenderingStarts; }

void* KorvaGetMetalBundle()
{
    static std::shared_ptr<NSBundle> bundle;
    if (!MTLIsSystemDeviceAvailable())
        return nullptr;
    // A failed lookup leaves the static null, so the next call tries again; load() runs only when
    // the bundle is first obtained.
    if (bundle == nullptr && (bundle = NSBundle::bundleWithPath(kMetalFrameworkPath)) != nullptr)
        bundle->load();
    return bundle.get();
}

void* KorvaGetMetalDevice()
{
    // The deleter hands the device to MTLReleaseDevice instead of calling delete.
    static std::unique_ptr<MTLDevice, void (*)(MTLDevice*)> device(nullptr, MTLReleaseDevice);
    if (!MTLIsSystemDeviceAvailable())
        return nullptr;
    if (device == nullptr)
        device.reset(MTLCreateSystemDefaultDevice());
    return device.get();
}

void* KorvaGetMetalCommandQueue()
{
    static std::shared_ptr<MTLCommandQueue> queue;
    // Going through KorvaGetMetalDevice repeats its availability check, so an already cached queue
    // is withheld too while no device is available.
    MTLDevice* device = static_cast<MTLDevice*>(KorvaGetMetalDevice());
    if (device == nullptr)
        return nullptr;
    if (queue == nullptr)
        queue = device->newCommandQueue();
    return queue.get();
}

int KorvaDisplayManager_DisplayAvailable(void* screen) { return screen != nullptr ? 1 : 0; }

} // extern "C"

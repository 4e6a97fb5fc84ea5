#include "fakes/ShellGraphicsDouble.h"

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
void KorvaFramerateChangeCallback(int targetFPS) {}
int KorvaDisplayManager_DisplayAvailable(void* screen) { return screen != nullptr ? 1 : 0; }

} // extern "C"

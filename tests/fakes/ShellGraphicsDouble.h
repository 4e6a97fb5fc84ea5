#pragma once

// A double of the shell's graphics, motion and display callbacks the engine interface calls, for engine tests
// that link no shell: the selected rendering interface is a setting; calls are counted. The Metal bundle and device
// come from the recording Metal layer while a test has it switched on (null otherwise), made once.
namespace shellgfx
{
struct Settings
{
    int selectedAPI = 3;
    int gfxInited = 0;
    int coreMotionStarts = 0;
    int gyroUpdates = 0;
    int frameRenderingStarts = 0;
};

Settings& State();
}

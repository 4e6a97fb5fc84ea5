#pragma once

// The graphics device's view of the shell's GLES contexts: the shell owns them; the device keeps the data
// context and the context it renders with, and presents through the shell.
namespace ContextGLES
{
// What the shell gets with each present. The graphics device's statistics and the player's frame timing are
// copied in as they stand.
struct PresentStatistics
{
    int frameCount;
    int renderFrameCount;
    float deltaTime;
    double realtime;
};

// Keeps the data context, has the shell set up main-screen rendering, makes the main-screen context (or the
// shell's context when there is none) current and sets the window rectangle to the screen. True when a data
// context exists.
bool Create(int api);
bool IsValid();
void Destroy();
// Nothing to recreate here; true.
bool HandleInvalidState(bool* needRecreate);
// Makes the kept context current (the shell's context when none is kept yet); true.
bool Acquire();
void Release();
// The player's frame timing as it stands (zeroes without a time manager).
PresentStatistics CurrentPresentStatistics();
// Hands the frame statistics to the shell, which presents.
void Present();

// The data context kept by Create.
void* GetDataContext();
}

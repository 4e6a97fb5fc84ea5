#pragma once

#include <functional>
#include <string>

class CAEAGLLayer;

// The EGL side of the layer, set up by the application host's backend.
namespace eglhost
{
// Mesa's surfaceless platform with a small pbuffer that contexts are made current with. Repeated calls keep the
// existing display.
bool InitializeHeadless();
// An X11 display and window: contexts are made current with the window's surface.
bool InitializeWindow(void* x11Display, unsigned long x11Window);
// Drops the window surface (the display stays for the life of the process).
void ShutdownWindow();
bool IsInitialized();
bool HasWindowSurface();

void* Display();
void* Config();
// The surface contexts are made current with.
void* CurrentSurface();

// Called by presentRenderbuffer with the presenting context current and the render buffer bound.
typedef std::function<void(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height)> PresentHandler;
void SetPresentHandler(PresentHandler handler);
void Present(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height);

// Copies a render buffer of the current context onto the window surface and swaps.
bool CopyRenderbufferToWindow(unsigned renderbuffer, int width, int height, int windowWidth, int windowHeight);
// Swaps the headless pbuffer: no effect on any pixel, but it ends the frame for tools that record the calls.
void EndHeadlessFrame();
// Reads a render buffer of the current context as RGBA rows, top row first.
bool ReadRenderbufferPixels(unsigned renderbuffer, int width, int height, std::string& pixels);
// Writes RGBA rows (top first) as an 8-bit RGBA PNG file. False (and an error logged) when it cannot.
bool WritePNG(const std::string& path, int width, int height, const std::string& pixels);

// An entry point of an extension or of the core interface.
void* GetProcAddress(const char* name);
}

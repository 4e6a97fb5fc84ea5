#pragma once

#include <memory>

class EAGLContext;
class MTLDevice;
class NSBundle;

// Process-wide values of the rendering choice, made once at launch.
extern int gSelectedRenderingAPI;
extern std::shared_ptr<NSBundle> gMetalBundle;
extern std::shared_ptr<MTLDevice> gMetalDevice;
// The context made by the last OpenGL ES probe: the engine's data context, whose share group the display
// surfaces join.
extern std::shared_ptr<EAGLContext> gDataContextEAGL;

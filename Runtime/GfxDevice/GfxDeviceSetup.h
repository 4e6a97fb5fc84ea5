#pragma once

// Creates the graphics device for the rendering interface the shell selected (2 OpenGL ES 2.0, 3 OpenGL ES 3.0,
// 4 Metal), makes it current and finishes the capabilities. False when no device was created.
bool InitializeGfxDevice();

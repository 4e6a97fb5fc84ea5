#pragma once

// Creates the graphics device for a rendering interface (2 OpenGL ES 2.0, 3 OpenGL ES 3.0, 4 Metal); false when
// it cannot be created.
bool InitializeGfxDevice(int api);

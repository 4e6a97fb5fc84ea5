#pragma once

// Stand-in until the render settings are built: only their class start-up step, which generates the built-in
// textures once the graphics device exists. The class is not registered.
class RenderSettings
{
public:
    static void PostInitializeClass();
};

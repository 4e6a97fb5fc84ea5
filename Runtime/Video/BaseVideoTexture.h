#pragma once

// Video textures are not built yet: the operations on every live video texture have none to act on.
class BaseVideoTexture
{
public:
    static void StopVideoTextures() {}
    static void UpdateVideoTextures() {}
    static void PauseVideoTextures() {}
    static void SuspendVideoTextures() {}
    static void ResumeVideoTextures() {}
};

#pragma once

// Whether shadows can be drawn at all. The per-camera shadow map cache is a stand-in until shadow maps are built:
// no map is ever cached.
class ShadowMapCache
{
public:
    void Clear() {}
};

// The device can render into depth textures of any size and compare against them.
bool CheckPlatformSupportsShadows();
// False without platform support or with shadows off in the current quality level; with needDistance, also false
// while the shadow distance for rendering is 0.
bool ShouldUseShadows(bool needDistance);

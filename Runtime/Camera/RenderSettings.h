#pragma once

// Stand-in until the render settings are built: their class start-up step, which generates the built-in textures
// once the graphics device exists, and the values lights read, at their reset values (no default spot cookie until
// one is set). The class is not registered.
class Texture2D;

class RenderSettings
{
public:
    static void PostInitializeClass();

    static Texture2D* GetDefaultSpotCookie() { return s_DefaultSpotCookie; }
    static void SetDefaultSpotCookie(Texture2D* cookie) { s_DefaultSpotCookie = cookie; }
    static float GetHaloStrength() { return 0.5f; }
    static float GetFlareStrength() { return 1.0f; }
    static float GetFlareFadeSpeed() { return 3.0f; }

private:
    static inline Texture2D* s_DefaultSpotCookie = nullptr;
};

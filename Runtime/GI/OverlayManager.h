#pragma once

// A debugging aid: while the game plays with realtime GI, draws the selected GI object's bounding box and its
// charts in one of its system's runtime textures over the camera image; can step through the scene's GI
// instances by itself.
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GI/RenderOverlay.h"
#include "Runtime/Utilities/Hash128.h"

class Object;
class Texture;

class OverlayManager
{
public:
    static void InitializeClass();
    static void CleanupClass();
    static bool IsAvailable() { return s_Instance != nullptr; }
    static OverlayManager* Get() { return s_Instance; }

    OverlayManager() = default;
    ~OverlayManager();

    void RenderOverlays();
    void UpdateCachedTexture();
    void DoCycleSkipInstances(int step);

    // (object, system hash) for every GI instance of the scene, in mapping order; a terrain's chunk systems once.
    std::vector<std::pair<Object*, Hash128>> GetInstances() const;

    // For tests: nothing in the player sets these.
    struct TestAccess;

private:
    static OverlayManager* s_Instance;

    PPtr<Object> m_SelectedObject;
    int m_TextureType = kGITextureTypeIrradiance;
    Hash128 m_SystemHash;
    Hash128 m_CachedTextureHash;
    Texture* m_CachedTexture = nullptr;
    int m_CachedTextureID = 0;
    int m_FilterMode = 0;
    bool m_CycleInstances = false;
    bool m_CyclePaused = false;
    int m_CycleIndex = 0;
    float m_CycleInterval = 2.0f;
    double m_NextCycleTime = 0.0;
};

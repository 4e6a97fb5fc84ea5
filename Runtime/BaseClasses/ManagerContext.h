#pragma once

class Object;

// The fixed table of manager slots: the live manager of each slot and the class ID it must have (-1 when the
// class does not exist in the player). Slots below kGlobalManagerCount hold global managers, the rest level
// managers.
class ManagerContext
{
public:
    enum Slot
    {
        kPlayerSettings = 0,
        kInputManager,
        kTagManager,
        kAudioManager,
        kScriptMapper,
        kBrannocManager,
        kGraphicsSettings,
        kTimeManager,
        kDelayedCallManager,
        kPhysicsManager,
        kBuildSettings,
        kQualitySettings,
        kResourceManager,
        kNetworkManager,
        kMasterServerInterface,
        kNavMeshAreas,
        kPhysics2DSettings,
        kRuntimeInitializeOnLoadManager,
        kGlobalManagerCount,
        kSceneSettings = kGlobalManagerCount,
        kRenderSettings,
        kHaloManager,
        kLightmapSettings,
        kNavMeshSettings,
        kManagerCount
    };

    ManagerContext();

    // Looks each slot's class name up in the class registry.
    void InitializeClasses();

    // The class name of a slot, or null for a slot out of range.
    static const char* GetSlotClassName(int slot);

    Object* m_Managers[kManagerCount];
    int m_ManagerClassIDs[kManagerCount];
};

const ManagerContext& GetManagerContext();
// Null for an empty slot or one out of range.
Object* GetManagerFromContext(int slot);
Object* GetManagerPtrFromContext(int slot);
Object* GetGameManagerIfExists(int slot);
bool IsManagerContextAvailable(int slot);
// A slot out of range is logged and left alone.
void SetManagerPtrInContext(int slot, Object* manager);
void ManagerContextInitializeClasses();

// Slot 18's class does not exist in the player, so the slot is never filled and this is always null.
class SceneSettings;
SceneSettings* GetSceneSettings();

/*
 * Keeps one process-wide table of manager pointers indexed by slot, with a class ID per slot
 * resolved from a fixed name list. Managers are stored through the setter and read back through
 * the free functions, which share one range check. Class IDs stay -1 until the initialize call
 * runs; pointers don't depend on it.
 */
#include "Runtime/BaseClasses/ManagerContext.h"

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

namespace
{
// Indexed by slot, so the order must match the slot numbering: slot 0 yields "PlayerSettings".
const char* const kManagerClassNames[ManagerContext::kManagerCount] = {
    "PlayerSettings",      "InputManager",       "TagManager",         "AudioManager",
    "ScriptMapper",        "BrannocManager",     "GraphicsSettings",   "TimeManager",
    "DelayedCallManager",  "PhysicsManager",     "BuildSettings",      "QualitySettings",
    "ResourceManager",     "NetworkManager",     "MasterServerInterface", "NavMeshAreas",
    "Physics2DSettings",   "RuntimeInitializeOnLoadManager",
    "SceneSettings",       "RenderSettings",     "HaloManager",        "LightmapSettings",
    "NavMeshSettings"};

ManagerContext gManagerContext;

bool IsValidSlot(int slot)
{
    return slot >= 0 && slot < ManagerContext::kManagerCount;
}
}

ManagerContext::ManagerContext()
{
    // Runs during static initialization; a pointer stored earlier by another static initializer
    // would be wiped here.
    for (int i = 0; i < kManagerCount; ++i)
    {
        m_Managers[i] = nullptr;
        m_ManagerClassIDs[i] = -1;
    }
}

void ManagerContext::InitializeClasses()
{
    // Clears every ID before the first lookup, so a repeated call never leaves old IDs beside new
    // ones.
    for (int i = 0; i < kManagerCount; ++i)
        m_ManagerClassIDs[i] = -1;
    for (int i = 0; i < kManagerCount; ++i)
        m_ManagerClassIDs[i] = Object::StringToClassID(kManagerClassNames[i]);
}

const char* ManagerContext::GetSlotClassName(int slot)
{
    return IsValidSlot(slot) ? kManagerClassNames[slot] : nullptr;
}

const ManagerContext& GetManagerContext()
{
    return gManagerContext;
}

Object* GetManagerFromContext(int slot)
{
    // A bad slot and an empty one both give null, without a log.
    return IsValidSlot(slot) ? gManagerContext.m_Managers[slot] : nullptr;
}

Object* GetManagerPtrFromContext(int slot)
{
    return GetManagerFromContext(slot);
}

SceneSettings* GetSceneSettings()
{
    return nullptr;
}

Object* GetGameManagerIfExists(int slot)
{
    return GetManagerFromContext(slot);
}

bool IsManagerContextAvailable(int slot)
{
    return GetManagerFromContext(slot) != nullptr;
}

void SetManagerPtrInContext(int slot, Object* manager)
{
    if (!IsValidSlot(slot))
    {
        ErrorString(Format("Manager context slot %d out of range", slot).c_str());
        return;
    }
    // Replaces the old pointer without destroying its object; null empties the slot.
    gManagerContext.m_Managers[slot] = manager;
}

void ManagerContextInitializeClasses()
{
    gManagerContext.InitializeClasses();
}

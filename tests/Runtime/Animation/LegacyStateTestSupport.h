#pragma once

// A script class for the legacy animation tests: "Hit(int)" records "Hit N" in ScriptEvents() and runs
// gLegacyProbeHook; public fields "speed" (float) and "flag" (bool) for the curve binder.
#include <functional>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

struct BrannocObject;

class ScriptWorld;
class Sprite;
namespace Korva
{
class Material;
}

// A component with animatable and other fields; counts awakenings of mode 0 (a field changed by animation).
class RuntimeAnimatorController;

class LegacyBinderFields : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(LegacyBinderFields, Korva::Component, 298)
    DECLARE_OBJECT_SERIALIZE()
public:
    LegacyBinderFields(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass(); // counts transform-changed notifications
    void AwakeFromLoad(AwakeFromLoadMode mode) override
    {
        Super::AwakeFromLoad(mode);
        if (mode == (AwakeFromLoadMode)0)
            ++m_ChangeAwakes;
        if (mode == (AwakeFromLoadMode)16)
            ++m_ValueAwakes;
    }

    float m_Speed = 0.0f;
    bool m_On = false;
    uint8_t m_FlaggedByte = 0;
    uint8_t m_PlainByte = 0;
    int m_Count = 0;
    PPtr<Korva::Material> m_Material;
    PPtr<Sprite> m_Sprite;
    float m_Hidden = 0.0f; // not animatable
    int m_ChangeAwakes = 0;
    int m_ValueAwakes = 0; // mode 16
    int m_TransformChanges = 0;
    // As a controller user: changes told, and how many came while the watched controller still held its asset.
    UserListNode m_ControllerLink{this};
    RuntimeAnimatorController* m_WatchedController = nullptr;
    int m_ControllerChanges = 0;
    int m_ControllerChangesWithAsset = 0;
};

struct LegacyProbeFields;

extern std::function<void(int)> gLegacyProbeHook;

// The script runtime with the probe class, once per process.
void InitializeLegacyStateTests();
ScriptingClass* LegacyProbeClass();
// The probe instance's fields.
float& LegacyProbeSpeed(ScriptingObject* instance);
bool& LegacyProbeFlag(ScriptingObject* instance);
// A game object of the world with a transform.
Korva::GameObject* NewLegacyObject(ScriptWorld& world, const char* name);
BrannocObject*& LegacyProbeIcon(ScriptingObject* instance);

#pragma once

// KorvaEngine.UI.ToggleGroup: the registered toggles are exclusive; unless switching off is allowed one stays on.
#include "KorvaEngine.UI/UIBehaviour.h"
#include "KorvaEngine/ScriptList.h"

namespace KorvaEngine
{
namespace UI
{
struct Toggle;

struct ToggleGroup : EventSystems::UIBehaviour
{
    bool m_AllowSwitchOff;
    ScriptList* m_Toggles; // List<Toggle>, in registration order

    static BrannocClass* s_Class;
    static constexpr const char* kMenuPath = "UI/Toggle Group";

    void Construct();
    bool allowSwitchOff() const { return m_AllowSwitchOff; }
    void set_allowSwitchOff(bool value) { m_AllowSwitchOff = value; }

    // Raises ArgumentException when toggle is not registered (also for null).
    void NotifyToggleOn(Toggle* toggle);
    void UnregisterToggle(Toggle* toggle);
    void RegisterToggle(Toggle* toggle);
    bool AnyTogglesOn();
    // The registered toggles that are on, copied into a new List<Toggle> in list order.
    ScriptList* ActiveToggles();
    void SetAllTogglesOff();

private:
    int32_t IndexOf(Toggle* toggle) const;
};
}
}

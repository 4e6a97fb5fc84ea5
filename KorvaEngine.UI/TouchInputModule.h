#pragma once

// KorvaEngine.EventSystems.TouchInputModule: touches as pointers; without touch support a single touch faked from
// the left mouse button.
#include <cstdint>

#include "KorvaEngine.UI/PointerInputModule.h"

namespace KorvaEngine
{
namespace EventSystems
{
struct TouchInputModule : PointerInputModule
{
    Vector2 m_LastMousePosition;
    Vector2 m_MousePosition;
    bool m_AllowActivationOnStandalone;

    static BrannocClass* s_Class;

    void UpdateModuleOwn();
    bool IsModuleSupportedOwn();
    bool ShouldActivateModuleOwn();
    void DeactivateModuleOwn();
    void ProcessOwn();
    BrannocString* ToStringOwn();

    static bool UseFakeInput();
    void FakeTouches();
    void ProcessTouchEvents();
    void ProcessTouchPress(PointerEventData* pointerEvent, bool pressed, bool released);
};
}
}

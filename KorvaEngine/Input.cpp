#include "KorvaEngine/Input.h"

#include <cstddef>
#include <cstring>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"

namespace KorvaEngine
{
BrannocClass* Input::s_Class = nullptr;
BrannocClass* Touch::s_Class = nullptr;

// GetTouch returns the touch layer's record unchanged.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(Touch) == sizeof(::Touch));
static_assert(offsetof(Touch, m_FingerId) == offsetof(::Touch, m_FingerId) && offsetof(Touch, m_FingerId) == 0);
static_assert(offsetof(Touch, m_Position) == offsetof(::Touch, m_Position) && offsetof(Touch, m_Position) == 4);
static_assert(offsetof(Touch, m_RawPosition) == offsetof(::Touch, m_RawPosition) && offsetof(Touch, m_RawPosition) == 12);
static_assert(offsetof(Touch, m_PositionDelta) == offsetof(::Touch, m_PositionDelta) &&
              offsetof(Touch, m_PositionDelta) == 20);
static_assert(offsetof(Touch, m_TimeDelta) == offsetof(::Touch, m_TimeDelta) && offsetof(Touch, m_TimeDelta) == 28);
static_assert(offsetof(Touch, m_TapCount) == offsetof(::Touch, m_TapCount) && offsetof(Touch, m_TapCount) == 32);
static_assert(offsetof(Touch, m_Phase) == offsetof(::Touch, m_Phase) && offsetof(Touch, m_Phase) == 36);
#pragma GCC diagnostic pop

namespace
{
bool CallWithInt(std::atomic<void*>& slot, const char* signature, int32_t value)
{
    return CallInternal<uint8_t (*)(int32_t)>(slot, signature, value) != 0;
}
}

bool Input::GetKeyInt(int32_t key)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetKeyInt(System.Int32)", key);
}

bool Input::GetKeyDownInt(int32_t key)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetKeyDownInt(System.Int32)", key);
}

float Input::GetAxis(BrannocString* axisName)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(BrannocString*)>(slot, "KorvaEngine.Input::GetAxis(System.String)", axisName);
}

float Input::GetAxis(const char* axisName)
{
    return GetAxis(StringOrNull(axisName));
}

float Input::GetAxisRaw(BrannocString* axisName)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)(BrannocString*)>(slot, "KorvaEngine.Input::GetAxisRaw(System.String)", axisName);
}

float Input::GetAxisRaw(const char* axisName)
{
    return GetAxisRaw(StringOrNull(axisName));
}

bool Input::GetButtonDown(BrannocString* buttonName)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(BrannocString*)>(slot, "KorvaEngine.Input::GetButtonDown(System.String)",
                                                     buttonName) != 0;
}

bool Input::GetButtonDown(const char* buttonName)
{
    return GetButtonDown(StringOrNull(buttonName));
}

bool Input::GetMouseButton(int32_t button)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetMouseButton(System.Int32)", button);
}

bool Input::GetMouseButtonDown(int32_t button)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetMouseButtonDown(System.Int32)", button);
}

bool Input::GetMouseButtonUp(int32_t button)
{
    static std::atomic<void*> slot{nullptr};
    return CallWithInt(slot, "KorvaEngine.Input::GetMouseButtonUp(System.Int32)", button);
}

Vector3 Input::mousePosition()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector3 (*)()>(slot, "KorvaEngine.Input::get_mousePosition()");
}

Vector2 Input::mouseScrollDelta()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector2 (*)()>(slot, "KorvaEngine.Input::get_mouseScrollDelta()");
}

BrannocString* Input::inputString()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)()>(slot, "KorvaEngine.Input::get_inputString()");
}

int32_t Input::touchCount()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)()>(slot, "KorvaEngine.Input::get_touchCount()");
}

Touch Input::GetTouch(int32_t index)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Touch (*)(int32_t)>(slot, "KorvaEngine.Input::GetTouch(System.Int32)", index);
}

BrannocArray* Input::touches()
{
    const int32_t count = touchCount();
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), Touch::s_Class, count > 0 ? uintptr_t(count) : 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const Touch touch = GetTouch(i);
        std::memcpy(ScriptArrayElementAddress(array, sizeof(Touch), size_t(i)), &touch, sizeof(Touch));
    }
    return array;
}

bool Input::multiTouchEnabled()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)()>(slot, "KorvaEngine.Input::get_multiTouchEnabled()") != 0;
}

void Input::set_imeCompositionMode(IMECompositionMode value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(int32_t)>(slot, "KorvaEngine.Input::set_imeCompositionMode(KorvaEngine.IMECompositionMode)",
                                    static_cast<int32_t>(value));
}

BrannocString* Input::compositionString()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)()>(slot, "KorvaEngine.Input::get_compositionString()");
}

void Input::set_compositionCursorPos(const Vector2& value)
{
    Vector2 copy = value;
    INTERNAL_set_compositionCursorPos(&copy);
}

void Input::INTERNAL_set_compositionCursorPos(Vector2* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Vector2*)>(slot, "KorvaEngine.Input::INTERNAL_set_compositionCursorPos(KorvaEngine.Vector2&)",
                                     value);
}

void RegisterInput(BrannocImage* image)
{
    Input::s_Class =
        brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Input", .flags = brannoc::kClassSealed});
    Touch::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Touch", .flags = brannoc::kClassValueType, .size = sizeof(Touch)});
    for (const char* name : {"TouchPhase", "IMECompositionMode", "KeyCode"})
        DefineEnum(image, name);
}
}

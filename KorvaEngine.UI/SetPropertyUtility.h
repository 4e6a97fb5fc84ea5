#pragma once

// KorvaEngine.UI.SetPropertyUtility: setters that store a value only when it differs from the current one and say
// whether they did, so that an unchanged assignment marks nothing dirty.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "KorvaEngine/Color.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
namespace UI
{
struct ColorBlock;
struct Navigation;
struct SpriteState;

struct SetPropertyUtility
{
    static BrannocClass* s_Class;

    // Unchanged when all four components are exactly equal.
    static bool SetColor(Color& currentValue, const Color& newValue);

    // Value types: unchanged when the current value Equals the new one (a float equals itself when both are NaN).
    template<class T>
    static bool SetStruct(T& currentValue, const T& newValue)
    {
        if (StructEquals(currentValue, newValue))
            return false;
        currentValue = newValue;
        return true;
    }

    // Reference types: unchanged when both are null, or the current value is not null and Equals the new one.
    template<class T>
    static bool SetClass(T*& currentValue, T* newValue)
    {
        if ((currentValue == nullptr && newValue == nullptr) ||
            (currentValue != nullptr && ClassEquals(currentValue, newValue)))
            return false;
        currentValue = newValue;
        return true;
    }

    static bool StructEquals(int32_t a, int32_t b) { return a == b; }
    static bool StructEquals(uint8_t a, uint8_t b) { return a == b; }
    static bool StructEquals(uint16_t a, uint16_t b) { return a == b; }
    static bool StructEquals(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
    template<class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
    static bool StructEquals(E a, E b)
    {
        return a == b;
    }
    // The selectable's value types, by their Equals.
    static bool StructEquals(const Navigation& a, const Navigation& b);
    static bool StructEquals(const ColorBlock& a, const ColorBlock& b);
    static bool StructEquals(const SpriteState& a, const SpriteState& b);
    static bool ClassEquals(BrannocObject* current, BrannocObject* newValue);
};
}
}

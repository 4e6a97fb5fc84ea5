/*
 * Maps a progress value to an eased one and looks up a curve by its name.
 */
#include "Game/Kits/Easing.h"

#include <cmath>

namespace Game
{
float Ease(EaseType type, float t)
{
    // The ends are fixed here for all curves; easeOutExpo alone would reach only 1 - 2^-10, about
    // 0.999, at t = 1.
    if (t <= 0.0f)
        return 0.0f;
    if (t >= 1.0f)
        return 1.0f;
    const double x = t;
    switch (type)
    {
    case EaseType::linear:
        return t;
    case EaseType::easeInOutSine:
        return static_cast<float>(-0.5 * (std::cos(M_PI * x) - 1.0));
    case EaseType::easeOutCubic:
    {
        const double u = x - 1.0;
        return static_cast<float>(u * u * u + 1.0);
    }
    case EaseType::easeInOutCubic:
    {
        // The halves meet at x = 0.5, where both formulas give 0.5.
        if (x < 0.5)
            return static_cast<float>(4.0 * x * x * x);
        const double u = 2.0 * x - 2.0;
        return static_cast<float>(0.5 * u * u * u + 1.0);
    }
    case EaseType::easeOutExpo:
        return static_cast<float>(1.0 - std::pow(2.0, -10.0 * x));
    }
    // Reached by a value outside the listed cases, which is treated as linear.
    return t;
}

bool ParseEaseType(const std::string& name, EaseType* type)
{
    static const struct
    {
        const char* name;
        EaseType type;
    } kNames[] = {{"linear", EaseType::linear},
                  {"easeInOutSine", EaseType::easeInOutSine},
                  {"easeOutCubic", EaseType::easeOutCubic},
                  {"easeInOutCubic", EaseType::easeInOutCubic},
                  {"easeOutExpo", EaseType::easeOutExpo}};
    for (const auto& entry : kNames)
        if (name == entry.name)
        {
            *type = entry.type;
            return true;
        }
    // The match is exact and case-sensitive, and on failure *type keeps its old value.
    return false;
}
}

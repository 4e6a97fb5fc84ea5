#pragma once

// The easing equations the tween kits share: progress t in 0..1 to eased progress; every curve gives exactly 0 at
// t = 0 and exactly 1 at t = 1.
#include <string>

namespace Game
{
enum class EaseType
{
    linear,
    easeInOutSine,
    easeOutCubic,
    easeInOutCubic,
    easeOutExpo
};

float Ease(EaseType type, float t);

// The curve named as the tween argument tables name it ("easeOutCubic", ...); false for an unknown name.
bool ParseEaseType(const std::string& name, EaseType* type);
}

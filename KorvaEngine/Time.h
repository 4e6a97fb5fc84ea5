#pragma once

// KorvaEngine.Time: the engine's time manager as scripts read it, and KorvaEngine.Random, the engine-wide
// random generator.
#include <cstdint>

#include "KorvaEngine/MathTypes.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct Time
{
    static BrannocClass* s_Class;

    // The active time record: the fixed step's values inside FixedUpdate, the frame's otherwise.
    static float time();
    static float deltaTime();
    static float unscaledTime();
    static float unscaledDeltaTime();
    static float fixedDeltaTime();
    static float maximumDeltaTime();
    static float timeScale();
    // 0 to 100; any other value is logged and the old one kept.
    static void set_timeScale(float value);
    static int32_t frameCount();
    static float realtimeSinceStartup();
};

struct Random
{
    static BrannocClass* s_Class;

    // min * f + max * (1 - f) for one unit float f: both ends can occur.
    static float Range(float min, float max);
    // [min, max - 1] for min < max, [max + 1, min] for min > max, min when equal (no step).
    static int32_t Range(int32_t min, int32_t max) { return RandomRangeInt(min, max); }
    static int32_t RandomRangeInt(int32_t min, int32_t max);
    static float value();
    static Vector3 insideUnitSphere();
    static Vector3 onUnitSphere();
};

// Adds Time's further members and defines Random (Time itself is defined with the math types).
void RegisterTimeAndRandom(BrannocImage* image);
}

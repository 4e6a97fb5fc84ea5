// Internal-call bindings of KorvaEngine.Time, Random and PlayerPrefs.
#include <cmath>

#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/PlayerPrefs.h"

// KorvaEngine.Time

float Time_Get_Custom_PropTime()
{
    // The script property is a float, so the time is narrowed here. A float has 24 significant
    // bits: from 131072 seconds on, about 36 hours, neighbouring values are 1/64 second apart.
    // Differences between two late readings are coarse for that reason.
    return (float)GetTimeManager().GetCurTime();
}

float Time_Get_Custom_PropDeltaTime()
{
    return GetTimeManager().GetDeltaTime();
}

float Time_Get_Custom_PropUnscaledTime()
{
    return (float)GetTimeManager().GetUnscaledTime();
}

float Time_Get_Custom_PropUnscaledDeltaTime()
{
    return (float)GetTimeManager().GetUnscaledDeltaTime();
}

float Time_Get_Custom_PropFixedDeltaTime()
{
    return GetTimeManager().GetFixedDeltaTime();
}

float Time_Get_Custom_PropMaximumDeltaTime()
{
    return GetTimeManager().GetMaximumDeltaTime();
}

float Time_Get_Custom_PropTimeScale()
{
    return GetTimeManager().GetTimeScale();
}

void Time_Set_Custom_PropTimeScale(float value)
{
    GetTimeManager().SetTimeScale(value);
}

int32_t Time_Get_Custom_PropFrameCount()
{
    return GetTimeManager().GetFrameCount();
}

float Time_Get_Custom_PropRealtimeSinceStartup()
{
    return (float)GetTimeManager().GetRealtime();
}

// KorvaEngine.Random

namespace
{
// Two pi to float precision. Multiplied by a number from 0 to 1 it gives an angle over the full
// circle in radians, as std::cos and std::sin expect.
const float kTwoPi = 6.2831855f;

// Float draws here come from the one scripting generator that RandomRangeInt also uses. Each draw
// advances it, so the number and order of draws decide what later calls return for a given seed.
float UnitFloat()
{
    return GetScriptingRand()->GetFloat();
}
}

float Random_CUSTOM_Range(float min, float max)
{
    // The draw weights min, not max: f of 0 gives max and f of 1 gives min. Range(2, 10) with f of
    // 0.25 gives 0.5 + 7.5 = 8. The more usual min + (max - min) * f would turn the same draw into
    // 4 and change seeded sequences.
    const float f = UnitFloat();
    return min * f + max * (1.0f - f);
}

// Takes the remainder of a raw draw by the distance between the bounds, so min can be returned and
// max cannot. For bounds 3 and 8 the distance is 5; a draw of 12 leaves 2 and gives 5, and the
// results run from 3 to 7.
int32_t Random_CUSTOM_RandomRangeInt(int32_t min, int32_t max)
{
    // Unsigned 32-bit arithmetic throughout: the full int32 range neither overflows nor traps.
    if (min < max)
        return (int32_t)((uint32_t)min + GetScriptingRand()->Get() % ((uint32_t)max - (uint32_t)min));
    // Reversed bounds count down from min, and max is still left out. For 8 and 3 a draw of 12
    // gives 8 - 2 = 6, and the results run from 8 down to 4.
    if (min > max)
        return (int32_t)((uint32_t)min - GetScriptingRand()->Get() % ((uint32_t)min - (uint32_t)max));
    // Equal bounds must not reach the remainder, which would divide by zero. No number is drawn,
    // so the generator does not advance.
    return min;
}

float Random_Get_Custom_PropValue()
{
    return UnitFloat();
}

// Picks a height z evenly between -1 and 1, then an angle around the z axis. Equal slices of
// height cover equal areas of a sphere, so the points are spread evenly; picking two angles evenly
// would crowd them at the poles.
Vector3f Random_Get_Custom_PropOnUnitSphere()
{
    // Each draw has its own statement to fix the order. As arguments of one call they could be
    // evaluated in either order, and a seed would not give the same point everywhere.
    const float u1 = UnitFloat();
    const float u2 = UnitFloat();
    const float angle = kTwoPi * (1.0f - u2);
    const float z = 1.0f - 2.0f * u1;
    // The radius of the circle at height z. With u1 of 0.25, z is 0.5 and s about 0.866; with u2
    // of 0.5 the angle is pi, and the point is about (-0.866, 0, 0.5).
    const float s = std::sqrt(1.0f - z * z);
    return Vector3f(s * std::cos(angle), s * std::sin(angle), z);
}

Vector3f Random_Get_Custom_PropInsideUnitSphere()
{
    // The first two draws choose a direction just as for the point on the sphere, and the third
    // chooses the distance from the centre. Reordering them would change seeded results.
    const float u1 = UnitFloat();
    const float u2 = UnitFloat();
    const float u3 = UnitFloat();
    const float z = 1.0f - 2.0f * u1;
    const float s = std::sqrt(1.0f - z * z);
    const float angle = kTwoPi * (1.0f - u2);
    // Volume grows with the cube of the radius, so the cube root of an even draw spreads points
    // evenly through the ball. A draw of 0.125 gives a radius of 0.5, which encloses one eighth of
    // the volume. Using u3 directly would gather points near the centre.
    const float radius = std::pow(u3, 0.33333334f);
    return Vector3f(radius * s * std::cos(angle), radius * s * std::sin(angle), radius * z);
}

// KorvaEngine.PlayerPrefs

namespace
{
// Null becomes the empty string.
KorvaStr Text(ICallString text)
{
    // The temporary UTF-8 text lives until the end of this statement, long enough to build the
    // result from its pointer.
    return text.IsNull() ? KorvaStr() : KorvaStr(text.AsUTF8().c_str());
}
}

uint8_t PlayerPrefs_CUSTOM_TrySetInt(ICallString key, int32_t value)
{
    // A write that did not succeed comes back as 0; no exception is raised here, so the script
    // side has to look at the result.
    return PlayerPrefs::SetInt(Text(key), value) ? 1 : 0;
}

uint8_t PlayerPrefs_CUSTOM_TrySetFloat(ICallString key, float value)
{
    return PlayerPrefs::SetFloat(Text(key), value) ? 1 : 0;
}

uint8_t PlayerPrefs_CUSTOM_TrySetSetString(ICallString key, ICallString value)
{
    // Key and value both go through Text, so storing a null value is the same as storing an empty
    // string, and the two cannot be told apart later.
    return PlayerPrefs::SetString(Text(key), Text(value)) ? 1 : 0;
}

int32_t PlayerPrefs_CUSTOM_GetInt(ICallString key, int32_t defaultValue)
{
    return PlayerPrefs::GetInt(Text(key), defaultValue);
}

float PlayerPrefs_CUSTOM_GetFloat(ICallString key, float defaultValue)
{
    return PlayerPrefs::GetFloat(Text(key), defaultValue);
}

ScriptingString* PlayerPrefs_CUSTOM_GetString(ICallString key, ICallString defaultValue)
{
    // A null default is turned into an empty string before the lookup, so a script that passes
    // null as the default does not get null handed on as such.
    return scripting_string_new(PlayerPrefs::GetString(Text(key), Text(defaultValue)));
}

uint8_t PlayerPrefs_CUSTOM_HasKey(ICallString key)
{
    return PlayerPrefs::HasKey(Text(key)) ? 1 : 0;
}

void PlayerPrefs_CUSTOM_DeleteKey(ICallString key)
{
    PlayerPrefs::DeleteKey(Text(key));
}

void PlayerPrefs_CUSTOM_DeleteAll()
{
    PlayerPrefs::DeleteAll();
}

void PlayerPrefs_CUSTOM_Save()
{
    // The script's Save is the native Sync.
    PlayerPrefs::Sync();
}

// Here the script name is given as a complete string beside the function suffix, so the two are
// not derived from each other. A misspelt string still compiles and would bind a name no script
// method has.
#define KORVA_REGISTER(name, call, function)                                                                            \
    void Register_KorvaEngine_##name()                                                                                 \
    {                                                                                                                  \
        scripting_add_internal_call(call, (const void*)&function);                                                     \
    }

KORVA_REGISTER(Time_get_time, "KorvaEngine.Time::get_time", Time_Get_Custom_PropTime)
KORVA_REGISTER(Time_get_deltaTime, "KorvaEngine.Time::get_deltaTime", Time_Get_Custom_PropDeltaTime)
KORVA_REGISTER(Time_get_unscaledTime, "KorvaEngine.Time::get_unscaledTime", Time_Get_Custom_PropUnscaledTime)
KORVA_REGISTER(Time_get_unscaledDeltaTime, "KorvaEngine.Time::get_unscaledDeltaTime",
               Time_Get_Custom_PropUnscaledDeltaTime)
KORVA_REGISTER(Time_get_fixedDeltaTime, "KorvaEngine.Time::get_fixedDeltaTime", Time_Get_Custom_PropFixedDeltaTime)
KORVA_REGISTER(Time_get_maximumDeltaTime, "KorvaEngine.Time::get_maximumDeltaTime",
               Time_Get_Custom_PropMaximumDeltaTime)
KORVA_REGISTER(Time_get_timeScale, "KorvaEngine.Time::get_timeScale", Time_Get_Custom_PropTimeScale)
KORVA_REGISTER(Time_set_timeScale, "KorvaEngine.Time::set_timeScale", Time_Set_Custom_PropTimeScale)
KORVA_REGISTER(Time_get_frameCount, "KorvaEngine.Time::get_frameCount", Time_Get_Custom_PropFrameCount)
KORVA_REGISTER(Time_get_realtimeSinceStartup, "KorvaEngine.Time::get_realtimeSinceStartup",
               Time_Get_Custom_PropRealtimeSinceStartup)
KORVA_REGISTER(Random_Range, "KorvaEngine.Random::Range", Random_CUSTOM_Range)
KORVA_REGISTER(Random_RandomRangeInt, "KorvaEngine.Random::RandomRangeInt", Random_CUSTOM_RandomRangeInt)
KORVA_REGISTER(Random_get_value, "KorvaEngine.Random::get_value", Random_Get_Custom_PropValue)
KORVA_REGISTER(Random_get_insideUnitSphere, "KorvaEngine.Random::get_insideUnitSphere",
               Random_Get_Custom_PropInsideUnitSphere)
KORVA_REGISTER(Random_get_onUnitSphere, "KorvaEngine.Random::get_onUnitSphere", Random_Get_Custom_PropOnUnitSphere)
KORVA_REGISTER(PlayerPrefs_TrySetInt, "KorvaEngine.PlayerPrefs::TrySetInt", PlayerPrefs_CUSTOM_TrySetInt)
KORVA_REGISTER(PlayerPrefs_TrySetFloat, "KorvaEngine.PlayerPrefs::TrySetFloat", PlayerPrefs_CUSTOM_TrySetFloat)
KORVA_REGISTER(PlayerPrefs_TrySetSetString, "KorvaEngine.PlayerPrefs::TrySetSetString",
               PlayerPrefs_CUSTOM_TrySetSetString)
KORVA_REGISTER(PlayerPrefs_GetInt, "KorvaEngine.PlayerPrefs::GetInt", PlayerPrefs_CUSTOM_GetInt)
KORVA_REGISTER(PlayerPrefs_GetFloat, "KorvaEngine.PlayerPrefs::GetFloat", PlayerPrefs_CUSTOM_GetFloat)
KORVA_REGISTER(PlayerPrefs_GetString, "KorvaEngine.PlayerPrefs::GetString", PlayerPrefs_CUSTOM_GetString)
KORVA_REGISTER(PlayerPrefs_HasKey, "KorvaEngine.PlayerPrefs::HasKey", PlayerPrefs_CUSTOM_HasKey)
KORVA_REGISTER(PlayerPrefs_DeleteKey, "KorvaEngine.PlayerPrefs::DeleteKey", PlayerPrefs_CUSTOM_DeleteKey)
KORVA_REGISTER(PlayerPrefs_DeleteAll, "KorvaEngine.PlayerPrefs::DeleteAll", PlayerPrefs_CUSTOM_DeleteAll)
KORVA_REGISTER(PlayerPrefs_Save, "KorvaEngine.PlayerPrefs::Save", PlayerPrefs_CUSTOM_Save)

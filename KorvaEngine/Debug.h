#pragma once

// KorvaEngine.Debug: script lines in the engine log.
#include "KorvaEngine/Color.h"
#include "KorvaEngine/Object.h"

namespace KorvaEngine
{
struct Debug
{
    static BrannocClass* s_Class;

    // "Null" for a null message, else its ToString().
    static void Log(BrannocObject* message);
    // A null message raises NullReferenceException before anything is logged.
    static void LogWarning(BrannocObject* message);
    static void LogWarning(BrannocObject* message, Object* context);
    static void LogError(BrannocObject* message);
    static void LogError(BrannocObject* message, Object* context);
    static void LogException(BrannocException* exception, Object* context = nullptr);
    static void DrawLine(const Vector3& start, const Vector3& end, const Color& color);
    static void Break();
    static bool isDebugBuild();

    // Level 0 a log line, 1 a warning, anything else an error.
    static void Internal_Log(int32_t level, BrannocString* msg, Object* obj);
};

void RegisterDebug(BrannocImage* image);
}

#pragma once
// The 2D physics module and its world for suites of a program that other suites share: started when none is, and
// taken down at the suite's end (the world's memory is the library's own).
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

namespace physics2dtest
{
inline void StartModuleAndWorld()
{
    if (GetIPhysics2D() == nullptr)
        InitializeModule_Physics2D(nullptr);
    if (GetPhysicsWorld2D() == nullptr)
        Physics2DSettings::InitializeClass();
    // The settings class started before the module existed: the world needs its manager.
    if (GetPhysicsManager2D() == nullptr)
        InitializePhysicsManager2D();
}

inline void StopModuleAndWorld()
{
    Physics2DSettings::CleanupClass();
    CleanupModule_Physics2D();
}
}

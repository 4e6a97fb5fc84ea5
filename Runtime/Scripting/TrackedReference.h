#pragma once

// A native object that keeps its script object through one weak collector handle (0 when it has none); the script
// object's first field points back at it.
#include <cstdint>

class TrackedReferenceBase
{
public:
    TrackedReferenceBase() = default;
    ~TrackedReferenceBase();
    TrackedReferenceBase(const TrackedReferenceBase&) = delete;
    TrackedReferenceBase& operator=(const TrackedReferenceBase&) = delete;

    int m_ScriptingObjectHandle = 0;
};

#pragma once

// Stand-in until lens flares are built: the flare asset is no registered class, so a reference to one never
// resolves and the flare manager never receives an entry.
#include <cstdint>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class Flare : public NamedObject
{
public:
    static int GetClassIDStatic() { return 121; }
    static const char* GetClassStringStatic() { return "Flare"; }
};

class FlareManager
{
public:
    static FlareManager& Get()
    {
        static FlareManager manager;
        return manager;
    }
    // A new entry's handle; -1 when none was made.
    int AddFlare() { return -1; }
    void UpdateFlare(int handle, Flare* flare, const Vector3f& position, bool infinite, float brightness,
                     const ColorRGBAf& color, float fadeSpeed, uint32_t layers, uint32_t ignoredLayers) {}
    void DeleteFlare(int handle) {}
};

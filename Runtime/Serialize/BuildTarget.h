#pragma once

#include <cstdint>

// The platform serialized data is written for. Memory copies are written for no platform.
enum BuildTargetPlatform : int32_t
{
    kBuildNoTargetPlatform = -2
};

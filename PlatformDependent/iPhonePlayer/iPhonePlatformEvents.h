#pragma once

// Stand-in until the platform layer's event delivery is built.
#include "Runtime/Utilities/StandInTrace.h"

namespace iphone
{
inline void DeliverPlatformEvents()
{
    standin::Trace("iphone::DeliverPlatformEvents");
}
}

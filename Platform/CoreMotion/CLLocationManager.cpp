/*
 * Keeps two process-wide availability flags in atomics, both false at start, so one thread may
 * switch them while another asks a manager to start updates.
 */
#include "Platform/CoreMotion/CLLocationManager.h"

#include <atomic>

const double kCLLocationAccuracyKilometer = 1000.0;

namespace
{
std::atomic<bool> gCLLocationEnabled{ false };
std::atomic<bool> gCLHeadingAvailable{ false };
}

bool CLLocationManager::locationServicesEnabled()
{
    return gCLLocationEnabled.load();
}

bool CLLocationManager::headingAvailable()
{
    return gCLHeadingAvailable.load();
}

void CLLocationManager::SetServicesEnabled(bool location, bool heading)
{
    gCLLocationEnabled.store(location);
    gCLHeadingAvailable.store(heading);
}

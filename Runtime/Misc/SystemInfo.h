#pragma once

#include "Runtime/Utilities/KorvaStr.h"

// Device queries; the device layer defines them.
namespace systeminfo
{
int GetNumberOfCores();
// The application's caches folder as the app shell reports it; empty when there is none.
KorvaStr GetTemporaryCachePath();
}

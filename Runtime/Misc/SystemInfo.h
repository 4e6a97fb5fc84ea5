#pragma once

#include "Runtime/Utilities/KorvaStr.h"

namespace systeminfo
{
// The application's caches folder as the app shell reports it; empty when there is none.
KorvaStr GetTemporaryCachePath();
}

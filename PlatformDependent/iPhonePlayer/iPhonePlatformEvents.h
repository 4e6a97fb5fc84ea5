#pragma once

// Platform events reported between frames and delivered to scripts once a frame.
#include "PlatformDependent/iPhonePlayer/iPhoneMisc.h"

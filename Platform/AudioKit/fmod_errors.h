#pragma once

#include "Platform/AudioKit/fmod.h"

// A text for every result code 0..95; "Unknown error." for any other.
const char* FMOD_ErrorString(FMOD_RESULT result);

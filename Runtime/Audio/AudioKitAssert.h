/*
 * Wraps a kit call so that an error is written to the log with its source position, the call's
 * text and the kit's error string.
 */
#pragma once

// A kit call whose failure is logged and does not stop the work.
#include "Platform/AudioKit/fmod.h"
#include "Platform/AudioKit/fmod_errors.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// The argument is evaluated once, and the loop form makes the macro a single statement that fits
// an unbraced if. Its result is not passed on, so code that must react to a failure has to test
// the call itself. The argument must not use the name assertResult.
#define FMOD_ASSERT(x)                                                                                               \
    do                                                                                                               \
    {                                                                                                                \
        const FMOD_RESULT assertResult = (x);                                                                        \
        if (assertResult != FMOD_OK)                                                                                 \
            DebugStringToFile(                                                                                       \
                Format("%s(%d) : Error executing %s (%s)", __FILE__, __LINE__, #x, FMOD_ErrorString(assertResult))  \
                    .c_str(),                                                                                        \
                0, __FILE__, __LINE__, kError);                                                                      \
    } while (0)

#pragma once

// Script wrappers that own a native record (styles, style states, rect offsets, events). A wrapper is listed from
// the moment its record is made until its finalizer runs; the list keeps nothing alive. When the runtime cleans up
// while the script runtime still runs, every listed wrapper is finalized, so that no record is left behind by a
// process that ends without another collection (a shared style in a static slot, a skin's styles).
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// Lists the wrapper with the function that frees its record (its class finalizer); listing it twice is harmless.
void TrackOwnedRecord(BrannocObject* wrapper, brannoc::Finalizer release);
// Called by the wrapper's finalizer.
void UntrackOwnedRecord(BrannocObject* wrapper);
// Runs the release function of every listed wrapper and empties the list; returns their number.
int ReleaseOwnedRecords();
}

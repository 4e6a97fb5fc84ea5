#pragma once

// Registers every internal call with the script runtime; runs before the runtime starts.
void RegisterAllStrippedInternalCalls();
// The engine's internal-call registration (all of it is the stripped list in this player).
void RegisterAllInternalCalls();


#pragma once

// The native cross-promotion and social functions the game's scripts call by their C names. Until the native side
// is written, each call is only counted and logged.
extern "C" void FacebookLikeBtn();

namespace Quillfen
{
// Calls of FacebookLikeBtn since the last reset.
int LikeButtonCalls();
void ResetCalls();
}

#pragma once

// The resolution the main screen renders at: the player's target-resolution setting applied to the main display's
// pixel size.
void QueryTargetResolution(int* width, int* height);

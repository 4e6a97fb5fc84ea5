#pragma once

// The resolution the main screen renders at. Until the device settings are built: the screen's pixel size.
void QueryTargetResolution(int* width, int* height);

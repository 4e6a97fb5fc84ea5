#pragma once

// Floating-point exceptions stay masked on this platform; this does nothing.
void InitFloatExceptions();

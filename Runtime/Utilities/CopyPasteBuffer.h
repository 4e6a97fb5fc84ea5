#pragma once

#include "Runtime/Utilities/KorvaStr.h"

// The engine's own copy-paste text; not connected to the system pasteboard. Main thread only.
KorvaStr GetCopyBuffer();
void SetCopyBuffer(const KorvaStr& text);

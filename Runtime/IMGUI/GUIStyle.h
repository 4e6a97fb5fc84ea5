#pragma once

// Stand-in until the immediate-mode GUI is built: the default font is only recorded.
#include "Runtime/Utilities/StandInTrace.h"

namespace TextRenderingPrivate { class Font; }

class GUIStyle
{
public:
    // Null selects the built-in default font.
    static void SetDefaultFont(TextRenderingPrivate::Font* font) { standin::Trace("GUIStyle::SetDefaultFont"); }
};

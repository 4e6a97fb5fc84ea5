#pragma once

// What a GUI control shows: text, tooltip and image.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/IMGUI/UTF16String.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

class Texture;

struct GUIContent
{
    UTF16String m_Text;
    UTF16String m_Tooltip;
    PPtr<Texture> m_Image;
};

// Text and tooltip borrow the script strings; the image is the live texture's instance ID, else 0. A missing
// content warns and gives an empty one.
void BrannocGUIContentToNative(ScriptingObject* content, GUIContent& out);
// One shared content, valid until the next conversion.
GUIContent& BrannocGUIContentToTempNative(ScriptingObject* content);

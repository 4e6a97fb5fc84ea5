// Internal-call bindings of KorvaEngine.TextMesh.
#include <string>

#include "Runtime/Math/Color.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/TextRendering/TextMesh.h"

using TextRenderingPrivate::TextMesh;

namespace
{
// Negative values become 0, values above 1 become 255, the rest round to the nearest step.
uint8_t ChannelToByte(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value > 1.0f)
        return 255;
    return (uint8_t)(value * 255.0f + 0.5f);
}
}

ScriptingString* TextMesh_Get_Custom_PropText(ReadOnlyScriptingObjectOfType<TextMesh> self)
{
    return scripting_string_new(self.GetReference().GetText());
}

void TextMesh_Set_Custom_PropText(ReadOnlyScriptingObjectOfType<TextMesh> self, ICallString value)
{
    TextMesh& textMesh = self.GetReference();
    // A null string shows the empty string.
    const std::string text = value.IsNull() ? std::string() : value.AsUTF8();
    textMesh.SetText(KorvaStr(text.c_str(), text.size()));
}

void TextMesh_CUSTOM_INTERNAL_set_color(ReadOnlyScriptingObjectOfType<TextMesh> self, const ColorRGBAf* value)
{
    TextMesh& textMesh = self.GetReference();
    textMesh.SetColor(
        ColorRGBA32(ChannelToByte(value->r), ChannelToByte(value->g), ChannelToByte(value->b), ChannelToByte(value->a)));
}

#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(TextMesh, get_text, TextMesh_Get_Custom_PropText)
KORVA_REGISTER(TextMesh, INTERNAL_set_color, TextMesh_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(TextMesh, set_text, TextMesh_Set_Custom_PropText)
#undef KORVA_REGISTER

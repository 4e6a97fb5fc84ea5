// Internal-call bindings of KorvaEngine.TextMesh and KorvaEngine.GUIText.
#include <string>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMesh.h"

using Korva::Material;
using TextRenderingPrivate::GUIText;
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

void GUIText_Set_Custom_PropText(ReadOnlyScriptingObjectOfType<GUIText> self, ICallString value)
{
    GUIText& guiText = self.GetReference();
    guiText.SetText(value.IsNull() ? std::string() : value.AsUTF8());
}

// The element's own instance of its material (of the built-in "Font.mat" when it has none), kept on the element
// by the first read.
ScriptingObject* GUIText_Get_Custom_PropMaterial(ReadOnlyScriptingObjectOfType<GUIText> self)
{
    GUIText& guiText = self.GetReference();
    Material* material = guiText.GetMaterial();
    if (material == nullptr)
        material = static_cast<Material*>(GetBuiltinResourceManager().GetResource(ClassID(Material), "Font.mat"));
    Material* instance = Material::GetInstantiatedMaterial(material, guiText, false);
    if (instance != material)
        guiText.SetMaterial(instance);
    return instance != nullptr ? Scripting::ScriptingWrapperFor(instance) : nullptr;
}

#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(TextMesh, get_text, TextMesh_Get_Custom_PropText)
KORVA_REGISTER(TextMesh, INTERNAL_set_color, TextMesh_CUSTOM_INTERNAL_set_color)
KORVA_REGISTER(TextMesh, set_text, TextMesh_Set_Custom_PropText)
KORVA_REGISTER(GUIText, set_text, GUIText_Set_Custom_PropText)
KORVA_REGISTER(GUIText, get_material, GUIText_Get_Custom_PropMaterial)
#undef KORVA_REGISTER

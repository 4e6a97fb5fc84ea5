/*
 * Turns a script-side content object into the native form that controls draw. Fields are found by
 * name in the object's class and read straight from its memory; text and tooltip are then
 * borrowed, and the image goes from wrapper to instance ID to live texture. The temporary variant
 * runs the same conversion into one static object.
 */
#include "Runtime/IMGUI/GUIContent.h"

#include <cstring>

#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"

namespace guicontent
{
// A reference field of the script content by name; null when the class has no such field.
BrannocObject* ReadReferenceField(ScriptingObject* object, const char* name)
{
    BrannocClass* klass = brannoc_object_get_class(object);
    BrannocClassField* field = klass != nullptr ? brannoc_class_get_field_from_name(klass, name) : nullptr;
    if (field == nullptr)
        return nullptr;
    BrannocObject* value = nullptr;
    // The offset counts from the start of the object. The copied bytes are the stored reference
    // itself, not the object it refers to.
    std::memcpy(&value, reinterpret_cast<char*>(object) + brannoc_field_get_offset(field), sizeof(value));
    return value;
}

GUIContent& TempContent()
{
    static GUIContent content;
    return content;
}
}

void BrannocGUIContentToNative(ScriptingObject* content, GUIContent& out)
{
    if (content == nullptr)
    {
        WarningString("GUIContent is null. Use GUIContent.none.");
        // Each member is reset because out may be the shared temporary, which still holds the
        // previous content.
        out.m_Text.BorrowString(nullptr);
        out.m_Tooltip.BorrowString(nullptr);
        out.m_Image = PPtr<Texture>();
        return;
    }
    out.m_Text.BorrowString(ToScriptingString(guicontent::ReadReferenceField(content, "m_Text")));
    out.m_Tooltip.BorrowString(ToScriptingString(guicontent::ReadReferenceField(content, "m_Tooltip")));
    ScriptingObject* image = ToScriptingObject(guicontent::ReadReferenceField(content, "m_Image"));
    const int imageID = Scripting::GetInstanceIDFromScriptingWrapper(image);
    Object* object = imageID != 0 ? Object::IDToPointer(imageID) : nullptr;
    // An object of another type becomes null here, so the image ends up empty.
    Texture* texture = object != nullptr ? dynamic_cast<Texture*>(object) : nullptr;
    out.m_Image = PPtr<Texture>(texture);
}

GUIContent& BrannocGUIContentToTempNative(ScriptingObject* content)
{
    GUIContent& temp = guicontent::TempContent();
    BrannocGUIContentToNative(content, temp);
    return temp;
}

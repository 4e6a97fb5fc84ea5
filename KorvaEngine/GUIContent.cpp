/*
 * Builds the object that holds a control's text, image and tooltip, and keeps four shared
 * instances of it for reuse. The New overloads all start from the parameterless one, then
 * overwrite what the caller supplied. EnsureStatics creates the shared instances together on first
 * use, and none, Temp and ClearStaticCache call it before touching a slot. RegisterGUIContent has
 * to run before any of this, because it sets s_Class, which New allocates from. It also gives the
 * script runtime the field layout and a set of thunks over the same object.
 */
#include "KorvaEngine/GUIContent.h"

namespace KorvaEngine
{
BrannocClass* GUIContent::s_Class = nullptr;
// Null here doubles as the "not created yet" mark that EnsureStatics tests. The other three slots
// are filled in the same pass and aren't tested on their own.
BrannocObject** GUIContent::s_None = nullptr;
BrannocObject** GUIContent::s_Text = nullptr;
BrannocObject** GUIContent::s_Image = nullptr;
BrannocObject** GUIContent::s_TextImage = nullptr;

namespace
{
BrannocString* GUIContentEmpty()
{
    return brannoc_string_new(brannoc_domain_get(), "");
}
}

GUIContent* GUIContent::New()
{
    GUIContent* content = static_cast<GUIContent*>(brannoc_object_new(brannoc_domain_get(), s_Class));
    content->m_Text = GUIContentEmpty();
    content->m_Image = nullptr;
    content->m_Tooltip = GUIContentEmpty();
    return content;
}

// A null text is stored as null; it replaces the empty string that New() put there.
GUIContent* GUIContent::New(BrannocString* text)
{
    GUIContent* content = New();
    content->m_Text = text;
    return content;
}

// The copy is shallow: both contents point at the same strings and the same texture. A null source
// gives empty content.
GUIContent* GUIContent::New(GUIContent* other)
{
    GUIContent* content = New();
    if (other != nullptr)
    {
        content->m_Text = other->m_Text;
        content->m_Image = other->m_Image;
        content->m_Tooltip = other->m_Tooltip;
    }
    return content;
}

void GUIContent::EnsureStatics()
{
    if (s_None != nullptr)
        return;
    // The statics hold the address of a slot and the content sits one level behind it, so the
    // slots must exist before the objects are stored, and readers have to dereference, as in
    // *s_Text.
    s_None = brannoc::AllocateStaticSlot();
    s_Text = brannoc::AllocateStaticSlot();
    s_Image = brannoc::AllocateStaticSlot();
    s_TextImage = brannoc::AllocateStaticSlot();
    *s_None = New();
    *s_Text = New();
    *s_Image = New();
    *s_TextImage = New();
}

// Hands back the same object on each call, so callers can test for it by pointer, as
// GUILayout::BeginHorizontal does. Writing to its fields would change the empty content for its
// other users too.
GUIContent* GUIContent::none()
{
    EnsureStatics();
    return static_cast<GUIContent*>(*s_None);
}

// The result holds its text only until the next call. After Temp("A") and then Temp("B"), both
// returned pointers are the same object and its text is "B". Content that must last longer needs
// its own object from New.
GUIContent* GUIContent::Temp(BrannocString* text)
{
    EnsureStatics();
    GUIContent* temp = static_cast<GUIContent*>(*s_Text);
    temp->m_Text = text;
    // Resets a tooltip that an earlier user may have put on the shared object. The image isn't
    // touched here.
    temp->m_Tooltip = GUIContentEmpty();
    return temp;
}

// Drops references held by the shared contents, so these no longer keep the strings and textures
// reachable. The objects and slots stay in place, and neither the tooltips nor s_None are touched.
void GUIContent::ClearStaticCache()
{
    EnsureStatics();
    // Leaves null, not an empty string, until the next Temp writes a text.
    static_cast<GUIContent*>(*s_Text)->m_Text = nullptr;
    static_cast<GUIContent*>(*s_Image)->m_Image = nullptr;
    static_cast<GUIContent*>(*s_TextImage)->m_Text = nullptr;
    static_cast<GUIContent*>(*s_TextImage)->m_Image = nullptr;
}

void RegisterGUIContent(BrannocImage* image, BrannocClass* textureClass)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Must come first, since the fields and methods below attach to this class. The size is that
    // of the whole native struct, including its BrannocObject base.
    GUIContent::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "GUIContent", .size = sizeof(GUIContent)});
    BrannocType* stringType = brannoc_class_get_type(core.String);
    // Offsets are taken from the native struct, so the runtime and the C++ code address the same
    // memory for a field.
    brannoc::AddField(GUIContent::s_Class, {.name = "m_Text", .type = stringType, .attributes = BRANNOC_FIELD_PRIVATE,
                                            .offset = brannoc::FieldOffset(&GUIContent::m_Text)});
    // With no texture class given, the field is declared with the plain object type instead.
    brannoc::AddField(GUIContent::s_Class, {.name = "m_Image",
                                            .type = brannoc_class_get_type(textureClass != nullptr ? textureClass
                                                                                                   : core.Object),
                                            .attributes = BRANNOC_FIELD_PRIVATE,
                                            .offset = brannoc::FieldOffset(&GUIContent::m_Image)});
    brannoc::AddField(GUIContent::s_Class, {.name = "m_Tooltip", .type = stringType,
                                            .attributes = BRANNOC_FIELD_PRIVATE,
                                            .offset = brannoc::FieldOffset(&GUIContent::m_Tooltip)});
    BrannocType* contentType = brannoc_class_get_type(GUIContent::s_Class);
    // The three .ctor entries share a name and differ in their parameter lists. Their thunks
    // receive an object that already exists, so they fill in self; calling New would produce a
    // second object.
    brannoc::AddMethod(GUIContent::s_Class, {.name = ".ctor", .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                                 GUIContent* content = static_cast<GUIContent*>(self);
                                                 content->m_Text = GUIContentEmpty();
                                                 content->m_Tooltip = GUIContentEmpty();
                                                 return nullptr;
                                             }});
    brannoc::AddMethod(GUIContent::s_Class, {.name = ".ctor",
                                             .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                                 GUIContent* content = static_cast<GUIContent*>(self);
                                                 content->m_Text = static_cast<BrannocString*>(args[0]);
                                                 content->m_Tooltip = GUIContentEmpty();
                                                 return nullptr;
                                             },
                                             .parameters = {stringType}});
    brannoc::AddMethod(GUIContent::s_Class, {.name = ".ctor",
                                             .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                                 GUIContent* content = static_cast<GUIContent*>(self);
                                                 // The empty strings are written first so that a null
                                                 // argument still leaves usable text and tooltip.
                                                 content->m_Text = GUIContentEmpty();
                                                 content->m_Tooltip = GUIContentEmpty();
                                                 if (GUIContent* other = static_cast<GUIContent*>(args[0]))
                                                 {
                                                     content->m_Text = other->m_Text;
                                                     content->m_Image = other->m_Image;
                                                     content->m_Tooltip = other->m_Tooltip;
                                                 }
                                                 return nullptr;
                                             },
                                             .parameters = {contentType}});
    brannoc::AddMethod(GUIContent::s_Class, {.name = "get_text",
                                             .thunk = [](BrannocObject* self, void**) -> BrannocObject* {
                                                 return static_cast<GUIContent*>(self)->m_Text;
                                             },
                                             .returnType = stringType});
    brannoc::AddMethod(GUIContent::s_Class, {.name = "set_text",
                                             .thunk = [](BrannocObject* self, void** args) -> BrannocObject* {
                                                 static_cast<GUIContent*>(self)->m_Text =
                                                     static_cast<BrannocString*>(args[0]);
                                                 return nullptr;
                                             },
                                             .parameters = {stringType}});
    brannoc::AddMethod(GUIContent::s_Class,
                       {.name = "get_none",
                        .thunk = [](BrannocObject*, void**) -> BrannocObject* { return GUIContent::none(); },
                        .returnType = contentType,
                        .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(GUIContent::s_Class, {.name = "Temp",
                                             .thunk = [](BrannocObject*, void** args) -> BrannocObject* {
                                                 return GUIContent::Temp(static_cast<BrannocString*>(args[0]));
                                             },
                                             .returnType = contentType,
                                             .parameters = {stringType},
                                             .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(GUIContent::s_Class, {.name = "ClearStaticCache",
                                             .thunk = [](BrannocObject*, void**) -> BrannocObject* {
                                                 GUIContent::ClearStaticCache();
                                                 return nullptr;
                                             },
                                             .flags = brannoc::kMethodStatic});
}
}

/*
 * Connects Font to the engine's internal calls, passes the atlas-rebuilt notification on to script
 * handlers, and describes Font, FontStyle and CharacterInfo to the script runtime. Handlers gather
 * in one static delegate through the add and remove methods, and InvokeTextureRebuilt_Internal
 * runs them before the font's own callback. The property readers keep no font data here and ask
 * the engine instead. RegisterFont needs the classes of Object and Rect to be set already.
 */
#include "KorvaEngine/Font.h"

#include <cstddef>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/Shader.h"

namespace KorvaEngine
{
BrannocClass* Font::s_Class = nullptr;
BrannocClass* Font::s_FontTextureRebuildCallbackClass = nullptr;
BrannocClass* Font::s_TextureRebuiltClass = nullptr;
BrannocClass* Font::s_FontStyleClass = nullptr;
BrannocDelegate* Font::textureRebuilt = nullptr;
BrannocClass* CharacterInfo::s_Class = nullptr;

void Font::add_textureRebuilt(BrannocDelegate* value)
{
    textureRebuilt = brannoc::CombineDelegates(textureRebuilt, value);
}

void Font::remove_textureRebuilt(BrannocDelegate* value)
{
    textureRebuilt = brannoc::RemoveDelegate(textureRebuilt, value);
}

void Font::InvokeTextureRebuilt_Internal(Font* font)
{
    // Read once: a handler may change the field while the handlers run.
    if (BrannocDelegate* handlers = textureRebuilt; handlers != nullptr)
    {
        // A reference argument goes into the array as the object pointer itself; a value-type
        // argument would go in as the address of the value.
        void* args[] = {font};
        brannoc::InvokeDelegate(handlers, args);
    }
    // Tested after the shared handlers have run, so a null font still reaches them, and the
    // exception then prevents the read of the font's own callback below.
    if (font == nullptr)
        brannoc::RaiseNew("System", "NullReferenceException", "");
    if (BrannocDelegate* callback = font->m_FontTextureRebuildCallback; callback != nullptr)
        brannoc::InvokeDelegate(callback, nullptr);
}

// The static slot belongs to this one signature string. The function pointer type in the angle
// brackets has to agree with the engine function behind that string, because the compiler cannot
// check one against the other.
Ref<Material> Font::material()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Material>(
        CallInternal<BrannocObject* (*)(Font*)>(slot, "KorvaEngine.Font::get_material()", this));
}

// The engine's boolean comes back as one byte, and the comparison with zero turns any non-zero
// value into true.
bool Font::dynamic()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Font*)>(slot, "KorvaEngine.Font::get_dynamic()", this) != 0;
}

int32_t Font::fontSize()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(Font*)>(slot, "KorvaEngine.Font::get_fontSize()", this);
}

// Takes one UTF-16 code unit. A character above U+FFFF is a surrogate pair in that encoding and
// cannot be asked for in a single call.
bool Font::HasCharacter(uint16_t c)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Font*, uint16_t)>(slot, "KorvaEngine.Font::HasCharacter(System.Char)", this, c) !=
           0;
}

namespace
{
BrannocObject* FontAddTextureRebuiltThunk(BrannocObject*, void** args)
{
    Font::add_textureRebuilt(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* FontRemoveTextureRebuiltThunk(BrannocObject*, void** args)
{
    Font::remove_textureRebuilt(static_cast<BrannocDelegate*>(args[0]));
    return nullptr;
}

BrannocObject* FontInvokeTextureRebuiltThunk(BrannocObject*, void** args)
{
    Font::InvokeTextureRebuilt_Internal(static_cast<Font*>(args[0]));
    return nullptr;
}

void FontRecordField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PUBLIC,
                              .offset = offset});
}
}

// The order of the steps matters: FontStyle comes first because a CharacterInfo field uses it, and
// Font's class must exist before ActionClass can build the Action type over it, which in turn
// types the textureRebuilt field and the parameters of its add and remove methods.
void RegisterFont(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* fontStyle = Font::s_FontStyleClass = DefineEnum(image, "FontStyle");
    brannoc::AddEnumMember(fontStyle, "Normal", 0);
    brannoc::AddEnumMember(fontStyle, "Bold", 1);
    brannoc::AddEnumMember(fontStyle, "Italic", 2);
    brannoc::AddEnumMember(fontStyle, "BoldAndItalic", 3);

    Font::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                 .name = "Font",
                                                 .parent = Object::s_Class,
                                                 .flags = brannoc::kClassSealed,
                                                 .size = sizeof(Font)});
    Font::s_FontTextureRebuildCallbackClass =
        brannoc::DefineDelegateClass(image, "KorvaEngine", "Font/FontTextureRebuildCallback", nullptr, {});
    brannoc::AddField(Font::s_Class, {.name = "m_FontTextureRebuildCallback",
                                      .type = brannoc_class_get_type(Font::s_FontTextureRebuildCallbackClass),
                                      .attributes = BRANNOC_FIELD_PRIVATE,
                                      .offset = brannoc::FieldOffset(&Font::m_FontTextureRebuildCallback)});
    BrannocType* fontType = brannoc_class_get_type(Font::s_Class);
    Font::s_TextureRebuiltClass = brannoc::ActionClass(Font::s_Class);
    // A static field is described by the address of the C++ variable instead of an offset, so the
    // runtime's field and Font::textureRebuilt are the same storage.
    brannoc::AddField(Font::s_Class, {.name = "textureRebuilt",
                                      .type = brannoc_class_get_type(Font::s_TextureRebuiltClass),
                                      .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                                      .staticAddress = &Font::textureRebuilt});
    BrannocType* actionType = brannoc_class_get_type(Font::s_TextureRebuiltClass);
    const uint32_t kStatic = brannoc::kMethodStatic;
    brannoc::AddMethod(Font::s_Class, {.name = "add_textureRebuilt",
                                       .thunk = &FontAddTextureRebuiltThunk,
                                       .parameters = {actionType},
                                       .flags = kStatic});
    brannoc::AddMethod(Font::s_Class, {.name = "remove_textureRebuilt",
                                       .thunk = &FontRemoveTextureRebuiltThunk,
                                       .parameters = {actionType},
                                       .flags = kStatic});
    brannoc::AddMethod(Font::s_Class, {.name = "InvokeTextureRebuilt_Internal",
                                       .thunk = &FontInvokeTextureRebuiltThunk,
                                       .parameters = {fontType},
                                       .flags = kStatic});

    CharacterInfo::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                          .name = "CharacterInfo",
                                                          .flags = brannoc::kClassValueType,
                                                          .size = sizeof(CharacterInfo),
                                                          .alignment = alignof(CharacterInfo)});
    // Offsets count from the start of the plain struct. With 16-byte rectangles, index is at 0, uv
    // at 4, vert at 20, width at 36, size at 40, style at 44 and flipped at 48; three bytes of
    // padding then put ascent at 52, which makes the 56 bytes.
    FontRecordField(CharacterInfo::s_Class, "index", core.Int32, offsetof(CharacterInfo, index));
    FontRecordField(CharacterInfo::s_Class, "uv", Rect::s_Class, offsetof(CharacterInfo, uv));
    FontRecordField(CharacterInfo::s_Class, "vert", Rect::s_Class, offsetof(CharacterInfo, vert));
    FontRecordField(CharacterInfo::s_Class, "width", core.Single, offsetof(CharacterInfo, width));
    FontRecordField(CharacterInfo::s_Class, "size", core.Int32, offsetof(CharacterInfo, size));
    FontRecordField(CharacterInfo::s_Class, "style", fontStyle, offsetof(CharacterInfo, style));
    FontRecordField(CharacterInfo::s_Class, "flipped", core.Boolean, offsetof(CharacterInfo, flipped));
    FontRecordField(CharacterInfo::s_Class, "ascent", core.Int32, offsetof(CharacterInfo, ascent));
}
}

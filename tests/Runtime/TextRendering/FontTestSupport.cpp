/*
 * Sets up what font tests share: the registered native classes, a script runtime with a Font
 * class, and helpers that make fonts and text. InitializeFontTestClasses has to run first, because
 * it starts the runtime whose callback defines the script class that AttachFontWrapper
 * instantiates. When native code invokes the rebuild method of that class, the call ends up as an
 * instance ID in TextureRebuiltCalls, where tests can read it.
 */
#include "FontTestSupport.h"

#include <cstring>

#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

using TextRenderingPrivate::Font;

namespace
{
// Null until the runtime's startup callback has defined the class.
BrannocClass* gFontScriptClass = nullptr;

// static void Font.InvokeTextureRebuilt_Internal(Font font)
BrannocObject* InvokeTextureRebuilt(BrannocObject*, void** args)
{
    Object* font = static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(
        static_cast<ScriptingObject*>(static_cast<BrannocObject*>(args[0]))));
    // Records the ID rather than the pointer, so the entry stays readable after the font is
    // destroyed; 0 stands for a wrapper without a native object.
    TextureRebuiltCalls().push_back(font != nullptr ? font->GetInstanceID() : 0);
    return nullptr;
}

void RegisterFontScriptClass(BrannocImage* image, BrannocClass* objectClass)
{
    // The instance needs room for one pointer at the cached-pointer offset, where the wrapper
    // keeps its native object.
    gFontScriptClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Font", .parent = objectClass,
                                                    .size = kScriptWrapperCachedPtrOffset + sizeof(void*)});
    brannoc::AddMethod(gFontScriptClass, {.name = "InvokeTextureRebuilt_Internal", .thunk = &InvokeTextureRebuilt,
                                          .parameters = {brannoc_class_get_type(gFontScriptClass)},
                                          .flags = brannoc::kMethodStatic});
}
}

void InitializeFontTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    // Lets each suite call this freely; the classes and the runtime are set up once per process.
    initialized = true;
    RegisterAllClasses();
    Object::InitializeAllClasses();
    StartTestScriptRuntime(&RegisterFontScriptClass);
}

std::vector<int>& TextureRebuiltCalls()
{
    // Calls accumulate across tests, so a test that counts them should clear the list first.
    static std::vector<int> calls;
    return calls;
}

void AttachFontWrapper(Font& font)
{
    ScriptingObject* wrapper = scripting_object_new(reinterpret_cast<ScriptingClass*>(gFontScriptClass));
    Scripting::ConnectScriptingWrapperToObject(wrapper, &font);
}

Font* NewFont()
{
    Font* font = static_cast<Font*>(Object::Produce(ClassID(Font), 0, kMemFont, kCreateObjectDefault));
    font->Reset();
    return font;
}

std::vector<UTF16> ToUTF16(const char* text)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so this is large enough. The extra unit
    // keeps the buffer non-empty for empty text, and the resize below trims the unused rest.
    std::vector<UTF16> units(std::strlen(text) + 1);
    int count = 0;
    ConvertUTF8toUTF16(text, (int)std::strlen(text), units.data(), count);
    units.resize((size_t)count);
    return units;
}

/*
 * Gives native code the script API for loading and unloading assets by forwarding to the engine
 * under full script signatures. The public methods convert types around the wrappers in the
 * unnamed namespace, which make the internal calls. RegisterResources fills in both class handles
 * and needs Object::s_Class to be set first, because TextAsset names it as its parent.
 */
#include "KorvaEngine/Resources.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* TextAsset::s_Class = nullptr;
BrannocClass* Resources::s_Class = nullptr;

namespace
{
BrannocObject* ICall_Load(BrannocString* path, BrannocObject* systemTypeInstance)
{
    // A function static keeps its value between calls. Each wrapper has its own, because a slot
    // goes with one signature and one function type.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(BrannocString*, BrannocObject*)>(
        slot, "KorvaEngine.Resources::Load(System.String,System.Type)", path, systemTypeInstance);
}
void ICall_UnloadAsset(Object* assetToUnload)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Object*)>(slot, "KorvaEngine.Resources::UnloadAsset(KorvaEngine.Object)", assetToUnload);
}
BrannocObject* ICall_UnloadUnusedAssets()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)()>(slot, "KorvaEngine.Resources::UnloadUnusedAssets()");
}
BrannocString* ICall_get_text(TextAsset* self)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocString* (*)(TextAsset*)>(slot, "KorvaEngine.TextAsset::get_text()", self);
}
BrannocArray* ICall_get_bytes(TextAsset* self)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(TextAsset*)>(slot, "KorvaEngine.TextAsset::get_bytes()", self);
}
}

BrannocString* TextAsset::text()
{
    return ICall_get_text(this);
}

BrannocArray* TextAsset::bytes()
{
    return ICall_get_bytes(this);
}

Ref<Object> Resources::Load(BrannocString* path, BrannocObject* systemTypeInstance)
{
    return Ref<Object>(static_cast<Object*>(ICall_Load(path, systemTypeInstance)));
}

Ref<Object> Resources::Load(const char* path, BrannocObject* systemTypeInstance)
{
    // Both branches have the type BrannocString*, so this picks the other overload and does not
    // call itself. A null C string goes on as a null script string.
    return Load(path != nullptr ? brannoc::NewString(path) : nullptr, systemTypeInstance);
}

void Resources::UnloadAsset(Object* assetToUnload)
{
    ICall_UnloadAsset(assetToUnload);
}

AsyncOperation* Resources::UnloadUnusedAssets()
{
    return static_cast<AsyncOperation*>(ICall_UnloadUnusedAssets());
}

Ref<Object> ResourceRequest::asset()
{
    // Loads again by the stored path and type at each call; no result is kept here.
    return Resources::Load(m_Path, m_Type);
}

void RegisterResources(BrannocImage* image)
{
    TextAsset::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "TextAsset", .parent = Object::s_Class, .size = sizeof(TextAsset)});
    Resources::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Resources", .flags = brannoc::kClassSealed});
}
}

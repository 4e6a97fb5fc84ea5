#pragma once

// KorvaEngine.Resources and TextAsset: assets loaded by path from the build's resources, and text assets.
#include <cstdint>

#include "KorvaEngine/Object.h"
#include "KorvaEngine/YieldInstructions.h"

namespace KorvaEngine
{
struct TextAsset : Object
{
    static BrannocClass* s_Class;

    // The content read as UTF-8 up to the first zero byte.
    BrannocString* text();
    // A new array with the whole content.
    BrannocArray* bytes();
    BrannocString* ToString() { return text(); }
};

struct Resources
{
    static BrannocClass* s_Class;

    // The first resource stored under path (ASCII case ignored) of the type or derived, or a game object's first
    // component of it; null when there is none. A null type raises NullReferenceException "(null)".
    static Ref<Object> Load(BrannocString* path, BrannocObject* systemTypeInstance);
    static Ref<Object> Load(BrannocString* path) { return Load(path, TypeOf<Object>()); }
    static Ref<Object> Load(const char* path, BrannocObject* systemTypeInstance);
    template<class T>
    static Ref<T> Load(const char* path) { return Cast<T>(Load(path, TypeOf<T>()).Get()); }
    static void UnloadAsset(Object* assetToUnload);
    static AsyncOperation* UnloadUnusedAssets();
};

void RegisterResources(BrannocImage* image);
}

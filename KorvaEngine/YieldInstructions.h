#pragma once

// The objects a coroutine yields to say when it resumes, and SetupCoroutine, through which the engine invokes a
// script method by name.
#include <cstdint>

#include "KorvaEngine/Object.h"

namespace KorvaEngine
{
struct YieldInstruction : BrannocObject
{
    static BrannocClass* s_Class;
};

// Resumes after m_Seconds of scaled time; any value is stored unchanged.
struct WaitForSeconds : YieldInstruction
{
    float m_Seconds;

    static BrannocClass* s_Class;
    static WaitForSeconds* New(float seconds);
    // Stores seconds into an object of a class derived from WaitForSeconds.
    static void Construct(WaitForSeconds* self, float seconds) { self->m_Seconds = seconds; }
};

struct WaitForFixedUpdate : YieldInstruction
{
    static BrannocClass* s_Class;
    static WaitForFixedUpdate* New();
};

struct WaitForEndOfFrame : YieldInstruction
{
    static BrannocClass* s_Class;
    static WaitForEndOfFrame* New();
};

// The handle of a running coroutine: m_Ptr is the engine's record, released when the handle is finalized.
struct Coroutine : YieldInstruction
{
    intptr_t m_Ptr;

    static BrannocClass* s_Class;
    void ReleaseCoroutine();
    static void Finalize(BrannocObject* self);
};

// m_Ptr holds one reference on the engine's operation, dropped when the handle is finalized.
struct AsyncOperation : YieldInstruction
{
    intptr_t m_Ptr;

    static BrannocClass* s_Class;
    void InternalDestroy();
    static void Finalize(BrannocObject* self);
};

struct AssetBundle;

struct AssetBundleCreateRequest : AsyncOperation
{
    static BrannocClass* s_Class;

    // The bundle the operation created, or null.
    Ref<AssetBundle> assetBundle();
    void DisableCompatibilityChecks();
};

struct AssetBundle : Object
{
    static BrannocClass* s_Class;

    // Raises NullReferenceException for a null name or type and ArgumentException for an empty name, checked in
    // that order; else the bundle's asset of that name and type, or null.
    Ref<Object> LoadAsset(BrannocString* name, BrannocObject* type);
    Ref<Object> LoadAsset_Internal(BrannocString* name, BrannocObject* type);
    // The named asset and its sub-assets.
    BrannocArray* LoadAssetWithSubAssets_Internal(BrannocString* name, BrannocObject* type);
};

struct AssetBundleRequest : AsyncOperation
{
    AssetBundle* m_AssetBundle;
    BrannocString* m_Path;
    BrannocObject* m_Type;

    static BrannocClass* s_Class;

    // LoadAsset of the bundle, with its checks.
    Ref<Object> asset();
    // The sub-assets call, unchecked.
    BrannocArray* allAssets();
};

struct ResourceRequest : AsyncOperation
{
    BrannocString* m_Path;
    BrannocObject* m_Type;

    static BrannocClass* s_Class;

    // Resources.Load of m_Path and m_Type.
    Ref<Object> asset();
};

struct SetupCoroutine : BrannocObject
{
    static BrannocClass* s_Class;

    // The method name of behaviour's runtime class on behaviour (public and non-public instance methods), with
    // variable as the one argument when it is not null.
    static BrannocObject* InvokeMember(BrannocObject* behaviour, BrannocString* name, BrannocObject* variable);
    // The same for a static method of the class of the System.Type klass.
    static BrannocObject* InvokeStatic(BrannocObject* klass, BrannocString* name, BrannocObject* variable);
};

static_assert(sizeof(BrannocObject) == kScriptObjectHeaderSize);

// Defines the classes with their fields and members.
void RegisterYieldInstructions(BrannocImage* image);
}

#pragma once

// Script attributes the engine asks about, and KorvaEngine.AttributeHelperEngine, the three queries the engine
// calls by name for a component class: required components, multiple inclusion, edit mode.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// The runtime keeps only which attribute classes a class carries: RequireComponent's types are kept here,
// one entry per attribute in the order they were added.
struct RequireComponent
{
    static BrannocClass* s_Class;
    // Marks klass with a RequireComponent naming up to three component classes (null: none).
    static void AddTo(BrannocClass* klass, BrannocClass* type0, BrannocClass* type1 = nullptr,
                      BrannocClass* type2 = nullptr);
};

struct DisallowMultipleComponent
{
    static BrannocClass* s_Class;
};

struct ExecuteInEditMode
{
    static BrannocClass* s_Class;
};

struct AttributeHelperEngine
{
    static BrannocClass* s_Class;

    // Arguments and results are System.Type objects; a null argument gives the empty answer.
    static BrannocObject* GetParentTypeDisallowingMultipleInclusion(BrannocObject* type);
    static BrannocArray* GetRequiredComponents(BrannocObject* klass);
    static bool CheckIsEditorScript(BrannocObject* klass);
};

void RegisterAttributes(BrannocImage* image);
}

#pragma once

// Helpers the script classes' registration functions share.
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
// An Int32-based enum type "KorvaEngine.<name>".
inline BrannocClass* DefineEnum(BrannocImage* image, const char* name)
{
    return brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                        .name = name,
                                        .flags = brannoc::kClassEnum | brannoc::kClassValueType,
                                        .enumBase = brannoc::Core().Int32});
}
}

#pragma once

// KorvaEngine.KorvaString: the message formatter of the script API, the class library's composite formatting.
#include <initializer_list>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace KorvaEngine
{
struct KorvaString
{
    static BrannocClass* s_Class;

    static BrannocString* Format(BrannocString* fmt, BrannocArray* args);
    // The same for script code with the arguments at hand (boxed values, strings or null).
    static BrannocString* Format(const char* fmt, std::initializer_list<BrannocObject*> args);
};
}

/*
 * Copies a script string's text into a temporary native string by explicit length, replacing what
 * it held.
 */
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferBuiltins.h"

void Converter_String::ScriptingToNative(ScriptingString* string, TempNativeString& text)
{
    std::string converted = scripting_cpp_string_for(string);
    if (converted.empty())
        text.clear();
    else
        text.assign(converted.data(), converted.size());
}

#pragma once
// What a script exception says, as the tests compare it.
#include <functional>
#include <string>

#include "Platform/ScriptRuntime/ScriptRuntime.h"

// The class and message of the script exception the call raised ("Namespace.Class: \"message\""); empty when it
// raised none.
inline std::string RaisedText(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& exception)
    {
        BrannocException* raised = exception.GetException();
        BrannocClass* klass = brannoc_object_get_class(raised);
        return std::string(brannoc_class_get_namespace(klass)) + "." + brannoc_class_get_name(klass) + ": \"" +
               brannoc::ToUTF8(brannoc::ExceptionMessage(raised)) + "\"";
    }
    return "";
}

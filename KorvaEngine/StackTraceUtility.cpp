/*
 * Turns script stacks and exceptions into log text, and tidies trace text that already exists. The
 * work is done on std::string by free functions: ExtractFormattedStackTraceText walks the frames,
 * and PostprocessStacktraceText rewrites lines with the help of IsSystemStacktraceText. The
 * StackTraceUtility methods wrap these, turning runtime strings into UTF-8 and back, and the
 * thunks unpack script arguments for them. The shared state is the project folder, which both text
 * paths read to shorten file names, so a trace made before it is set keeps full paths.
 */
#include "KorvaEngine/StackTraceUtility.h"

#include <vector>

#include "Platform/ScriptRuntime/ObjectLayout.h"

namespace KorvaEngine
{
BrannocClass* StackTraceUtility::s_Class = nullptr;
BrannocString* StackTraceUtility::s_ProjectFolder = nullptr;

namespace
{
const char kWhiteSpace[] = " \t\r\n\v\f";

// Cuts the characters of kWhiteSpace from both ends; text made of nothing else gives an empty
// string. Once a first kept character is found a last one must exist too, so the second search
// needs no check.
std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(kWhiteSpace);
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(kWhiteSpace);
    return text.substr(begin, end - begin + 1);
}

// Searching backwards from position 0 lets rfind match at the very start alone, so a long line is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool EndsWith(const std::string& text, char c)
{
    return !text.empty() && text.back() == c;
}

// Each search goes on from where the last match was cut, so a match formed by the cut itself can
// stay: removing "ab" from "aabb" leaves "ab".
void RemoveAll(std::string& text, const std::string& what)
{
    // An empty pattern is found again at the same place after erasing nothing, so the loop would
    // not end.
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// Null reads as empty text, which lets callers pass an unset project folder, message or trace.
std::string Text(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string();
}
}

// Each usable frame gives a line ended by a newline, so the result is either empty or ends in one.
// An empty projectFolder matches at position 0 and cuts nothing.
std::string ExtractFormattedStackTraceText(brannoc::StackTraceObject* stackTrace, const std::string& projectFolder)
{
    std::string text;
    text.reserve(255);
    const int32_t count = brannoc::StackTraceFrameCount(stackTrace);
    for (int32_t i = 0; i < count; ++i)
    {
        brannoc::StackFrameObject* frame = brannoc::StackTraceGetFrame(stackTrace, i);
        brannoc::MethodBaseObject* method = frame != nullptr ? frame->method : nullptr;
        // A frame without a method or declaring class gives no line at all, so the text can have
        // fewer lines than the trace has frames.
        if (method == nullptr || method->method == nullptr)
            continue;
        BrannocClass* klass = method->declaringClass;
        if (klass == nullptr)
            continue;
        const std::string nameSpace = brannoc_class_get_namespace(klass);
        const std::string className = brannoc_class_get_name(klass);
        if (!nameSpace.empty())
            text += nameSpace + ".";
        text += className + ":" + brannoc_method_get_name(method->method) + "(";
        const int parameters = brannoc_method_get_param_count(method->method);
        for (int p = 0; p < parameters; ++p)
        {
            if (p != 0)
                text += ", ";
            text += brannoc::ShortTypeName(brannoc_method_get_param(method->method, p));
        }
        text += ")";
        if (frame->fileName != nullptr)
        {
            // The logging class itself shows no location.
            if (className == "Debug" && nameSpace == "KorvaEngine")
            {
                // The continue skips the newline at the end of the loop body, so this path writes
                // its own.
                text += "\n";
                continue;
            }
            std::string file = Text(frame->fileName);
            if (file.rfind(projectFolder, 0) == 0)
                file.erase(0, projectFolder.size());
            text += " (at " + file + ":" + std::to_string(frame->lineNumber) + ")";
        }
        text += "\n";
    }
    return text;
}

// Looks at the very start of the line, case included, so a leading blank or a leading "at " gives
// false.
bool IsSystemStacktraceText(const std::string& line)
{
    for (const char* prefix : {"KorvaEditor.", "KorvaEngine.", "System.", "KorvaScript.Lang.", "Boo.Lang.",
                               "KorvaEngine.SetupCoroutine"})
        if (StartsWith(line, prefix))
            return true;
    return false;
}

// With strip set, a run of system lines shrinks to its last one, which loses its location:
// "System.A:X() (at a:1)", "System.B:Y() (at b:2)", "Game:Z() (at c:3)" becomes "System.B:Y()",
// "Game:Z() (at c:3)".
std::string PostprocessStacktraceText(const std::string& oldString, bool strip, const std::string& projectFolder)
{
    std::vector<std::string> lines;
    // What follows the last newline is stored as a line too, so text ending in a newline leaves an
    // empty last entry. That entry still counts as a following line in the system check below.
    for (size_t begin = 0;;)
    {
        size_t end = oldString.find('\n', begin);
        lines.push_back(Trim(oldString.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    std::string result;
    result.reserve(oldString.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        std::string line = lines[i];
        // Dropping blank lines here is what makes reading line[0] further down valid.
        if (line.empty() || line[0] == '\n' || StartsWith(line, "in (unmanaged)"))
            continue;
        // Ends the whole trace, not just this line: the frames after it are dropped as well.
        if (strip && StartsWith(line, "KorvaEditor.EditorGUIUtility:RenderGameViewCameras"))
            break;
        // The last entry has no follower to compare with, so it keeps its location even if it is a
        // system line.
        if (strip && i + 1 < lines.size() && IsSystemStacktraceText(line))
        {
            if (IsSystemStacktraceText(lines[i + 1]))
                continue;
            size_t at = line.find(" (at");
            // The cut line still begins with its system prefix, so it cannot become empty.
            if (at != std::string::npos)
                line.erase(at);
        }
        if (line.find("(wrapper managed-to-native)") != std::string::npos ||
            line.find("(wrapper delegate-invoke)") != std::string::npos ||
            line.find("at <0x00000> <unknown method>") != std::string::npos)
            continue;
        if (strip && line[0] == '[' && EndsWith(line, ']'))
            continue;
        if (StartsWith(line, "at "))
            line.erase(0, 3);
        // Taking out the offset leaves two spaces, which the searches for "  in " below depend on.
        // "A.B () [0x00001] in C:\p\F.cs:12" becomes "A.B ()  in C:\p\F.cs:12", and with project
        // folder "C:\p\" it ends as "A.B () (at F.cs:12)".
        size_t offset = line.find("[0x");
        if (offset != std::string::npos)
        {
            size_t close = line.find(']', offset);
            if (close != std::string::npos && close > offset)
                line.erase(offset, close - offset + 1);
        }
        // Must come before the "  in " rewrite, which would otherwise turn the unknown file into a
        // location.
        RemoveAll(line, "  in <filename unknown>:0");
        // The folder is matched before backslashes are turned, so it has to use the separators of
        // the incoming trace.
        RemoveAll(line, projectFolder);
        for (char& c : line)
            if (c == '\\')
                c = '/';
        // The last "  in " is taken, so an earlier one in the line stays as text.
        size_t in = line.rfind("  in ");
        if (in != std::string::npos)
        {
            line.replace(in, 5, " (at ");
            line += ")";
        }
        result += line;
        result += "\n";
    }
    return result;
}

void StackTraceUtility::SetProjectFolder(BrannocString* folder)
{
    s_ProjectFolder = folder;
}

BrannocString* StackTraceUtility::ExtractStackTrace()
{
    return ExtractFormattedStackTrace(brannoc::NewStackTrace(1, true));
}

BrannocString* StackTraceUtility::ExtractFormattedStackTrace(brannoc::StackTraceObject* stackTrace)
{
    return brannoc::NewString(ExtractFormattedStackTraceText(stackTrace, Text(s_ProjectFolder)).c_str());
}

BrannocString* StackTraceUtility::ExtractStringFromException(BrannocObject* exception)
{
    BrannocString* message = nullptr;
    BrannocString* stackTrace = nullptr;
    ExtractStringFromExceptionInternal(exception, &message, &stackTrace);
    return brannoc::NewString((Text(message) + "\n" + Text(stackTrace)).c_str());
}

// Walks from the given exception inwards, putting deeper traces in front. For A: a (trace ta) with
// inner B: b (trace tb), the message is "B: b" and the trace is "tb", "Rethrow as A: a", "ta",
// followed by the current stack.
void StackTraceUtility::ExtractStringFromExceptionInternal(BrannocObject* exceptiono, BrannocString** message,
                                                           BrannocString** stackTrace)
{
    // This check comes first because the next one reads the class of the object.
    if (exceptiono == nullptr)
        brannoc::RaiseNew("System", "ArgumentException",
                          "ExtractStringFromExceptionInternal called with null exception");
    if (!brannoc_class_is_subclass_of(brannoc_object_get_class(exceptiono), brannoc::Core().Exception, 0))
        brannoc::RaiseNew("System", "ArgumentException",
                          "ExtractStringFromExceptionInternal called with an exceptoin that was not of type "
                          "System.Exception");
    std::string text;
    std::string trace;
    for (auto* level = static_cast<BrannocException*>(exceptiono); level != nullptr; level = level->innerException)
    {
        // A level without trace text counts as an empty trace.
        std::string own = Text(level->stackTrace);
        // trace is empty here just for the outermost level; deeper levels find the "Rethrow as"
        // line that the level before put in front.
        trace = trace.empty() ? own : own + "\n" + trace;
        std::string errorText = brannoc_class_get_name(brannoc_object_get_class(level));
        std::string levelMessage = Text(level->message);
        // A blank message leaves the class name alone, without a colon.
        if (!Trim(levelMessage).empty())
            errorText += ": " + levelMessage;
        // Overwritten on each pass, so the innermost level's text is what remains.
        text = errorText;
        if (level->innerException != nullptr)
            trace = "Rethrow as " + errorText + "\n" + trace;
    }
    *message = brannoc::NewString(text.c_str());
    *stackTrace = brannoc::NewString(
        (trace + "\n" + ExtractFormattedStackTraceText(brannoc::NewStackTrace(1, true), Text(s_ProjectFolder))).c_str());
}

// Null gives an empty string, not null.
BrannocString* StackTraceUtility::PostprocessStacktrace(BrannocString* oldString, bool stripEngineInternalInformation)
{
    if (oldString == nullptr)
        return brannoc::NewString("");
    return brannoc::NewString(
        PostprocessStacktraceText(Text(oldString), stripEngineInternalInformation, Text(s_ProjectFolder)).c_str());
}

// Null gives false. The text is tested untrimmed.
bool StackTraceUtility::IsSystemStacktraceType(BrannocObject* name)
{
    return name != nullptr && IsSystemStacktraceText(Text(reinterpret_cast<BrannocString*>(name)));
}

namespace
{
// In these thunks reference arguments sit in args directly, and methods without a result return
// nullptr.
BrannocObject* SetProjectFolderThunk(BrannocObject*, void** args)
{
    StackTraceUtility::SetProjectFolder(static_cast<BrannocString*>(args[0]));
    return nullptr;
}

BrannocObject* ExtractStackTraceThunk(BrannocObject*, void**)
{
    return StackTraceUtility::ExtractStackTrace();
}

BrannocObject* ExtractFormattedStackTraceThunk(BrannocObject*, void** args)
{
    return StackTraceUtility::ExtractFormattedStackTrace(static_cast<brannoc::StackTraceObject*>(args[0]));
}

BrannocObject* ExtractStringFromExceptionThunk(BrannocObject*, void** args)
{
    return StackTraceUtility::ExtractStringFromException(static_cast<BrannocObject*>(args[0]));
}

// The out parameters arrive as the addresses of the caller's slots.
BrannocObject* ExtractStringFromExceptionInternalThunk(BrannocObject*, void** args)
{
    StackTraceUtility::ExtractStringFromExceptionInternal(static_cast<BrannocObject*>(args[0]),
                                                          static_cast<BrannocString**>(args[1]),
                                                          static_cast<BrannocString**>(args[2]));
    return nullptr;
}

BrannocObject* PostprocessStacktraceThunk(BrannocObject*, void** args)
{
    // Unlike the string, the bool arrives as the address of its byte, hence the extra dereference.
    return StackTraceUtility::PostprocessStacktrace(static_cast<BrannocString*>(args[0]),
                                                    *static_cast<uint8_t*>(args[1]) != 0);
}

BrannocObject* IsSystemStacktraceTypeThunk(BrannocObject*, void** args)
{
    // A thunk returns an object, so the bool has to be boxed.
    return brannoc::BoxBool(StackTraceUtility::IsSystemStacktraceType(static_cast<BrannocObject*>(args[0])));
}
}

// The declared parameter types must agree with how each thunk reads args; the by-reference
// strings, for example, are the slots ExtractStringFromExceptionInternalThunk writes through.
void RegisterStackTraceUtility(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* stringRef = brannoc_class_get_byref_type(core.String);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    const uint32_t kStatic = brannoc::kMethodStatic;
    BrannocClass* klass = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "StackTraceUtility", .flags = brannoc::kClassSealed});
    StackTraceUtility::s_Class = klass;
    // The field is backed by the C++ variable itself, so scripts and SetProjectFolder see the same
    // value.
    brannoc::AddField(klass, {.name = "projectFolder",
                              .type = stringType,
                              .attributes = BRANNOC_FIELD_PRIVATE | BRANNOC_FIELD_STATIC,
                              .staticAddress = &StackTraceUtility::s_ProjectFolder});
    brannoc::AddMethod(klass, {.name = "SetProjectFolder", .thunk = &SetProjectFolderThunk,
                               .parameters = {stringType}, .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ExtractStackTrace", .thunk = &ExtractStackTraceThunk,
                               .returnType = stringType, .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ExtractFormattedStackTrace", .thunk = &ExtractFormattedStackTraceThunk,
                               .returnType = stringType,
                               .parameters = {brannoc_class_get_type(brannoc::StackTraceClass())},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ExtractStringFromException", .thunk = &ExtractStringFromExceptionThunk,
                               .returnType = stringType, .parameters = {objectType}, .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "ExtractStringFromExceptionInternal",
                               .thunk = &ExtractStringFromExceptionInternalThunk,
                               .parameters = {objectType, stringRef, stringRef},
                               .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "PostprocessStacktrace", .thunk = &PostprocessStacktraceThunk,
                               .returnType = stringType, .parameters = {stringType, boolType}, .flags = kStatic});
    brannoc::AddMethod(klass, {.name = "IsSystemStacktraceType", .thunk = &IsSystemStacktraceTypeThunk,
                               .returnType = boolType, .parameters = {objectType}, .flags = kStatic});
}
}

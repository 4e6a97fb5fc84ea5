/*
 * Gives engine code access to script classes, methods, objects, strings, arrays and collector
 * handles without the runtime's own types. A usual path finds a class, finds a method in it, fills
 * a ScriptingArguments list and calls scripting_method_invoke, which returns a script exception
 * through its last parameter. Log messages use the same path: ExtractStacktrace serves plain
 * messages and scripting_stack_trace_info_for serves exceptions, and both hand their trace to
 * PostprocessStacktrace. Handles are opaque and should only be passed back to these functions.
 */
#pragma once

// The engine's flat interface to the script runtime. Null handles in give null, 0 or false out.
#include <string>
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Scripting/ScriptingArguments.h"
#include "Runtime/Utilities/KorvaStr.h"

// Start-up and shutdown.
void InitializeScriptingBackend();
// Passes both directories to the runtime and returns true in every case, so the result says
// nothing about whether they exist.
bool InitializeBrannocFromMain(const char* configDirectory, const char* dataDirectory);
// Removes the log preprocessor before shutting the runtime down, so a message logged during
// shutdown doesn't call into script code.
void CleanupBrannoc();
void scripting_add_internal_call(const char* name, const void* function);

// Classes and types.
ScriptingClass* scripting_class_from_name(ScriptingImage* image, const char* nameSpace, const char* name);
ScriptingClass* scripting_class_from_fullname(const char* assembly, const char* nameSpace, const char* name);
// Looks only in the "KorvaEngine" namespace of the first assembly; pass optional as true when a
// missing class is expected, to keep the log quiet.
ScriptingClass* GetBuiltinScriptingClass(const char* name, bool optional);
const char* scripting_class_get_name(ScriptingClass* klass);
const char* scripting_class_get_namespace(ScriptingClass* klass);
const char* scripting_class_get_assemblyname(ScriptingClass* klass);
ScriptingClass* scripting_class_get_parent(ScriptingClass* klass);
ScriptingImage* scripting_class_get_image(ScriptingClass* klass);
ScriptingType* scripting_class_get_type(ScriptingClass* klass);
uint32_t scripting_class_get_flags(ScriptingClass* klass);
ScriptingObject* scripting_class_get_object(ScriptingClass* klass);
bool scripting_class_is_valuetype(ScriptingClass* klass);
bool scripting_class_is_enum(ScriptingClass* klass);
ScriptingType* scripting_class_enum_basetype(ScriptingClass* klass);
bool scripting_class_is_abstract(ScriptingClass* klass);
bool scripting_class_is_interface(ScriptingClass* klass);
bool scripting_class_is_generic(ScriptingClass* klass);
bool scripting_class_is_subclass_of(ScriptingClass* klass, ScriptingClass* base);
bool scripting_class_has_attribute(ScriptingClass* klass, ScriptingClass* attributeClass);
int scripting_class_instance_size(ScriptingClass* klass);
int scripting_class_array_element_size(ScriptingClass* klass);
int scripting_array_element_size(ScriptingClass* arrayClass);
void scripting_class_get_fields(ScriptingClass* klass, std::vector<ScriptingField*>& fields);
ScriptingField* scripting_class_get_field_from_name(ScriptingClass* klass, const char* name);
void scripting_class_get_methods(ScriptingClass* klass, std::vector<ScriptingMethod>& methods);
ScriptingMethod scripting_class_get_method_from_name(ScriptingClass* klass, const char* name, int argumentCount);
// Takes the kMethod bits: some restrict the signature, and kMethodThisClassOnly keeps the search
// out of the base classes.
ScriptingMethod scripting_class_get_method_from_name_filter(ScriptingClass* klass, const char* name,
                                                            int argumentCount, int filter);
ScriptingClass* scripting_class_from_type(ScriptingType* type);
int scripting_type_get_type(ScriptingType* type);
ScriptingClass* scripting_type_get_class_or_element_class(ScriptingType* type);
// Free the result with brannoc_free.
char* scripting_type_get_name(ScriptingType* type);
ScriptingClass* scripting_class_from_systemtypeinstance(ScriptingObject* typeObject);
ScriptingImage* scripting_get_corlib();
ScriptingClass* scripting_array_class_get(ScriptingClass* elementClass, int rank);

// Methods.
bool scripting_method_is_instance(ScriptingMethod method);
int scripting_method_get_argument_count(ScriptingMethod method);
ScriptingType* scripting_method_get_nth_argumenttype(ScriptingMethod method, int index);
const char* scripting_method_get_name(ScriptingMethod method);
ScriptingType* scripting_method_get_returntype(ScriptingMethod method);
bool scripting_method_has_attribute(ScriptingMethod method, ScriptingClass* attributeClass);
ScriptingMethod scripting_object_get_virtual_method(ScriptingObject* object, ScriptingMethod method);
ScriptingObject* scripting_method_invoke(ScriptingMethod method, ScriptingObject* object,
                                         ScriptingArguments& arguments, ScriptingException** exception);
// With convertArguments, a list that holds a struct argument is refused and the method isn't run.
ScriptingObject* brannoc_invoke_method(ScriptingMethod method, ScriptingObject* object, ScriptingArguments& arguments,
                                       ScriptingException** exception, bool convertArguments);

// Fields.
const char* scripting_field_get_name(ScriptingField* field);
uint32_t scripting_field_get_flags(ScriptingField* field);
ScriptingClass* scripting_field_get_parent(ScriptingField* field);
int scripting_field_get_offset(ScriptingField* field);
ScriptingType* scripting_field_get_type(ScriptingField* field);
bool scripting_field_has_attribute(ScriptingClass* klass, ScriptingField* field, ScriptingClass* attributeClass);

// Objects.
ScriptingObject* scripting_object_new(ScriptingClass* klass);
// Takes no exception pointer; use the function below when the caller has to know that the
// constructor threw.
void scripting_object_init(ScriptingObject* object);
void scripting_object_invoke_default_constructor(ScriptingObject* object, ScriptingException** exception);
ScriptingObject* scripting_value_box(ScriptingClass* klass, const void* data);
void* scripting_object_unbox(ScriptingObject* object);
ScriptingClass* scripting_object_get_class(ScriptingObject* object);
ScriptingArray* scripting_cast_object_to_array(ScriptingObject* object);

// Fields of a script object as the engine-side layout T (the fields after the header).
template<class T>
T& ExtractScriptingObjectData(ScriptingObject* object)
{
    // T must match the script class's fields in order, size and alignment, as the cast checks
    // nothing. A null object isn't caught either: the header size is added to it and the result is
    // a bad reference. The reference points into the object, so it is good only while the object
    // lives.
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(object) + kScriptObjectHeaderSize);
}

// Strings.
ScriptingString* scripting_string_new(const char* utf8);
ScriptingString* scripting_string_new(const char* utf8, unsigned int length);
ScriptingString* scripting_string_new(const KorvaStr& text);
// The result is a UTF-8 copy that doesn't depend on the script string's lifetime.
std::string scripting_cpp_string_for(ScriptingString* string);

// The string argument of an internal call.
struct ICallString
{
    // The handle is the only member, which keeps the struct the size of one pointer; another field
    // would change how the argument is passed.
    ScriptingString* str;

    // Tells a null string from an empty one, which AsUTF8 turns into the same result.
    bool IsNull() const { return str == nullptr; }
    // Converts anew on each call, and so does the conversion operator; keep the result when it is
    // needed more than once.
    std::string AsUTF8() const { return scripting_cpp_string_for(str); }
    operator std::string() const { return AsUTF8(); }
};

// Arrays. Element addresses are not bounds-checked.
ScriptingArray* scripting_array_new(ScriptingClass* elementClass, int elementSize, size_t count);
size_t scripting_array_length(ScriptingArray* array);
// Checks for null itself and gives 0, so a missing array can be looped over like an empty one.
size_t GetScriptingArraySize(ScriptingArray* array);
void* scripting_array_element_ptr(ScriptingArray* array, size_t index, int elementSize);

// Collector handles (pinned: the object stays alive and in place).
int scripting_gchandle_new(ScriptingObject* object);
// A handle whose target reads null once the object was collected.
int scripting_gchandle_weak_new(ScriptingObject* object);
// Takes handles of both kinds. A pinned handle that is never freed keeps its object alive.
void scripting_gchandle_free(int handle);
ScriptingObject* scripting_gchandle_get_target(int handle);
int scripting_gc_maxgeneration();
// generation has no effect on what is collected.
void scripting_gc_collect(int generation);
// Runs the finalizers of collected script objects (main thread); an exception leaving one is logged as a script
// exception and the rest still run. Returns their number.
int scripting_gc_invoke_finalizers();

typedef void (*ScriptingLivenessCallback)(ScriptingObject** objects, int count, void* userData);
// Call order: begin, then the roots and statics to follow, then end, with the pointer returned
// here as state.
void* scripting_liveness_calculation_begin(ScriptingClass* klass, int maxCount, ScriptingLivenessCallback callback,
                                           void* userData);
void scripting_liveness_calculation_from_root(ScriptingObject* root, void* state);
void scripting_liveness_calculation_from_statics(void* state);
void scripting_liveness_calculation_end(void* state);

// Domain and threads.
ScriptingDomain* scripting_domain_get();
// ExtractStacktrace treats null as a thread that can't run script code.
ScriptingThread* scripting_thread_current();
ScriptingThread* scripting_thread_attach(ScriptingDomain* domain);
void scripting_thread_detach(ScriptingThread* thread);

// Stack traces.
struct StackTraceInfo
{
    // The exception's message, without the prefix that LogException adds.
    KorvaStr condition;
    // The trace after PostprocessStacktrace; empty if that step failed and nothing was here
    // before.
    KorvaStr strippedStacktrace;
    // The trace as the script side gave it, before postprocessing.
    KorvaStr stacktrace;
    int errorNum = 0;
    KorvaStr file;
    // Set to -1 for an exception, as no source position is known; 0 means info was never filled
    // in.
    int line = 0;
};
// If reading the exception throws in turn, an error is logged and info stays unchanged, so pass a
// freshly made one.
void scripting_stack_trace_info_for(ScriptingException* exception, StackTraceInfo& info);
// The message, errorNum and instanceID aren't used. The kDontExtractStacktrace bit in mode turns
// the extraction off.
void ExtractStacktrace(const char* message, KorvaStr& strippedStacktrace, KorvaStr& stacktrace, int errorNum,
                       KorvaStr& file, int& line, int mode, int instanceID);
void PostprocessStacktrace(const char* trace, KorvaStr& result);

// The engine's scripting_ functions over the brannoc_ runtime interface.
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

#include <cstring>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocHandles.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/UTF8.h"

using namespace BrannocHandles;

void scripting_add_internal_call(const char* name, const void* function)
{
    brannoc_add_internal_call(name, function);
}

// Searches the given image only, unlike scripting_class_from_fullname, which goes through the core
// library and the loaded images.
ScriptingClass* scripting_class_from_name(ScriptingImage* image, const char* nameSpace, const char* name)
{
    return S(brannoc_class_from_name(B(image), nameSpace, name));
}

// The assembly name is dropped, so two assemblies that hold the same namespace and name can't be
// told apart here; the first one in search order is returned.
ScriptingClass* scripting_class_from_fullname(const char*, const char* nameSpace, const char* name)
{
    return BrannocManager::GetScriptingClass(nullptr, nameSpace, name);
}

ScriptingClass* GetBuiltinScriptingClass(const char* name, bool optional)
{
    BrannocManager* manager = GetBrannocManagerPtr();
    // Without a manager there is no engine image to search: the result is null, and a class that
    // isn't optional is logged as missing.
    if (manager == nullptr)
        return BrannocManager::GetBuiltinBrannocClassWithoutManager(name, optional);
    return manager->GetBuiltinBrannocClass(name, optional);
}

const char* scripting_class_get_name(ScriptingClass* klass) { return brannoc_class_get_name(B(klass)); }
const char* scripting_class_get_namespace(ScriptingClass* klass) { return brannoc_class_get_namespace(B(klass)); }
const char* scripting_class_get_assemblyname(ScriptingClass* klass) { return brannoc_class_get_assemblyname(B(klass)); }
ScriptingClass* scripting_class_get_parent(ScriptingClass* klass) { return S(brannoc_class_get_parent(B(klass))); }
ScriptingImage* scripting_class_get_image(ScriptingClass* klass) { return S(brannoc_class_get_image(B(klass))); }
ScriptingType* scripting_class_get_type(ScriptingClass* klass) { return S(brannoc_class_get_type(B(klass))); }
uint32_t scripting_class_get_flags(ScriptingClass* klass) { return brannoc_class_get_flags(B(klass)); }

ScriptingObject* scripting_class_get_object(ScriptingClass* klass)
{
    // The type is fetched first because the reflection object belongs to the type, not the class;
    // a class without a type gives null.
    BrannocType* type = brannoc_class_get_type(B(klass));
    return type != nullptr ? S(brannoc_type_get_object(type)) : nullptr;
}

bool scripting_class_is_valuetype(ScriptingClass* klass) { return brannoc_class_is_valuetype(B(klass)) != 0; }
bool scripting_class_is_enum(ScriptingClass* klass) { return brannoc_class_is_enum(B(klass)) != 0; }
ScriptingType* scripting_class_enum_basetype(ScriptingClass* klass) { return S(brannoc_class_enum_basetype(B(klass))); }
bool scripting_class_is_abstract(ScriptingClass* klass) { return brannoc_class_is_abstract(B(klass)) != 0; }
bool scripting_class_is_interface(ScriptingClass* klass) { return brannoc_class_is_interface(B(klass)) != 0; }
bool scripting_class_is_generic(ScriptingClass* klass) { return brannoc_class_is_generic(B(klass)) != 0; }

bool scripting_class_is_subclass_of(ScriptingClass* klass, ScriptingClass* base)
{
    return brannoc_class_is_subclass_of(B(klass), B(base), 1) != 0;
}

bool scripting_class_has_attribute(ScriptingClass* klass, ScriptingClass* attributeClass)
{
    return brannoc_class_has_attribute(B(klass), B(attributeClass)) != 0;
}

int scripting_class_instance_size(ScriptingClass* klass) { return brannoc_class_instance_size(B(klass)); }
int scripting_class_array_element_size(ScriptingClass* klass) { return brannoc_class_array_element_size(B(klass)); }
int scripting_array_element_size(ScriptingClass* arrayClass) { return brannoc_array_element_size(B(arrayClass)); }

void scripting_class_get_fields(ScriptingClass* klass, std::vector<ScriptingField*>& fields)
{
    // The iterator starts null and the runtime moves it on through its address until it returns
    // null. Found fields are appended, so entries already in the vector stay.
    void* iterator = nullptr;
    while (BrannocClassField* field = brannoc_class_get_fields(B(klass), &iterator))
        fields.push_back(S(field));
}

ScriptingField* scripting_class_get_field_from_name(ScriptingClass* klass, const char* name)
{
    return S(brannoc_class_get_field_from_name(B(klass), name));
}

// Appends like scripting_class_get_fields; a caller that reuses a vector clears it first.
void scripting_class_get_methods(ScriptingClass* klass, std::vector<ScriptingMethod>& methods)
{
    void* iterator = nullptr;
    while (BrannocMethod* method = brannoc_class_get_methods(B(klass), &iterator))
        methods.push_back(M(method));
}

// Shorthand for the filtered search with kMethodSearchAny as the filter.
ScriptingMethod scripting_class_get_method_from_name(ScriptingClass* klass, const char* name, int argumentCount)
{
    return scripting_class_get_method_from_name_filter(klass, name, argumentCount, kMethodSearchAny);
}

// Walks from klass up through its parents and returns the first method that passes the tests, so a
// method of a derived class hides one of the same name and count in its base. Parameter types
// aren't compared: of two overloads with equal counts, the one the runtime lists first is
// returned. A null class or no match gives an empty method.
ScriptingMethod scripting_class_get_method_from_name_filter(ScriptingClass* klass, const char* name,
                                                            int argumentCount, int filter)
{
    // strcmp below must not be handed a null name.
    if (name == nullptr)
        return ScriptingMethod();
    for (BrannocClass* current = B(klass); current != nullptr; current = brannoc_class_get_parent(current))
    {
        // The iterator belongs to one class, so each step up the hierarchy starts a new one.
        void* iterator = nullptr;
        while (BrannocMethod* method = brannoc_class_get_methods(current, &iterator))
        {
            if (std::strcmp(brannoc_method_get_name(method), name) != 0)
                continue;
            int parameterCount = brannoc_method_get_param_count(method);
            // A count of -1 accepts overloads of any length. With a count of 1, Foo() and Foo(a,
            // b) are passed over and Foo(a) is taken.
            if (argumentCount != -1 && parameterCount != argumentCount)
                continue;
            // An open generic method has no type arguments yet and can't be invoked; an inflated
            // one can.
            if (brannoc_method_is_generic(method) && !brannoc_method_is_inflated(method))
                continue;
            // Each bit adds a restriction, so they combine: asking for static and instance methods
            // at once matches nothing, and so does kMethodNoArguments together with a count of 1.
            if (filter & kMethodSignatureBits)
            {
                bool isInstance = brannoc_method_is_instance(method) != 0;
                if ((filter & kMethodStaticOnly) && isInstance)
                    continue;
                if ((filter & kMethodInstanceOnly) && !isInstance)
                    continue;
                if ((filter & kMethodNoArguments) && parameterCount != 0)
                    continue;
            }
            return M(method);
        }
        // Tested after the class's own methods were tried, so this bit only stops the climb to the
        // parent.
        if (filter & kMethodThisClassOnly)
            break;
    }
    return ScriptingMethod();
}

ScriptingClass* scripting_class_from_type(ScriptingType* type) { return S(brannoc_type_get_class(B(type))); }
int scripting_type_get_type(ScriptingType* type) { return brannoc_type_get_type(B(type)); }
ScriptingClass* scripting_type_get_class_or_element_class(ScriptingType* type)
{
    return S(brannoc_type_get_class_or_element_class(B(type)));
}
char* scripting_type_get_name(ScriptingType* type) { return brannoc_type_get_name(B(type)); }

ScriptingClass* scripting_class_from_systemtypeinstance(ScriptingObject* typeObject)
{
    return S(brannoc_class_from_systemtypeinstance(typeObject));
}

ScriptingImage* scripting_get_corlib() { return S(brannoc_get_corlib()); }

ScriptingClass* scripting_array_class_get(ScriptingClass* elementClass, int rank)
{
    return S(brannoc_array_class_get(B(elementClass), (uint32_t)rank));
}

bool scripting_method_is_instance(ScriptingMethod method) { return brannoc_method_is_instance(B(method)) != 0; }
int scripting_method_get_argument_count(ScriptingMethod method) { return brannoc_method_get_param_count(B(method)); }
ScriptingType* scripting_method_get_nth_argumenttype(ScriptingMethod method, int index)
{
    return S(brannoc_method_get_param(B(method), index));
}
const char* scripting_method_get_name(ScriptingMethod method) { return brannoc_method_get_name(B(method)); }
ScriptingType* scripting_method_get_returntype(ScriptingMethod method)
{
    return S(brannoc_method_get_return_type(B(method)));
}
bool scripting_method_has_attribute(ScriptingMethod method, ScriptingClass* attributeClass)
{
    return brannoc_method_has_attribute(B(method), B(attributeClass)) != 0;
}

ScriptingMethod scripting_object_get_virtual_method(ScriptingObject* object, ScriptingMethod method)
{
    return M(brannoc_object_get_virtual_method(object, B(method)));
}

// The central call into script code. Passing a null exception pointer is allowed, but a script
// exception is then dropped without a trace. Otherwise *exception is written on success too, so
// callers needn't reset it between calls.
ScriptingObject* scripting_method_invoke(ScriptingMethod method, ScriptingObject* object,
                                         ScriptingArguments& arguments, ScriptingException** exception)
{
    // Held in a local so the runtime has a place for the exception even if the caller gave none.
    BrannocObject* thrown = nullptr;
    BrannocObject* result = brannoc_runtime_invoke(B(method), object, arguments.InArgs(), &thrown);
    if (exception != nullptr)
        *exception = ToScriptingException(thrown);
    return S(result);
}

namespace
{
// A boxed copy of a value argument for the converting invoke; references go as they are. Null for a struct
// argument, whose class the list does not know.
bool BoxArgument(const ScriptingArguments& arguments, int index, BrannocObject*& boxed)
{
    BrannocImage* corlib = brannoc_get_corlib();
    void* pointer = arguments.GetArgumentAt(index);
    const char* valueClass = nullptr;
    // Maps the argument's type tag to the name of its class in the System namespace, which is
    // needed to box it.
    switch (arguments.GetTypeAt(index))
    {
        case ScriptingArguments::ARGTYPE_BOOLEAN: valueClass = "Boolean"; break;
        case ScriptingArguments::ARGTYPE_INT: valueClass = "Int32"; break;
        case ScriptingArguments::ARGTYPE_FLOAT: valueClass = "Single"; break;
        case ScriptingArguments::ARGTYPE_INT64: valueClass = "Int64"; break;
        // boxed is left as it was; the caller must not go on to invoke with it.
        case ScriptingArguments::ARGTYPE_STRUCT: return false;
        default:
            boxed = static_cast<BrannocObject*>(pointer);
            return true;
    }
    // Reached only by the value cases above, so valueClass is set here.
    boxed = brannoc_value_box(brannoc_domain_get(), brannoc_class_from_name(corlib, "System", valueClass), pointer);
    return true;
}
}

// Without conversion this is the plain invoke. With it, each value argument is boxed first,
// because a box carries its type along while a bare pointer to the value doesn't, and the runtime
// needs the source type to convert to the parameter's.
ScriptingObject* brannoc_invoke_method(ScriptingMethod method, ScriptingObject* object, ScriptingArguments& arguments,
                                       ScriptingException** exception, bool convertArguments)
{
    if (!convertArguments)
        return scripting_method_invoke(method, object, arguments, exception);
    // One slot for each argument the list can hold; slots past GetCount stay null.
    BrannocObject* boxed[ScriptingArguments::MAXARGS] = {};
    for (int i = 0; i < arguments.GetCount(); ++i)
    {
        if (!BoxArgument(arguments, i, boxed[i]))
        {
            ErrorString("A struct argument can't be converted to the parameter's type; the method is not called.");
            // The refusal isn't a script exception: the caller gets a null result and a null
            // exception, which looks the same as a method that returned null. Only the logged
            // error tells them apart.
            if (exception != nullptr)
                *exception = nullptr;
            return nullptr;
        }
    }
    BrannocObject* thrown = nullptr;
    BrannocObject* result =
        brannoc_runtime_invoke_convert_args(B(method), object, boxed, arguments.GetCount(), &thrown);
    if (exception != nullptr)
        *exception = ToScriptingException(thrown);
    return S(result);
}

const char* scripting_field_get_name(ScriptingField* field) { return brannoc_field_get_name(B(field)); }
uint32_t scripting_field_get_flags(ScriptingField* field) { return brannoc_field_get_flags(B(field)); }
ScriptingClass* scripting_field_get_parent(ScriptingField* field) { return S(brannoc_field_get_parent(B(field))); }
int scripting_field_get_offset(ScriptingField* field) { return (int)brannoc_field_get_offset(B(field)); }
ScriptingType* scripting_field_get_type(ScriptingField* field) { return S(brannoc_field_get_type(B(field))); }
// The class isn't used, since the field handle alone identifies the field.
bool scripting_field_has_attribute(ScriptingClass*, ScriptingField* field, ScriptingClass* attributeClass)
{
    return brannoc_field_has_attribute(B(field), B(attributeClass)) != 0;
}

// Makes no constructor call of its own; scripting_object_init or
// scripting_object_invoke_default_constructor is a separate step.
ScriptingObject* scripting_object_new(ScriptingClass* klass)
{
    return S(brannoc_object_new(brannoc_domain_get(), B(klass)));
}

void scripting_object_init(ScriptingObject* object)
{
    brannoc_runtime_object_init(object);
}

// Like scripting_object_init, but hands an exception from the constructor back to the caller. As
// with the invoke, a null pointer drops it.
void scripting_object_invoke_default_constructor(ScriptingObject* object, ScriptingException** exception)
{
    BrannocObject* thrown = nullptr;
    brannoc_runtime_object_init_exception(object, &thrown);
    if (exception != nullptr)
        *exception = ToScriptingException(thrown);
}

// data must point at a value with the layout of klass; nothing here checks its size.
ScriptingObject* scripting_value_box(ScriptingClass* klass, const void* data)
{
    return S(brannoc_value_box(brannoc_domain_get(), B(klass), data));
}

void* scripting_object_unbox(ScriptingObject* object) { return brannoc_object_unbox(object); }
ScriptingClass* scripting_object_get_class(ScriptingObject* object) { return S(brannoc_object_get_class(object)); }
ScriptingArray* scripting_cast_object_to_array(ScriptingObject* object)
{
    return ToScriptingArray(object);
}

ScriptingString* scripting_string_new(const char* utf8)
{
    return ToScriptingString(brannoc_string_new(brannoc_domain_get(), utf8));
}

// length counts UTF-8 bytes, not characters: "é" is one character but has length 2.
ScriptingString* scripting_string_new(const char* utf8, unsigned int length)
{
    return ToScriptingString(brannoc_string_new_len(brannoc_domain_get(), utf8, length));
}

// Passes the stored size, so the end of the text doesn't depend on finding a terminator.
ScriptingString* scripting_string_new(const KorvaStr& text)
{
    return scripting_string_new(text.c_str(), (unsigned int)text.size());
}

// Converts the string's UTF-16 units to UTF-8. Null, an empty string and a failed buffer
// allocation all give an empty result, so a caller that must tell null apart tests the handle
// first.
std::string scripting_cpp_string_for(ScriptingString* string)
{
    if (string == nullptr)
        return std::string();
    int32_t units = brannoc_string_length(string);
    if (units <= 0)
        return std::string();
    // Four bytes per unit is more than enough: a single unit needs at most three, and a surrogate
    // pair needs four for its two units. Five units get 20 bytes and use at most 15.
    char* buffer = static_cast<char*>(KORVA_MALLOC(kMemTempAlloc, (size_t)units * 4));
    if (buffer == nullptr)
        return std::string();
    int converted = 0;
    ConvertUTF16toUTF8(reinterpret_cast<const UTF16*>(brannoc_string_chars(string)), units, buffer, converted);
    // The length comes from the converter, so no terminator is needed. The text is copied out
    // before the buffer is freed.
    std::string result(buffer, (size_t)converted);
    // The label must be the one the buffer was allocated with.
    KORVA_FREE(kMemTempAlloc, buffer);
    return result;
}

// The element size isn't used; the runtime is given the element class instead.
ScriptingArray* scripting_array_new(ScriptingClass* elementClass, int, size_t count)
{
    return ToScriptingArray(brannoc_array_new(brannoc_domain_get(), B(elementClass), count));
}

size_t scripting_array_length(ScriptingArray* array) { return brannoc_array_length(array); }

size_t GetScriptingArraySize(ScriptingArray* array)
{
    return array != nullptr ? brannoc_array_length(array) : 0;
}

// The helper takes the size before the index, the reverse of this function's order. Swapping them
// goes unnoticed by the compiler. elementSize must be the array's real element size, or the
// address falls inside another element.
void* scripting_array_element_ptr(ScriptingArray* array, size_t index, int elementSize)
{
    return ScriptArrayElementAddress(array, (size_t)elementSize, index);
}

// The runtime's handles are unsigned and the engine stores them as int. The cast back in the free
// and target functions restores the same bits, so a negative number here is not an error sign.
int scripting_gchandle_new(ScriptingObject* object) { return (int)brannoc_gchandle_new(object, 1); }
int scripting_gchandle_weak_new(ScriptingObject* object) { return (int)brannoc_gchandle_new_weakref(object, 0); }
void scripting_gchandle_free(int handle) { brannoc_gchandle_free((uint32_t)handle); }
ScriptingObject* scripting_gchandle_get_target(int handle)
{
    return S(brannoc_gchandle_get_target((uint32_t)handle));
}
// Reports a single generation to the engine, whatever the runtime has.
int scripting_gc_maxgeneration() { return 0; }
// The requested generation is ignored; each call collects up to the runtime's own highest one.
void scripting_gc_collect(int) { brannoc_gc_collect(brannoc_gc_max_generation()); }

namespace
{
// A finalizer has no caller to hand its exception to, so it is logged with no prefix and instance
// ID 0.
void LogFinalizerException(BrannocException* exception)
{
    Scripting::LogException(ToScriptingException(exception), 0, "");
}
}

int scripting_gc_invoke_finalizers()
{
    // Nothing to run before the runtime starts or after it shut down.
    if (brannoc_domain_get() == nullptr)
        return 0;
    // Set before the run, as a finalizer may throw as soon as the next call starts.
    brannoc::SetFinalizerExceptionHandler(&LogFinalizerException);
    return brannoc_gc_invoke_finalizers();
}

// Starts a liveness pass and returns its state. That pointer goes to the from_root and
// from_statics calls and finally to scripting_liveness_calculation_end, after which it must not be
// used again.
void* scripting_liveness_calculation_begin(ScriptingClass* klass, int maxCount, ScriptingLivenessCallback callback,
                                           void* userData)
{
    // The callback is only cast, so both callback types must agree in parameters and calling
    // convention; a change to one of them needs the same change in the other.
    return brannoc_liveness_calculation_begin(B(klass), maxCount,
                                              reinterpret_cast<BrannocLivenessCallback>(callback), userData);
}
void scripting_liveness_calculation_from_root(ScriptingObject* root, void* state)
{
    brannoc_liveness_calculation_from_root(root, state);
}
void scripting_liveness_calculation_from_statics(void* state) { brannoc_liveness_calculation_from_statics(state); }
void scripting_liveness_calculation_end(void* state) { brannoc_liveness_calculation_end(state); }

ScriptingDomain* scripting_domain_get() { return S(brannoc_domain_get()); }
ScriptingThread* scripting_thread_current() { return S(brannoc_thread_current()); }
// The domain passed in isn't used; the thread is attached to the one brannoc_domain_get returns.
ScriptingThread* scripting_thread_attach(ScriptingDomain*) { return S(brannoc_thread_attach(brannoc_domain_get())); }
void scripting_thread_detach(ScriptingThread* thread) { brannoc_thread_detach(B(thread)); }

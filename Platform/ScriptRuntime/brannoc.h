#pragma once

// Flat interface of the script runtime. Script code is C++ compiled into the program and registered with the
// runtime as assemblies (Platform/ScriptRuntime/ScriptRuntime.h); script objects live on a collected heap.
//
// Conventions: every function accepts null handles and answers null, 0 or false for them. Strings returned as
// const char* are owned by the runtime; char* results are allocated by the runtime and released with
// brannoc_free. Script code and everything that touches script objects runs on the thread that called
// brannoc_init or on a thread attached with brannoc_thread_attach.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// The object structs and their layout constants.
#include "Platform/ScriptRuntime/ObjectLayout.h"
#endif

typedef struct BrannocDomain BrannocDomain;
typedef struct BrannocAssembly BrannocAssembly;
typedef struct BrannocImage BrannocImage;
typedef struct BrannocClass BrannocClass;
typedef struct BrannocType BrannocType;
typedef struct BrannocClassField BrannocClassField;
typedef struct BrannocMethod BrannocMethod;
typedef struct BrannocThread BrannocThread;
typedef struct BrannocObject BrannocObject;
typedef struct BrannocString BrannocString;
typedef struct BrannocArray BrannocArray;
typedef struct BrannocException BrannocException;

// Element type codes reported by brannoc_type_get_type.
enum BrannocTypeCode
{
    BRANNOC_TYPE_VOID = 0x01,
    BRANNOC_TYPE_BOOLEAN = 0x02,
    BRANNOC_TYPE_CHAR = 0x03,
    BRANNOC_TYPE_I1 = 0x04,
    BRANNOC_TYPE_U1 = 0x05,
    BRANNOC_TYPE_I2 = 0x06,
    BRANNOC_TYPE_U2 = 0x07,
    BRANNOC_TYPE_I4 = 0x08,
    BRANNOC_TYPE_U4 = 0x09,
    BRANNOC_TYPE_I8 = 0x0a,
    BRANNOC_TYPE_U8 = 0x0b,
    BRANNOC_TYPE_R4 = 0x0c,
    BRANNOC_TYPE_R8 = 0x0d,
    BRANNOC_TYPE_STRING = 0x0e,
    BRANNOC_TYPE_VALUETYPE = 0x11,
    BRANNOC_TYPE_CLASS = 0x12,
    BRANNOC_TYPE_GENERICINST = 0x15,
    BRANNOC_TYPE_I = 0x18,
    BRANNOC_TYPE_U = 0x19,
    BRANNOC_TYPE_OBJECT = 0x1c,
    BRANNOC_TYPE_SZARRAY = 0x1d
};

// Field attribute bits.
enum
{
    BRANNOC_FIELD_ACCESS_MASK = 0x0007,
    BRANNOC_FIELD_PRIVATE = 0x0001,
    BRANNOC_FIELD_FAMILY = 0x0004,
    BRANNOC_FIELD_PUBLIC = 0x0006,
    BRANNOC_FIELD_STATIC = 0x0010,
    BRANNOC_FIELD_INIT_ONLY = 0x0020,
    BRANNOC_FIELD_LITERAL = 0x0040,
    BRANNOC_FIELD_NOT_SERIALIZED = 0x0080
};

// Class attribute bits (brannoc_class_get_flags).
enum
{
    BRANNOC_CLASS_PUBLIC = 0x0001,
    BRANNOC_CLASS_INTERFACE = 0x0020,
    BRANNOC_CLASS_ABSTRACT = 0x0080,
    BRANNOC_CLASS_SEALED = 0x0100,
    BRANNOC_CLASS_SERIALIZABLE = 0x2000
};

// Method attribute bits (brannoc_method_get_flags).
enum
{
    BRANNOC_METHOD_PUBLIC = 0x0006,
    BRANNOC_METHOD_STATIC = 0x0010,
    BRANNOC_METHOD_VIRTUAL = 0x0040,
    BRANNOC_METHOD_ABSTRACT = 0x0400
};

// Reports live objects found by a liveness walk, in batches.
typedef void (*BrannocLivenessCallback)(BrannocObject** objects, int count, void* userData);

#ifdef __cplusplus
extern "C" {
#endif

// Start-up and shutdown. brannoc_init runs on the process's main thread, once; it initialises the collector,
// attaches the calling thread and builds every registered assembly. Internal calls and assemblies may be
// registered before it.
BrannocDomain* brannoc_init(const char* rootDomainName);
void brannoc_set_config_dir(const char* directory);
void brannoc_set_data_dir(const char* directory);
// The text returned stays valid for the rest of the process, also when a new value is set.
const char* brannoc_get_config_dir(void);
const char* brannoc_get_data_dir(void);
void brannoc_set_commandline_arguments(int argc, const char* argv[], const char* baseDirectory);
// The policy is recorded; an exception that reaches an invoke without an exception slot is logged and dropped.
void brannoc_runtime_unhandled_exception_policy_set(int policy);
int brannoc_runtime_unhandled_exception_policy_get(void);
void brannoc_shutdown(void);

// Domain and assemblies.
BrannocDomain* brannoc_domain_get(void);
const char* brannoc_domain_get_friendly_name(BrannocDomain* domain);
BrannocAssembly* brannoc_domain_assembly_open(BrannocDomain* domain, const char* name);
BrannocImage* brannoc_assembly_get_image(BrannocAssembly* assembly);
const char* brannoc_image_get_name(BrannocImage* image);
BrannocImage* brannoc_get_corlib(void);

// Classes.
BrannocClass* brannoc_class_from_name(BrannocImage* image, const char* nameSpace, const char* name);
const char* brannoc_class_get_name(BrannocClass* klass);
const char* brannoc_class_get_namespace(BrannocClass* klass);
const char* brannoc_class_get_assemblyname(BrannocClass* klass);
BrannocClass* brannoc_class_get_parent(BrannocClass* klass);
BrannocImage* brannoc_class_get_image(BrannocClass* klass);
BrannocType* brannoc_class_get_type(BrannocClass* klass);
BrannocType* brannoc_class_get_byref_type(BrannocClass* klass);
uint32_t brannoc_class_get_flags(BrannocClass* klass);
int brannoc_class_is_valuetype(BrannocClass* klass);
int brannoc_class_is_enum(BrannocClass* klass);
BrannocType* brannoc_class_enum_basetype(BrannocClass* klass);
int brannoc_class_is_abstract(BrannocClass* klass);
int brannoc_class_is_interface(BrannocClass* klass);
int brannoc_class_is_generic(BrannocClass* klass);
int brannoc_class_is_inflated(BrannocClass* klass);
BrannocClass* brannoc_class_get_generic_type_definition(BrannocClass* klass);
int brannoc_class_get_generic_argument_count(BrannocClass* klass);
BrannocType* brannoc_class_get_generic_argument(BrannocClass* klass, int index);
// True when klass is base, derives from it, or (with checkInterfaces) implements it.
int brannoc_class_is_subclass_of(BrannocClass* klass, BrannocClass* base, int checkInterfaces);
BrannocClass* brannoc_class_get_interfaces(BrannocClass* klass, void** iterator);
// True when the class itself carries an attribute of attributeClass or of a class derived from it.
int brannoc_class_has_attribute(BrannocClass* klass, BrannocClass* attributeClass);
// Size of an instance, header included (boxed size for value types).
int32_t brannoc_class_instance_size(BrannocClass* klass);
// Size and alignment of a value type's data.
int32_t brannoc_class_value_size(BrannocClass* klass, uint32_t* alignment);
// Size of one element of an array of klass: the reference size, or the value size of a value type.
int32_t brannoc_class_array_element_size(BrannocClass* klass);
// Element size of an array class.
int32_t brannoc_array_element_size(BrannocClass* arrayClass);
BrannocClass* brannoc_class_get_element_class(BrannocClass* arrayClass);
int brannoc_class_get_rank(BrannocClass* klass);
// The one-dimensional array class of elementClass; other ranks are not supported.
BrannocClass* brannoc_array_class_get(BrannocClass* elementClass, uint32_t rank);
// Own fields and methods in declaration order: start with *iterator == NULL, call until NULL.
BrannocClassField* brannoc_class_get_fields(BrannocClass* klass, void** iterator);
BrannocClassField* brannoc_class_get_field_from_name(BrannocClass* klass, const char* name);
BrannocMethod* brannoc_class_get_methods(BrannocClass* klass, void** iterator);
// First method of the name with paramCount parameters (-1: any) in the class, then in its bases.
BrannocMethod* brannoc_class_get_method_from_name(BrannocClass* klass, const char* name, int paramCount);

// Types.
int brannoc_type_get_type(BrannocType* type);
int brannoc_type_is_byref(BrannocType* type);
BrannocClass* brannoc_type_get_class(BrannocType* type);
BrannocClass* brannoc_type_get_class_or_element_class(BrannocType* type);
char* brannoc_type_get_name(BrannocType* type);
// The System.Type object of a type; it lives as long as the runtime.
BrannocObject* brannoc_type_get_object(BrannocType* type);
BrannocClass* brannoc_class_from_systemtypeinstance(BrannocObject* typeObject);

// Fields. Offsets count from the object start, header included; static fields report 0.
const char* brannoc_field_get_name(BrannocClassField* field);
uint32_t brannoc_field_get_flags(BrannocClassField* field);
BrannocClass* brannoc_field_get_parent(BrannocClassField* field);
uint32_t brannoc_field_get_offset(BrannocClassField* field);
BrannocType* brannoc_field_get_type(BrannocClassField* field);
void* brannoc_field_get_static_address(BrannocClassField* field);
int brannoc_field_has_attribute(BrannocClassField* field, BrannocClass* attributeClass);

// Methods.
const char* brannoc_method_get_name(BrannocMethod* method);
BrannocClass* brannoc_method_get_class(BrannocMethod* method);
uint32_t brannoc_method_get_flags(BrannocMethod* method);
int brannoc_method_is_instance(BrannocMethod* method);
int brannoc_method_get_param_count(BrannocMethod* method);
BrannocType* brannoc_method_get_param(BrannocMethod* method, int index);
BrannocType* brannoc_method_get_return_type(BrannocMethod* method);
int brannoc_method_is_generic(BrannocMethod* method);
int brannoc_method_is_inflated(BrannocMethod* method);
int brannoc_method_has_attribute(BrannocMethod* method, BrannocClass* attributeClass);
// The implementation of method (a base-class or interface method) that applies to the object's class.
BrannocMethod* brannoc_object_get_virtual_method(BrannocObject* object, BrannocMethod* method);

// Invocation. params[i] is the address of the value for a value-type parameter, the reference itself for a
// reference parameter, the address of the slot for a by-reference parameter. The result is boxed for value
// types, null for void. An exception raised by the method is returned in *exception (when exception is not
// null) and the result is null; it never propagates to the caller.
BrannocObject* brannoc_runtime_invoke(BrannocMethod* method, BrannocObject* object, void** params,
                                      BrannocObject** exception);
// As above with object arguments (boxed values), each converted to its parameter's type first.
BrannocObject* brannoc_runtime_invoke_convert_args(BrannocMethod* method, BrannocObject* object,
                                                   BrannocObject** params, int paramCount,
                                                   BrannocObject** exception);

// Objects.
BrannocObject* brannoc_object_new(BrannocDomain* domain, BrannocClass* klass);
// Runs the default constructor; an exception is handled as unhandled (see the policy).
void brannoc_runtime_object_init(BrannocObject* object);
void brannoc_runtime_object_init_exception(BrannocObject* object, BrannocObject** exception);
BrannocClass* brannoc_object_get_class(BrannocObject* object);
BrannocObject* brannoc_value_box(BrannocDomain* domain, BrannocClass* klass, const void* data);
void* brannoc_object_unbox(BrannocObject* object);

// Strings. Invalid or truncated UTF-8 becomes U+FFFD; a null text gives a null string.
BrannocString* brannoc_string_new(BrannocDomain* domain, const char* utf8);
BrannocString* brannoc_string_new_len(BrannocDomain* domain, const char* utf8, uint32_t byteLength);
BrannocString* brannoc_string_new_utf16(BrannocDomain* domain, const uint16_t* chars, int32_t length);
int32_t brannoc_string_length(BrannocString* string);
uint16_t* brannoc_string_chars(BrannocString* string);
// Zero-terminated UTF-8 copy (unpaired surrogates become U+FFFD); free with brannoc_free.
char* brannoc_string_to_utf8(BrannocString* string);

// Arrays.
BrannocArray* brannoc_array_new(BrannocDomain* domain, BrannocClass* elementClass, uintptr_t length);
uintptr_t brannoc_array_length(BrannocArray* array);
char* brannoc_array_addr_with_size(BrannocArray* array, int32_t elementSize, uintptr_t index);

// Collector handles. A strong or pinned handle keeps its target alive (objects never move); a weak handle reads
// null once its target was collected.
uint32_t brannoc_gchandle_new(BrannocObject* object, int pinned);
uint32_t brannoc_gchandle_new_weakref(BrannocObject* object, int trackResurrection);
BrannocObject* brannoc_gchandle_get_target(uint32_t handle);
void brannoc_gchandle_free(uint32_t handle);
int brannoc_gc_max_generation(void);
void brannoc_gc_collect(int generation);
// Runs the finalizers of collected objects; only on the thread that called brannoc_init. Returns their number.
int brannoc_gc_invoke_finalizers(void);

// Liveness walk: reports each object of klass (or derived) reachable from the given roots once, at most
// maxCount in all. Collected-heap handles are not roots. The walk allocates nothing on the script heap and
// holds collections off until brannoc_liveness_calculation_end.
void* brannoc_liveness_calculation_begin(BrannocClass* klass, int maxCount, BrannocLivenessCallback callback,
                                         void* userData);
void brannoc_liveness_calculation_from_root(BrannocObject* root, void* state);
void brannoc_liveness_calculation_from_statics(void* state);
void brannoc_liveness_calculation_end(void* state);

// Threads. A thread attaches before it touches script objects and detaches before it ends; while attached,
// blocking system calls may return EINTR (the collector stops threads with signals) and must be retried.
BrannocThread* brannoc_thread_current(void);
BrannocThread* brannoc_thread_attach(BrannocDomain* domain);
void brannoc_thread_detach(BrannocThread* thread);

// Internal calls: "Namespace.Class::method" without a parameter list. A later add under the same name
// replaces the earlier. Lookup tries the full signature, then the text before the first '('.
void brannoc_add_internal_call(const char* name, const void* function);
void* brannoc_lookup_internal_call(const char* signature);

// Exceptions. brannoc_raise_exception throws into the calling script code and does not return; it must not
// be called where the stack holds a C library's callback frame.
BrannocException* brannoc_exception_from_name_msg(BrannocImage* image, const char* nameSpace, const char* name,
                                                  const char* message);
void brannoc_raise_exception(BrannocException* exception) __attribute__((noreturn));

void brannoc_free(void* memory);

#ifdef __cplusplus
} // extern "C"
#endif

/*
 * Defines two script exception classes, KorvaException and MissingReferenceException, and the code
 * that constructs them. Script constructors enter through small thunks that cast the raw arguments
 * and forward to the matching Construct overload; C++ code can use KorvaException::New, which
 * allocates and then calls the same overloads. Construction ends either in one shared field setter
 * or, for deserialization, in the runtime's own helper. Registration must run before New, since it
 * sets the s_Class that New allocates from.
 */
#include "KorvaEngine/KorvaException.h"

namespace KorvaEngine
{
// Both stay null until RegisterKorvaExceptions runs.
BrannocClass* KorvaException::s_Class = nullptr;
BrannocClass* MissingReferenceException::s_Class = nullptr;

namespace
{
const char kKorvaExceptionDefaultMessage[] = "A Korva Runtime error occurred!";

// Takes the base exception type so that both classes can share it, which also gives both the same
// hResult. A null message or inner exception is stored as it is; no default is put in here.
void SetKorvaExceptionFields(BrannocException* self, BrannocString* message, BrannocException* inner)
{
    self->message = message;
    self->innerException = inner;
    self->hResult = kKorvaExceptionHResult;
}

// The thunks share the signature the runtime expects of a method. They return null because a
// constructor has no result: the object is already allocated and arrives as self.
BrannocObject* KorvaExceptionCtor(BrannocObject* self, void**)
{
    KorvaException::Construct(static_cast<KorvaException*>(self));
    return nullptr;
}

// The string argument is the reference itself in args[0], not the address of one, so a plain cast
// is enough.
BrannocObject* KorvaExceptionCtorMessage(BrannocObject* self, void** args)
{
    KorvaException::Construct(static_cast<KorvaException*>(self), static_cast<BrannocString*>(args[0]));
    return nullptr;
}

BrannocObject* KorvaExceptionCtorMessageInner(BrannocObject* self, void** args)
{
    KorvaException::Construct(static_cast<KorvaException*>(self), static_cast<BrannocString*>(args[0]),
                              static_cast<BrannocException*>(args[1]));
    return nullptr;
}

// The streaming context arrives as the address of its value.
BrannocObject* KorvaExceptionCtorSerialization(BrannocObject* self, void** args)
{
    // The cast to BrannocObject* selects the serialization overload; casting to BrannocString*
    // would select the message and inner exception one. The context in args[1] is not forwarded,
    // as that overload ignores its last parameter.
    KorvaException::Construct(static_cast<KorvaException*>(self), static_cast<BrannocObject*>(args[0]), nullptr);
    return nullptr;
}

BrannocObject* MissingReferenceCtor(BrannocObject* self, void**)
{
    MissingReferenceException::Construct(static_cast<MissingReferenceException*>(self));
    return nullptr;
}

BrannocObject* MissingReferenceCtorMessage(BrannocObject* self, void** args)
{
    MissingReferenceException::Construct(static_cast<MissingReferenceException*>(self),
                                         static_cast<BrannocString*>(args[0]));
    return nullptr;
}

// Like its KorvaException counterpart, this passes null for the streaming context.
BrannocObject* MissingReferenceCtorSerialization(BrannocObject* self, void** args)
{
    MissingReferenceException::Construct(static_cast<MissingReferenceException*>(self),
                                         static_cast<BrannocObject*>(args[0]), nullptr);
    return nullptr;
}

// Adds the constructors to a class, all under the name ".ctor" and told apart by their parameter
// lists. The thunks must belong to the class given, because each casts self to its own type
// without a check.
void AddKorvaExceptionConstructors(BrannocClass* klass, brannoc::MethodThunk plain, brannoc::MethodThunk message,
                                   brannoc::MethodThunk messageInner, brannoc::MethodThunk serialization)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* stringType = brannoc_class_get_type(core.String);
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = plain});
    brannoc::AddMethod(klass, {.name = ".ctor", .thunk = message, .parameters = {stringType}});
    // A null thunk means the class has no message and inner exception constructor;
    // MissingReferenceException uses this and ends up with three constructors, KorvaException with
    // four.
    if (messageInner != nullptr)
        brannoc::AddMethod(klass, {.name = ".ctor",
                                   .thunk = messageInner,
                                   .parameters = {stringType, brannoc_class_get_type(core.Exception)}});
    brannoc::AddMethod(klass, {.name = ".ctor",
                               .thunk = serialization,
                               .parameters = {brannoc_class_get_type(brannoc::SerializationInfoClass()),
                                              brannoc_class_get_type(brannoc::StreamingContextClass())}});
}
}

void KorvaException::Construct(KorvaException* self)
{
    SetKorvaExceptionFields(self, brannoc::NewString(kKorvaExceptionDefaultMessage), nullptr);
}

// An explicit null message stays null; only the overload without a message supplies the default
// text.
void KorvaException::Construct(KorvaException* self, BrannocString* message)
{
    SetKorvaExceptionFields(self, message, nullptr);
}

void KorvaException::Construct(KorvaException* self, BrannocString* message, BrannocException* innerException)
{
    SetKorvaExceptionFields(self, message, innerException);
}

// Leaves the fields, hResult included, to the runtime's helper instead of the shared setter.
void KorvaException::Construct(KorvaException* self, BrannocObject* info, BrannocObject*)
{
    brannoc::InitializeExceptionFromSerializationInfo(self, info);
}

// Creates an exception from C++ without going through the script constructors. Returns null when
// allocation yields nothing, so callers must check.
KorvaException* KorvaException::New(BrannocString* message, BrannocException* innerException)
{
    KorvaException* exception = brannoc::New<KorvaException>(s_Class);
    if (exception == nullptr)
        return nullptr;
    // The default text is used only when both arguments are null. With a null message and an inner
    // exception, the other branch runs and the message stays null.
    if (message == nullptr && innerException == nullptr)
        Construct(exception);
    else
        Construct(exception, message, innerException);
    return exception;
}

void MissingReferenceException::Construct(MissingReferenceException* self)
{
    SetKorvaExceptionFields(self, brannoc::NewString(kKorvaExceptionDefaultMessage), nullptr);
}

void MissingReferenceException::Construct(MissingReferenceException* self, BrannocString* message)
{
    SetKorvaExceptionFields(self, message, nullptr);
}

void MissingReferenceException::Construct(MissingReferenceException* self, BrannocObject* info, BrannocObject*)
{
    brannoc::InitializeExceptionFromSerializationInfo(self, info);
}

// Defines each class before adding members to it, since the members attach to the s_Class just
// stored.
void RegisterKorvaExceptions(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    KorvaException::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                           .name = "KorvaException",
                                                           .parent = core.Exception,
                                                           .flags = brannoc::kClassSerializable,
                                                           .size = sizeof(KorvaException)});
    // Private to scripts, and set by none of the constructors' field code in this file.
    brannoc::AddField(KorvaException::s_Class, {.name = "korvaStackTrace",
                                                .type = brannoc_class_get_type(core.String),
                                                .attributes = BRANNOC_FIELD_PRIVATE,
                                                .offset = brannoc::FieldOffset(&KorvaException::korvaStackTrace)});
    AddKorvaExceptionConstructors(KorvaException::s_Class, &KorvaExceptionCtor, &KorvaExceptionCtorMessage,
                                  &KorvaExceptionCtorMessageInner, &KorvaExceptionCtorSerialization);

    // The parent is the core Exception, not KorvaException, so a script handler for KorvaException
    // does not catch this one. That is also why it has its own Construct overloads and thunks.
    MissingReferenceException::s_Class = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine",
                                                                      .name = "MissingReferenceException",
                                                                      .parent = core.Exception,
                                                                      .flags = brannoc::kClassSerializable,
                                                                      .size = sizeof(MissingReferenceException)});
    AddKorvaExceptionConstructors(MissingReferenceException::s_Class, &MissingReferenceCtor,
                                  &MissingReferenceCtorMessage, nullptr, &MissingReferenceCtorSerialization);
}
}

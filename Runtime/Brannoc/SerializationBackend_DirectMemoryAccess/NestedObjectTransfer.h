#pragma once

// Nested script objects and script references as nodes of the type-tree kinds, and the object held in a
// class-typed field.
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/BrannocPPtr.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommands.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

// Type name of a nested object whose class is unknown.
extern const char* const kGenericBrannocTypeName;

// A node named as the field, typed as the nested object's class, whose children are the nested commands' nodes.
template<>
void ProxyTransfer::Transfer<ManagedObjectTransferer>(ManagedObjectTransferer& transferer, const char* name,
                                                      TransferMetaFlags metaFlags);
// The stored node of that name is accepted whatever its type; the nested commands read its children. An absent
// node leaves the nested object untouched.
template<>
void SafeBinaryRead::Transfer<ManagedObjectTransferer>(ManagedObjectTransferer& transferer, const char* name,
                                                       TransferMetaFlags metaFlags);
// The reference's node, accepted whatever its stored type; its PPtr is read when found.
template<>
void SafeBinaryRead::Transfer<BrannocPPtr>(BrannocPPtr& reference, const char* name, TransferMetaFlags metaFlags);

// The object held in a class-typed field of owner; when the field holds none, a new object of the field's declared
// class with its default constructor run, written into the field when store is set. A null owner gives
// {reference, null, null}.
GeneralBrannocObject GetOrCreateObjectStoredInField(ScriptingField* field, const GeneralBrannocObject& owner,
                                                    bool store);

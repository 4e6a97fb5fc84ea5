#pragma once

#include <set>

#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;
class TypeTree;

// Collects the IDs of loaded objects reached through strong references, following each once.
class IDCollectorFunctor : public GenerateIDFunctor
{
public:
    explicit IDCollectorFunctor(std::set<int>* ids) : m_IDs(ids) {}
    int GenerateInstanceID(int instanceID, TransferMetaFlags metaFlags) override;

private:
    std::set<int>* m_IDs;
};

// The object and every loaded object reachable from it through strong references (meta flag 0x40).
void CollectPPtrs(Object& object, std::set<int>* ids);

// The object's serialized layout, with byte offsets inside the object.
void GenerateTypeTree(Object& object, TypeTree* tree, TransferInstructionFlags flags = kNoTransferInstructionFlags);

// The object's serialized state in this machine's byte order, references as instance IDs.
void WriteObjectToVector(Object& object, dynamic_array<uint8_t>* data,
                         TransferInstructionFlags flags = kNoTransferInstructionFlags);
void ReadObjectFromVector(Object* object, const dynamic_array<uint8_t>& data,
                          TransferInstructionFlags flags = kNoTransferInstructionFlags);

// Makes the destination's serialized state equal to the source's; the destination keeps its identity and is
// awakened as if created from code. Objects of different classes or layouts are left alone.
void CopySerialized(Object& source, Object& destination);

/*
 * Supplies the constructor and destructor of a serialized object class and expands its
 * registration and serialization macros.
 */
#include "Runtime/Misc/PreloadData.h"

#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/ConstantStringSerialization.h"

PreloadData::PreloadData(MemLabelId label, ObjectCreationMode mode) : Super(label, mode) {}

PreloadData::~PreloadData() {}

IMPLEMENT_CLASS(PreloadData)
IMPLEMENT_OBJECT_SERIALIZE(PreloadData)

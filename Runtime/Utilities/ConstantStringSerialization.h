#pragma once

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Utilities/ConstantString.h"
#include "Runtime/Utilities/KorvaStr.h"

// Transfers a ConstantString as a "string" field; text that was read is stored under the given label.
template<class TransferFunction>
void TransferConstantString(ConstantString& text, const char* name, TransferMetaFlags metaFlags, MemLabelId label,
                            TransferFunction& transfer)
{
    KorvaStr temp;
    if (!transfer.IsReading())
        temp = text.c_str();
    transfer.Transfer(temp, name, metaFlags);
    if (transfer.DidReadLastProperty())
        text.assign(temp.c_str(), label);
}

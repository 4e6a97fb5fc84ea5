/*
 * Defines the data that a material's inputs are made of, and how it is stored. Each Transfer is a
 * template used for both reading and writing, so the order and names of its calls describe one
 * layout for both directions. SubstanceInput nests the value and enum types, and on reading it
 * also resets its state flags so that the input gets applied again.
 */
#pragma once

// Values, inputs and generated images of procedural materials.
#include <cstdint>
#include <set>
#include <vector>

#include "Platform/ProceduralTextureKit/ProceduralTextureKit.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/KorvaStr.h"


// One input value: up to four scalars, or a texture for image inputs.
struct SubstanceValue
{
    float scalar[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    PPtr<Texture2D> texture;

    static const char* GetTypeString() { return "SubstanceValue"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template<class TransferFunction>
void SubstanceValue::Transfer(TransferFunction& transfer)
{
    // The scalars are transferred as four separately named fields, not as an array; renaming or
    // reordering them changes the stored layout.
    transfer.Transfer(scalar[0], "scalar[0]");
    transfer.Transfer(scalar[1], "scalar[1]");
    transfer.Transfer(scalar[2], "scalar[2]");
    transfer.Transfer(scalar[3], "scalar[3]");
    transfer.Transfer(texture, "texture");
}

struct SubstanceEnumItem
{
    int value = 0;
    KorvaStr text;

    static const char* GetTypeString() { return "SubstanceEnumItem"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template<class TransferFunction>
void SubstanceEnumItem::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(value, "value");
    transfer.Transfer(text, "text");
    // The text may have any length, so the stream is aligned before whatever follows.
    transfer.Align();
}

// Kinds of input and the kit's input types.
enum
{
    // Two separate numberings share this enum: the first two values belong to
    // SubstanceInput::type, the rest to internalType. The value 8 occurs in both, so a constant
    // must be compared with the right field.
    kSubstanceInputTypeEnum = 7,
    kSubstanceInputTypeTexture = 8,

    kSubstanceInternalInteger = 4,
    kSubstanceInternalImage = 5,
    kSubstanceInternalInteger2 = 8,
    kSubstanceInternalInteger4 = 10
};

// Input flag bits.
enum
{
    // Single bits, combined in SubstanceInput::flags.
    kSubstanceInputChanged = 0x2,
    kSubstanceInputApplied = 0x4,
    kSubstanceInputToApply = 0x8,
    kSubstanceInputClamp = 0x10
};

// Numeric components of a kit input type (0 for image and the other non-numeric types).
inline int GetSubstanceInputComponentCount(int internalType)
{
    // Types 0 to 3 have 1 to 4 components.
    if (internalType >= 0 && internalType <= 3)
        return internalType + 1;
    if (internalType == kSubstanceInternalInteger)
        return 1;
    // The integer vectors follow the same pattern: 8 gives 2, 9 gives 3 and 10 gives 4.
    if (internalType >= kSubstanceInternalInteger2 && internalType <= kSubstanceInternalInteger4)
        return internalType - 6;
    return 0;
}

inline bool IsSubstanceInputInteger(int internalType)
{
    return internalType == kSubstanceInternalInteger ||
           (internalType >= kSubstanceInternalInteger2 && internalType <= kSubstanceInternalInteger4);
}

struct SubstanceInput
{
    KorvaStr name;
    KorvaStr label;
    KorvaStr group;
    int type = 0;
    SubstanceValue value;
    int internalType = 0;
    unsigned internalIndex = 0;
    unsigned internalIdentifier = 0;
    std::vector<KorvaStr> componentLabels;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float step = 0.0f;
    unsigned flags = 0;
    std::set<unsigned> alteredTexturesUID;
    std::vector<SubstanceEnumItem> enumValues;
    // The input's identifier inside the linked data; not stored.
    unsigned shuffledIdentifier = 0;

    // With several bits passed, one of them being set is enough.
    bool IsFlagSet(unsigned flag) const { return (flags & flag) != 0; }
    // Other bits are left alone: flags 0x6 with 0x4 switched off becomes 0x2.
    void EnableFlag(unsigned flag, bool on = true) { flags = on ? flags | flag : flags & ~flag; }

    static const char* GetTypeString() { return "SubstanceInput"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

template<class TransferFunction>
void SubstanceInput::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Align();
    transfer.Transfer(label, "label");
    transfer.Align();
    transfer.Transfer(group, "group");
    transfer.Align();
    transfer.Transfer(type, "type");
    transfer.Transfer(value, "value");
    transfer.Transfer(internalType, "internalType");
    transfer.Transfer(internalIndex, "internalIndex");
    transfer.Transfer(internalIdentifier, "internalIdentifier");
    transfer.Transfer(componentLabels, "componentLabels");
    transfer.Transfer(minimum, "minimum");
    transfer.Transfer(maximum, "maximum");
    transfer.Transfer(step, "step");
    transfer.Transfer(flags, "flags");
    transfer.Transfer(alteredTexturesUID, "alteredTexturesUID");
    transfer.Transfer(enumValues, "enumValues");
    // What was applied before storing says nothing about the newly loaded material, so a read
    // input starts as still to apply: stored flags 0x6 become 0xA, with the changed bit kept.
    if (transfer.IsReading())
        flags = (flags & ~(kSubstanceInputApplied | kSubstanceInputToApply)) | kSubstanceInputToApply;
}

// The shared record of one link: the linked data, the kit handle opened on it, and how many materials hold it.
struct SubstanceLinkedData
{
    uint8_t* data = nullptr;
    SubstanceHandle* handle = nullptr;
    // Starts at zero, so whoever attaches a material to the record has to count that hold.
    int refCount = 0;
};


#pragma once

// The billboard classes on their own class IDs: the engine registers neither, tests register these subclasses.
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/BillboardAsset.h"
#include "Runtime/Graphics/BillboardRenderer.h"

class BillboardAsset_ForTests : public BillboardAsset
{
    REGISTER_DERIVED_CLASS_WITH_ID(BillboardAsset_ForTests, NamedObject, 226)
public:
    BillboardAsset_ForTests(MemLabelId label, ObjectCreationMode mode) : BillboardAsset(label, mode) {}
};

class BillboardRenderer_ForTests : public BillboardRenderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(BillboardRenderer_ForTests, Renderer, 227)
public:
    BillboardRenderer_ForTests(MemLabelId label, ObjectCreationMode mode) : BillboardRenderer(label, mode) {}
};

// Records both classes' callbacks, once a process; before the class initialisers run.
void RegisterBillboardTestClasses();

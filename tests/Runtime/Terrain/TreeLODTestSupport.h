#pragma once

// The component that holds a tree prefab's LOD group, on a class ID of the tests (the engine registers none).
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Terrain/TreeDatabase.h"

class TreeLODGroupHolder_ForTests : public TreeLODGroupHolder
{
    REGISTER_DERIVED_CLASS_WITH_ID(TreeLODGroupHolder_ForTests, Korva::Component, 297)
public:
    TreeLODGroupHolder_ForTests(MemLabelId label, ObjectCreationMode mode) : TreeLODGroupHolder(label, mode) {}
};

// Records the class's callbacks; call once a process, before the class initialisers run.
void RegisterClass_TreeLODGroupHolder_ForTests();

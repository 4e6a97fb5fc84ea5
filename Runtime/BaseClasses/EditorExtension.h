#pragma once

#include "Runtime/BaseClasses/ObjectDefines.h"

// The empty class between Object and both components and named objects.
class EditorExtension : public Object
{
    REGISTER_DERIVED_CLASS(EditorExtension, Object)
public:
    EditorExtension(MemLabelId label, ObjectCreationMode mode) : Object(label, mode) {}
    ~EditorExtension() override;

    void ThreadedCleanup() {}
};

void RegisterClass_EditorExtension();

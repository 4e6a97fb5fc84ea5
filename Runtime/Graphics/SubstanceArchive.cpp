#include "Runtime/Graphics/SubstanceArchive.h"

#include "Runtime/BaseClasses/ObjectDefines.h"

IMPLEMENT_CLASS_FULL(SubstanceArchive, SubstanceArchive, false, nullptr, nullptr, nullptr)

SubstanceSystem* SubstanceArchive::g_SubstanceSystem = nullptr;

SubstanceArchive::SubstanceArchive(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

SubstanceArchive::~SubstanceArchive() {}

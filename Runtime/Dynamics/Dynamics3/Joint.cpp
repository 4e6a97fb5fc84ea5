#include "Runtime/Dynamics/Dynamics3/Joint.h"

#include "Runtime/BaseClasses/ClassIDs.h"

IMPLEMENT_CLASS_FULL(Joint, Korva::Joint, ClassListIsAbstract(ClassID(Joint)), nullptr, nullptr, nullptr)

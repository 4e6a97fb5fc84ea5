#pragma once

// The base of the 2D joints (class 230). The joints are not built yet: no joint exists, and the calls of the rigid
// bodies reach these empty operations.
#include "Runtime/GameCode/Behaviour.h"

class Joint2D : public Behaviour
{
public:
    void ReCreate(bool) {}
    void Cleanup(bool) {}
};

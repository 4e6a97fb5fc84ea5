#pragma once

// The 2D physic material asset (class 62). Only its name is used yet: the settings refer to a default material.
class PhysicsMaterial2D
{
public:
    static int GetClassIDStatic() { return 62; }
    static const char* GetClassStringStatic() { return "PhysicsMaterial2D"; }
};

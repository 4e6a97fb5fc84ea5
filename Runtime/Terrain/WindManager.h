#pragma once

// The process-wide list of active wind zones; the manager is itself the list's head. It exists from runtime
// initialisation to runtime clean-up.
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/LinkedList.h"

class AABB;
class WindZone;

class WindManager : public List<ListNode<WindZone> >
{
public:
    typedef List<ListNode<WindZone> > WindZoneList;

    // Null outside runtime initialisation and clean-up.
    static WindManager* GetInstance();
    WindZoneList& GetList() { return *this; }

    // The summed force of every listed zone on the box at the time since the scene was loaded.
    Vector4f ComputeWindForce(const AABB& bounds);

    // Allocate the head under the physics label, and free it after unlinking every node still listed.
    static void StaticInitialize();
    static void StaticDestroy();
};

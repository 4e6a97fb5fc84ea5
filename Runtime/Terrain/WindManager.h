#pragma once

// The process-wide list of active wind zones; the manager is itself the list's head. It exists from runtime
// initialisation to runtime clean-up.
#include "Runtime/Utilities/LinkedList.h"

class WindZone;

class WindManager : public List<ListNode<WindZone> >
{
public:
    typedef List<ListNode<WindZone> > WindZoneList;

    // Null outside runtime initialisation and clean-up.
    static WindManager* GetInstance();
    WindZoneList& GetList() { return *this; }

    // Allocate the head under the physics label, and free it after unlinking every node still listed.
    static void StaticInitialize();
    static void StaticDestroy();
};

// Stand-in: see DestroyObjectHighLevel.h.
#include "Runtime/GameCode/DestroyObjectHighLevel.h"

#include "Runtime/BaseClasses/BaseObject.h"

// Destroys the object through DestroySingleObject, whichever flag value is passed.
void DestroyObjectHighLevel(Object* object, bool)
{
    DestroySingleObject(object);
}

// Stand-in until destroying objects with batched deletion is built: destroys the one object only. Replace this
// file and its source, do not extend them.
#pragma once

class Object;

void DestroyObjectHighLevel(Object* object, bool skipDependencyCheck = false);

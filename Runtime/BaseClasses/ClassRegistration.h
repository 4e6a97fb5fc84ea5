#pragma once

// Calls the RegisterClass_ function of every engine class of the player; defined with the generated lists.
void RegisterAllClasses();
// The same, less the placeholder records of manager classes whose code does not exist yet: the player's start-up
// uses it, so that those managers' context slots stay empty instead of being reported missing.
void RegisterAllClassesWithoutManagerPlaceholders();

#pragma once

// Calls the RegisterClass_ function of every engine class of the player; defined with the generated lists.
void RegisterAllClasses();

#pragma once

#include "Runtime/Input/InputEvent.h"

// Turns the frame's touches into the simulated mouse and its GUI events; called at the end of InputProcess.
void SimulateMouseInput();

// Queues the GUI events for the new state of the simulated buttons 0, 1 and 2.
void SimulateInputEvents(bool buttons[3]);
// Queues a mouse-down or mouse-up event; an up is followed by a second one far outside the screen.
void GenerateAndSendInputDownUpEvent(InputEvent::MouseButton button, bool down);
// Fresh event with the simulated mouse: position in GUI coordinates, delta, pressure 1 and the click count.
void CaptureEventMousePosition(InputEvent& event);

// Back to the start-up state (no touches seen, mouse at 0, 0, buttons up).
void ResetMouseSimulation();

#pragma once

// Turns the frame's touches into the simulated mouse and its GUI events; called at the end of InputProcess.
void SimulateMouseInput();

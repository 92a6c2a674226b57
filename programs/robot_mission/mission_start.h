// The mission program's start-up: the worker threads, the motors and the
// contact board, the operator's start and the compass, the position
// estimator, then one behaviour on the main thread. robot_mission runs the
// patrol; other programs run another behaviour with the same start-up.
#pragma once

// Runs the start-up, then `behaviour`, then waits for the workers. Returns
// 0; ends the process with status -1 (255) when a motor cannot be opened and
// with status 1 when standard input ends while the operator is waited for.
int mission_start(int (*behaviour)());

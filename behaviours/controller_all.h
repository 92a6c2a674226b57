// The controller program's controller thread.
#pragma once

// Thread entry, argument ignored: starts both motors, then runs the passage
// check every millisecond. Never returns.
void* controller(void* arg);

// Thread entry of the position estimator.
#pragma once

// Runs coordinates_guess(): sets the start position and follows the travel
// figure for the life of the process. The argument is ignored.
[[noreturn]] void* coordinates_thread(void* arg);

// The ball finder: a worker thread that keeps measuring new pictures for the
// thief ball, uploads every better picture of it, and publishes its quarter.
#pragma once

#include <atomic>

// The thief's quarter of the picture at the last sighting, 1 (leftmost) to 4
// (rightmost or tied); 0 until the first sighting; never set back.
extern std::atomic<int> direction;
// Cycles that have seen the ball, counted up after `direction` is stored:
// whoever follows the ball can tell a fresh sighting from an old one (read
// it with acquire order to see the direction stored before it).
extern std::atomic<unsigned> sightings;

// Thread entry; the argument is not used. Reads the target letter from
// "target_color.txt" (the whole process ends with status -1 without it) and
// runs the picture cycle forever.
void* ball_find_thread(void* unused);

// The patrol: a fixed route of turns on the spot and straight legs on
// compass headings, two treasure photographs, and contact reactions on every
// leg, all under a run limit of three minutes looked at between steps.
#pragma once

#include <cstdint>

// Both motors braked, left then right.
void brake();
// Turns on the spot until the heading is within 1 degree of `target` (any
// value; brought into [0, 360), then into the range the heading service
// publishes, see rotate_target).
void rotate(float target);
// Drives `distance` mm (negative: backwards) holding `heading`, to within
// 10 mm.
void straight(float distance, double heading);
// As straight, with the contact reactions after every step: front contact:
// back off 100 mm and end the leg; left contact: back off 100 mm and turn
// 20 degrees right; right contact: the same, turning left (after the left
// reaction when both touch in one snapshot).
void straight_ts(float distance, double heading);
// The patrol route. Always 0.
int junkai();

// The turn target rotate() steers to. The heading service publishes
// headings from 0 up to (not including) 280, so a target in [280, 360)
// could never be met and the turn would go on for ever: targets from 280 up
// to 320 are turned to 279 (the top of the range), from 320 up to 360 to 0
// (its bottom, the other way round the circle): the nearest heading the
// robot can be seen to reach.
float rotate_target(float target);

// The clock the run limit is measured on, in microseconds (an elapsed-time
// clock by default; replaceable to try the limit without waiting for it).
extern int64_t (*junkai_now_us)();

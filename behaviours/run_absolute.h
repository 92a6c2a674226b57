// One leg of the waypoint route: turn to a heading, then drive along one
// course axis until the position estimate reaches a coordinate, with the
// contact reactions of the position module on the way.
#pragma once

// Axis 0 drives along x (the target is compared with current_x), 1 along y
// (current_y); any other code only turns. `heading` points from the
// position towards the target (90 to increase x, 270 to decrease it, 0 to
// increase y, 180 to decrease it). The turn is skipped when the heading is
// already within 5 degrees of `heading` by the plain difference: below 5 or
// above 355 (so 356 against 0 counts as near, 355 as far). The drive runs
// while the target lies 7 mm or more ahead along the heading: a coordinate
// within 7 mm of it, or past it, only turns, and a drive that carries the
// estimate past the target ends there.
// A side contact backs off and drives on; a front contact corrects the
// estimate at a wall of the own square, backs off and ends the leg.
void run_absolute(int axis, float target, float heading);

// The distance a leg's run is given: the target coordinate, as the route's
// legs (each shorter than its coordinate) have it; a leg longer than its
// coordinate, whose run would settle short of the target, gets its own
// length and 50 mm more.
float run_absolute_distance(float target, float leg);

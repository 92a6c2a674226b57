// The course map, the position estimate kept by dead reckoning, and the
// corrections that bring the estimate back to the walls.
//
// Course coordinates: x and y in mm; heading 0 along +y, 90 along +x.
// Direction index k: 0 +y, 1 +x, 2 -y, 3 -x.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// 10 x 10 squares of 7 slots; slot s of square (i, j) at i * 70 + j * 7 + s.
// Slots 0-3: the side in direction k = s (0 open, 1 or negative a wall, 2 or
// more a closed side without a usable distance).
extern int8_t square[700];

// Loads "course.csv" from the working directory into `square`. Without the
// file: "File not open.\n" and the process ends with status 1, destroying
// nothing (see common/process_end.h: other threads may be running).
int mapping();
// Open sides passed from the square holding (x, y) before the first closed
// side in direction k; -1 when that side gives no usable distance.
int distance(float x, float y, int k);

// The position estimate (mm), written under `mutex`, read without it.
extern std::atomic<float> current_x;
extern std::atomic<float> current_y;
// The travel figure the estimator follows: the mean wheel distance (mm) the
// drives write; 0 after a contact reaction means no travel.
extern std::atomic<float> encoder_dis;
extern pthread_mutex_t mutex;

// Mean distance of the two wheels since the motors were opened (mm).
float coordinates_wheel_distance();
// Clears both controllers' counters while the handles count on.
void coordinates_rebase_counts();
// Writes the travel figure and wakes the estimator.
void coordinates_set_travel(float figure);
// Waits until the estimator has taken `figure` in, for a few milliseconds at
// most (an estimator held off the processor longer is not waited for). True
// once it has.
bool coordinates_await_travel(float figure);

// Turns on the spot to `heading` until the heading has been within 1.5
// degrees of it at two steps, pausing 60 ms at each; then brakes and rebases.
void coordinates_turn(float heading, float limit);

// The estimator: sets the start position (2250, 250) and follows
// `encoder_dis` along `angle` for ever.
[[noreturn]] void coordinates_guess();
// Side contact: back off 50 mm and turn back to `heading`.
void coordinates_touch_side(float speed, float heading);
// Front contact: snap the coordinate to a wall of the own square, back off
// 50 mm. Always 0.
int coordinates_touch_center(float speed, float heading);
// Corner fix: face a corner within reach and set both coordinates from the
// ultrasonic ranges. 0, or -1 when no corner is in reach.
int coordinates_correct();

// Squares the robot to a wall seen by two ultrasonic sensors side by side,
// turning it on the spot with the run module's rotation.
#pragma once

// Turns at `speed` (controller units, positive to the left) until the two
// channels report the same range: 0 then, with both motors stopped. After 22
// unequal pairs, -1, with both motors stopped as well.
int run_face_correct(int first_channel, int second_channel, int speed);

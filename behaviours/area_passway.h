// The passage check: reports which contact sensors touch.
#pragma once

// Prints "Start Area_Passway", then a line for each touching contact sensor
// of a fresh snapshot: centre (byte 9), right (byte 10), left (byte 8).
// Returns 0.
int area_passway();

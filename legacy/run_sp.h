// Timed runs of the older generation: a straight run, a rotation and an arc,
// each covered in a given time and run to completion on fd1 (left) and fd2
// (right), with the run module's matching law (run_pid_v) and stop.
#pragma once

#include "legacy/run.h"

struct RunSpStraightRecord {
  int dis;       // mm, negative backwards
  int set_time;  // ms
};

struct RunSpRotateRecord {
  int rot;       // degrees, positive turns to the left
  int set_time;  // ms
};

// Starts both controllers, runs the motion named by the letter ('s', 'r' or
// 'c'; only its low eight bits count) with the matching record, stops both
// controllers; returns 0. Another letter moves nothing.
int run_sp(int command, const void* record);

// Each blocks until the motion has ended; both controllers are then stopped
// and cleared.
void run_sp_straight(const RunSpStraightRecord* record);
// Sets theta_data while turning and mtask_flag to 1 at the end.
void run_sp_rotate(const RunSpRotateRecord* record);
// An arc whose radius is 0, 152 or -152 mm (a wheel on the arc's centre)
// cannot be matched; it is refused with a message and nothing is sent.
void run_sp_circle(const RunArcRecord* record);

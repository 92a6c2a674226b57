// One measurement of the thief ball: a new picture, thresholded in the
// colour window of the target letter.
#pragma once

// Takes "thief.jpg" (320x240) and measures it for the target letter ('r'
// red, 'b' blue): the rate of matching pixels in per cent and the counts of
// the four bands are stored through the pointers (the counters are added
// to). Another letter prints the target colour message and stores nothing; a
// missing or unreadable picture is reported and measures as rate 0, counts 0.
void ball_detect(double* rate, int* lsl, int* lsr, int* rsl, int* rsr, int target);

// Colour threshold of a picture: which pixels lie inside a colour window, in
// total and in four vertical bands.
#pragma once

#include <opencv2/core.hpp>

// Converts the 8-bit BGR picture to HSV ("HSV"; any other name: RGB), marks
// every pixel whose three converted channels lie inside the inclusive window
// with 255 in mask (made the picture's size, one channel, 8 bits) and 0
// elsewhere, stores the percentage of marked pixels in *rate and adds the
// marked pixels of each band to the four counters: with W the width, columns
// x <= W/4, <= W/2, <= 3W/4 and the rest. An empty or non-BGR picture gives
// rate 0, an empty mask and no counts.
void col_threshold(const cv::Mat& picture, cv::Mat& mask, int h_low, int h_high, int s_low,
                   int s_high, int v_low, int v_high, const char* space, double* rate, int* lsl,
                   int* lsr, int* rsl, int* rsr);

// Treasure and thief pictures: taken by the capture command, handed to the
// upload script "python sshsample.py NAME" in the working directory.
#pragma once

// Takes "treasure_<n>.jpg" (320x240, quality 100) and uploads it.
void capture_image(int n);
// Uploads "thief.jpg" as it is.
void capture_image_thief();

// Takes pictures with the external UVC capture command.
#pragma once

// Runs "uvccapture -o<name> -x<width> -y<height>" in the working directory and
// returns 300 ms after it has finished. A name that is not a plain file name
// (letters, digits, '.', '_', '-', '/') is refused with a message and nothing
// is run, so no name can change what the shell does.
void img_update(const char* name, int width, int height);

// Raw serial line routines for the ultrasonic board's line: configure and
// restore the line, and move single bytes and short texts over it.
#pragma once

#include <termios.h>

// Saves the line's settings in *saved, discards unread input and sets the
// line to 9600 baud, 8N1, raw, one byte per read. Returns 0.
int set_serial_port(int fd, struct termios* saved);
// Restores the settings saved by set_serial_port at once and closes fd.
void close_serial_port(int fd, struct termios* saved);
// Waits at most 50 ms for one byte; returns it as 0-255, or 0 when nothing
// arrived (a time-out and a received 0x00 look the same).
int get_serial_char(int fd);
// Writes the low eight bits of c; 0 when the byte went out, -1 otherwise.
int put_serial_char(int fd, int c);
// Writes text without its terminator in one write; 0 when all went out.
int put_serial_string(int fd, const char* text);

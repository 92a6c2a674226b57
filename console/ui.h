// Terminal UI for full-screen text programs: attributes, erasing, cursor moves
// and aligned printing by ANSI escape sequences on standard output, echo and
// single-key input on the terminal of standard input.
//
// Output goes through stdout unflushed; callers flush when the screen must be
// seen. The terminal size comes from "tput" and is asked at most once a second.
#pragma once

struct UiFont {
  int bold;        // non-zero: bold
  int underline;   // non-zero: underlined
  int reverse;     // non-zero: reverse video
  int foreground;  // colour 0-7: black, red, green, yellow, blue, magenta, cyan, white
  int background;  // colour 0-7
};

// Plain text, black on white.
extern const UiFont normalFont;

void uiSetFont(UiFont font);

void uiEraseFromSOL();
void uiEraseToEOL();
void uiEraseFromTop();
void uiEraseToBottom();
void uiEraseLine();  // the whole line, the cursor stays
void uiErase();      // the whole screen, the cursor stays
void uiClear();      // cursor home, then the whole screen

// Down/up by `lines` and right/left by `cols`; a 0 writes nothing.
void uiMoveRelative(int lines, int cols);
// Absolute position; negative values are raised to 0.
void uiMove(int line, int col);
// To column `col` / line `line` counted from the left / top edge; nothing
// when the terminal size is unknown.
void uiMoveCols(int col);
void uiMoveLines(int line);

void uiCursorOff();
void uiCursorOn();

// Canonical input and echo back on (pending input discarded), cursor shown,
// attributes off: the terminal as a program should leave it.
void uiReset();
void uiEchoOff();
void uiEchoOn();

// The last column / line index (size minus 1), or -1 when unknown.
int uiGetMaxCols();
int uiGetMaxLines();

void uiPrintLeft(const char* text);
void uiPrintCenter(const char* text);
void uiPrintRight(const char* text);

// The next key byte (0-255) if one is waiting, else -1 at once. Only the
// first byte of a multi-byte key is returned; the rest is discarded.
int uiGetKey();

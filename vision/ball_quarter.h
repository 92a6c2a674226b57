// The ball finder's decision of the thief's quarter, kept inline so that the
// ball finder's object module carries it itself and the detect bench decides
// exactly alike without linking the ball finder.
#pragma once

// The quarter of the picture in which most target pixels lie: 1 to 4 from
// the left, 4 also when no band has the single largest count.
inline int ball_quarter(int lsl, int lsr, int rsl, int rsr) {
  if (lsl > lsr && lsl > rsl && lsl > rsr) return 1;
  if (lsr > lsl && lsr > rsl && lsr > rsr) return 2;
  if (rsl > lsl && rsl > lsr && rsl > rsr) return 3;
  return 4;
}

// Scouting and chase: explores the course square by square on the front and
// right ultrasonic ranges, keeping to the course axes, and follows the thief
// ball as soon as the ball finder reports it.
//
// The chase. While the thief is in view it acts on each fresh sighting of
// the ball finder once (`sightings` counts them; `direction` alone cannot
// tell a new sighting from the last one, it is never set back):
//   - ball in the leftmost or rightmost quarter of the picture: turn on the
//     spot towards it (20 degrees left or right) and look again. Turning to
//     and fro (right, then left...) means the ball lies between the two
//     headings (a tie between quarters reads as the rightmost): each turn
//     back is half the one before, and once that would be under 7.5 degrees
//     the ball counts as straight ahead. A turn to a heading the heading
//     service cannot show (see rotate_target) is impossible: the pursuit is
//     given up;
//   - ball in one of the middle quarters: close in by one step of at most
//     300 mm along the heading towards it (7.5 degrees left or right), the
//     step cut short so that the front contact stays 50 mm clear of what
//     the front range sees ahead: the robot never drives off the course.
//     When that leaves less than 50 mm, what is ahead may be the ball itself
//     (it echoes like a wall): the step goes up to it and 30 mm past, no
//     further. Every controller step reads the contact board.
// It ends in one of these ways:
//   - a front contact during a step: the thief, seen ahead, is caught; the
//     robot stops there with both motors braked and stays stopped for the
//     rest of the run;
//   - no fresh sighting for 5 s (the ball is out of view), nothing met on a
//     step up to what was ahead (the echo came from off the way), a fourth
//     side contact in the pursuit, or a turn it cannot make: the robot stops
//     and goes back to scouting, and chases again only after a sighting
//     newer than the one it gave up on.
// A left or right contact alone is not the thief (the ball is steered to
// straight ahead, not beside): the robot backs off 100 mm, turns 20 degrees
// away from that side and goes on with the pursuit.
// While it waits for a sighting the motors are braked and it sleeps.
#pragma once

// Speed limit of every run of the behaviour (mm per 10 ms).
extern float speed;
// Length of one straight move (mm): one square.
extern float x;
// A move ends when the distance covered is within |x_margin| mm of x.
extern float x_margin;
// A turn back ends when the heading is within |dir_margin| degrees of
// angle_ref.
extern double dir_margin;
// Reference heading of the current move, a multiple of 90 in [0, 360).
extern double angle_ref;

// Explores for ever: one move a square (straight on, swing right, or turn
// back) chosen on the front range uss[0] and the right range uss[1], and
// the chase whenever the thief is in view. A contact ends a straight or
// swinging move early (a wall holding the body would keep it from ever
// ending), and the robot backs off 100 mm before the next one. The next move
// takes the way the body was going as closed, and after a right contact the
// right too, whatever the ranges say (the end of a wall beside a sensor's
// axis meets the body unseen).
[[noreturn]] void scouting();
// With no thief ever seen: the corner fix. Otherwise the pursuit above.
// Always 0.
int chase();
// The hook for following the thief; does nothing.
void tracking();

// One pass of scouting (scouting() repeats it): the chase when the thief is
// in view, otherwise one move. Once a contact has ended a pursuit, it only
// waits a moment.
void scouting_step();
// Forgets how the last pursuit ended (caught, or given up on a sighting)
// and the contact that ended the last move.
void chase_forget();

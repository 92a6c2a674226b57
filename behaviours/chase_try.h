// Scouting and chase: explores the course square by square on the front and
// right ultrasonic ranges, keeping to the course axes, and follows the thief
// ball as soon as the ball finder reports it.
//
// The chase. While the thief is in view it acts on each fresh sighting of
// the ball finder once (`sightings` counts them; `direction` alone cannot
// tell a new sighting from the last one, it is never set back):
//   - ball in the leftmost or rightmost quarter of the picture: turn on the
//     spot towards it (20 degrees left or right) and look again;
//   - ball in one of the middle quarters: close in by one step of at most
//     300 mm along the heading towards it (7.5 degrees left or right), the
//     step cut short so that the front contact stays 50 mm clear of the
//     wall the front range sees ahead: the robot never drives off the
//     course. Every controller step reads the contact board.
// It ends in one of three ways:
//   - a contact (front, left or right) during a step: the robot stops there
//     with both motors braked and stays stopped for the rest of the run
//     (the thief is caught, or the robot has run into something on the way:
//     either way the pursuit is over);
//   - no fresh sighting for 5 s (the ball is out of view), or a wall ahead
//     closer than one short step: the robot stops and goes back to scouting,
//     and chases again only after a sighting newer than the one it gave up on.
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
// the chase whenever the thief is in view.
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
// Forgets how the last pursuit ended (caught, or given up on a sighting).
void chase_forget();

// run.mcap: the run's records as messages in the viewers' schemas.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "sim/report/json.h"
#include "sim/report/mcap.h"
#include "sim/report/run_views.h"
#include "sim/world/geometry.h"

namespace sim {

namespace {

// --- the schemas, as JSON Schema, from the published field lists ----------

const std::string kNumber = R"({"type":"number"})";
const std::string kTime =
    R"({"type":"object","properties":{"sec":{"type":"integer","minimum":0},"nsec":{"type":"integer","minimum":0,"maximum":999999999}}})";
// Unlike kTime, the seconds have no minimum here, so a negative duration fits the schema.
const std::string kDuration =
    R"({"type":"object","properties":{"sec":{"type":"integer"},"nsec":{"type":"integer","minimum":0,"maximum":999999999}}})";
// Leaves both the object and its "properties" open until the return, so that the optional fourth
// number named by `w` lands among the properties. Null gives a plain x, y, z vector, "w" a
// quaternion.
std::string xyz(const char* w = nullptr) {
  std::string s = R"({"type":"object","properties":{"x":{"type":"number"},"y":{"type":"number"},"z":{"type":"number"})";
  if (w) s += std::string(",\"") + w + "\":{\"type\":\"number\"}";
  return s + "}}";
}
// These strings are built at start-up in the order they stand in this file. kPose reads kVector3
// and kQuaternion, so it has to stay below both; moved above them it would read strings not yet
// constructed.
const std::string kVector3 = xyz();
const std::string kQuaternion = xyz("w");
const std::string kPose = R"({"type":"object","properties":{"position":)" + kVector3 +
                          R"(,"orientation":)" + kQuaternion + "}}";
const std::string kColor =
    R"({"type":"object","properties":{"r":{"type":"number","minimum":0,"maximum":1},"g":{"type":"number","minimum":0,"maximum":1},"b":{"type":"number","minimum":0,"maximum":1},"a":{"type":"number","minimum":0,"maximum":1}}})";
std::string array_of(const std::string& item) { return R"({"type":"array","items":)" + item + "}"; }
// `properties` is the inside of the braces: name and schema pairs already joined by commas. An
// empty title leaves the key out, as the nested objects below do; the message types pass their
// full name.
std::string object(const std::string& title, const std::string& properties) {
  return R"({)" + (title.empty() ? std::string() : "\"title\":\"" + title + "\",") +
         R"("type":"object","properties":{)" + properties + "}}";
}

// Built from the inside out: the shapes first, then the entity that holds lists of them, then the
// update. Spheres reuse the cube's schema, since both are a pose, a size and a colour.
std::string scene_update_schema() {
  const std::string pose = "\"pose\":" + kPose;
  const std::string color = "\"color\":" + kColor;
  const std::string arrow = object("", pose + R"(,"shaft_length":{"type":"number"},"shaft_diameter":{"type":"number"},"head_length":{"type":"number"},"head_diameter":{"type":"number"},)" + color);
  const std::string cube = object("", pose + ",\"size\":" + kVector3 + "," + color);
  const std::string cylinder = object("", pose + ",\"size\":" + kVector3 + R"(,"bottom_scale":{"type":"number"},"top_scale":{"type":"number"},)" + color);
  // line() takes these type numbers as they are: the course uses 2 for the walls and 0 for the
  // plan and the thief's runs.
  const std::string line = object("", R"("type":{"type":"integer","description":"0 LINE_STRIP, 1 LINE_LOOP, 2 LINE_LIST","oneOf":[{"const":0,"title":"LINE_STRIP"},{"const":1,"title":"LINE_LOOP"},{"const":2,"title":"LINE_LIST"}]},)" + pose + R"(,"thickness":{"type":"number","minimum":0},"scale_invariant":{"type":"boolean"},"points":)" + array_of(kVector3) + "," + color + ",\"colors\":" + array_of(kColor) + R"(,"indices":{"type":"array","items":{"type":"integer","minimum":0}})");
  const std::string triangles = object("", pose + ",\"points\":" + array_of(kVector3) + "," + color + ",\"colors\":" + array_of(kColor) + R"(,"indices":{"type":"array","items":{"type":"integer","minimum":0}})");
  const std::string text = object("", pose + R"(,"billboard":{"type":"boolean"},"font_size":{"type":"number"},"scale_invariant":{"type":"boolean"},)" + color + R"(,"text":{"type":"string"})");
  const std::string model = object("", pose + ",\"scale\":" + kVector3 + "," + color + R"(,"override_color":{"type":"boolean"},"url":{"type":"string"},"media_type":{"type":"string"},"data":{"type":"string","contentEncoding":"base64"})");
  const std::string key_value = object("", R"("key":{"type":"string"},"value":{"type":"string"})");
  // The eight list names from arrows to models are the ones parts() writes; a list added or
  // renamed here needs the same change there.
  const std::string entity = object("", "\"timestamp\":" + kTime + R"(,"frame_id":{"type":"string"},"id":{"type":"string"},"lifetime":)" + kDuration + R"(,"frame_locked":{"type":"boolean"},"metadata":)" + array_of(key_value) + ",\"arrows\":" + array_of(arrow) + ",\"cubes\":" + array_of(cube) + ",\"spheres\":" + array_of(cube) + ",\"cylinders\":" + array_of(cylinder) + ",\"lines\":" + array_of(line) + ",\"triangles\":" + array_of(triangles) + ",\"texts\":" + array_of(text) + ",\"models\":" + array_of(model));
  const std::string deletion = object("", "\"timestamp\":" + kTime + R"(,"type":{"type":"integer","description":"0 MATCHING_ID, 1 ALL","oneOf":[{"const":0,"title":"MATCHING_ID"},{"const":1,"title":"ALL"}]},"id":{"type":"string"})");
  return object("foxglove.SceneUpdate", "\"deletions\":" + array_of(deletion) + ",\"entities\":" + array_of(entity));
}

// Serves two channels, /pose and /estimate, so a change to the fields touches the messages of
// both.
std::string pose_in_frame_schema() {
  return object("foxglove.PoseInFrame", "\"timestamp\":" + kTime + R"(,"frame_id":{"type":"string"},"pose":)" + kPose);
}

std::string log_schema() {
  return object("foxglove.Log", "\"timestamp\":" + kTime + R"(,"level":{"type":"integer","description":"0 UNKNOWN, 1 DEBUG, 2 INFO, 3 WARNING, 4 ERROR, 5 FATAL","oneOf":[{"const":0,"title":"UNKNOWN"},{"const":1,"title":"DEBUG"},{"const":2,"title":"INFO"},{"const":3,"title":"WARNING"},{"const":4,"title":"ERROR"},{"const":5,"title":"FATAL"}]},"message":{"type":"string"},"name":{"type":"string"},"file":{"type":"string"},"line":{"type":"integer","minimum":0})");
}

// JSON has no type for raw bytes, so the picture travels as base64 text, which base64() makes from
// the file's bytes.
std::string compressed_image_schema() {
  return object("foxglove.CompressedImage", "\"timestamp\":" + kTime + R"(,"frame_id":{"type":"string"},"data":{"type":"string","contentEncoding":"base64"},"format":{"type":"string"})");
}

std::string compass_schema() {
  return object("robot_sim.CompassReading", R"("t_s":{"type":"number","description":"simulated seconds since the program started"},"reading_deg":{"type":"number","description":"the compass's reading as the device sent it, degrees; 360 and more is no heading"})");
}

std::string wheel_schema() {
  return object("robot_sim.WheelSpeed", R"("t_s":{"type":"number"},"wheel":{"type":"string","enum":["left","right"]},"speed_mm_s":{"type":"number","description":"the speed the wheel's controller reported in a status reply, mm/s, forward positive"})");
}

std::string heading_schema() {
  return object("robot_sim.Heading", R"("t_s":{"type":"number","description":"simulated seconds since the program started"},"true_deg":{"type":"number","description":"the body's true heading, degrees clockwise from +y"})");
}

// The bumper in a message is whatever bumper_name() returns, so a name added there has to be added
// to this enum too.
std::string contact_schema() {
  return object("robot_sim.Contact", R"("t_s":{"type":"number"},"bumper":{"type":"string","enum":["front","left","right","rear"]},"ball":{"type":"boolean","description":"the ball, not a wall"},"x_mm":{"type":"number"},"y_mm":{"type":"number"},"heading_deg":{"type":"number"})");
}

// The kinds have to be the words to_string() gives for an event's kind, as that is what run_mcap()
// writes into the field.
std::string event_schema() {
  return object("robot_sim.Event", R"("t_s":{"type":"number"},"kind":{"type":"string","enum":["contact","photo","upload","fault","input","thief"]},"detail":{"type":"string"},"x_mm":{"type":"number"},"y_mm":{"type":"number"},"heading_deg":{"type":"number"})");
}

// --- the messages -----------------------------------------------------------

std::string num(double v, int decimals = 4) {
  // JSON has no way to write NaN or infinity, and one such token would make the whole message
  // unreadable, so those values become 0.
  if (!std::isfinite(v)) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The test is written as !(t > 0) so that NaN ends up at 0 along with negative times, which the
// unsigned result could not hold. Rounding keeps a product that falls just under a whole
// nanosecond from losing one: 1.2345 s gives 1234500000.
uint64_t ns(double t) {
  if (!(t > 0)) return 0;
  return static_cast<uint64_t>(std::llround(t * 1e9));
}

std::string stamp(double t) {
  // Rounds to whole nanoseconds before splitting, so nsec stays below 1000000000: 12.5 s gives sec
  // 12 and nsec 500000000, and 1.9999999999 s gives sec 2 and nsec 0. It also makes the stamp
  // agree with the log time, which comes from ns() as well.
  uint64_t n = ns(t);
  char text[64];
  std::snprintf(text, sizeof text, "{\"sec\":%llu,\"nsec\":%llu}",
                static_cast<unsigned long long>(n / 1000000000u),
                static_cast<unsigned long long>(n % 1000000000u));
  return text;
}

// Course mm to metres; the heading (clockwise from +y) as a turn about z
// from +x, counter-clockwise.
std::string point(double x_mm, double y_mm, double z_m = 0) {
  // Only x and y are divided; z_m is in metres already. 1234 mm becomes 1.2340, so the four
  // decimals keep a tenth of a millimetre.
  return "{\"x\":" + num(x_mm / 1000) + ",\"y\":" + num(y_mm / 1000) + ",\"z\":" + num(z_m) + "}";
}
std::string pose(double x_mm, double y_mm, double heading_deg, double z_m = 0) {
  // Heading 0 points along +y, a yaw of 90 degrees, and gives z = w = 0.707107, the sine and
  // cosine of half the yaw. Heading 90 points along +x, a yaw of 0, and gives z 0 and w 1; that is
  // why the shapes below pass 90 to stand unturned.
  double yaw = radians(90 - heading_deg);
  return "{\"position\":" + point(x_mm, y_mm, z_m) + ",\"orientation\":{\"x\":0,\"y\":0,\"z\":" +
         num(std::sin(yaw / 2), 6) + ",\"w\":" + num(std::cos(yaw / 2), 6) + "}}";
}
// For lines, whose points are course positions already: any other pose would shift or turn them a
// second time.
const std::string kNoTurn = "{\"position\":{\"x\":0,\"y\":0,\"z\":0},\"orientation\":{\"x\":0,\"y\":0,\"z\":0,\"w\":1}}";
std::string colour(double r, double g, double b, double a = 1) {
  return "{\"r\":" + num(r, 3) + ",\"g\":" + num(g, 3) + ",\"b\":" + num(b, 3) + ",\"a\":" + num(a, 3) + "}";
}

// run_mcap() spells the same name out in its pose and estimate messages. Change them together, or
// the path and the course end up in different frames.
const char* kFrame = "course";

// A lifetime of zero keeps the entity in view until another with the same id replaces it on the
// channel. `id` is escaped here, while `parts` goes in as finished JSON and must not be empty,
// because a comma stands before it.
std::string entity(double t, const std::string& id, const std::string& parts) {
  return "{\"timestamp\":" + stamp(t) + ",\"frame_id\":\"" + kFrame + "\",\"id\":" + json_string(id) +
         ",\"lifetime\":{\"sec\":0,\"nsec\":0},\"frame_locked\":false,\"metadata\":[]," + parts + "}";
}
// An entity's lists, all present, those not given empty.
std::string parts(const std::map<std::string, std::string>& given) {
  // The fixed list of names drives the loop, not the map, so a misspelt key in `given` is dropped
  // without a word. Each value is the inside of an array, its objects joined by commas: {"cubes",
  // X} gives "arrows":[],"cubes":[X] and six more empty lists.
  std::string out;
  for (const char* k : {"arrows", "cubes", "spheres", "cylinders", "lines", "triangles", "texts", "models"}) {
    if (!out.empty()) out += ",";
    auto it = given.find(k);
    out += "\"" + std::string(k) + "\":[" + (it == given.end() ? "" : it->second) + "]";
  }
  return out;
}
// The points are in course mm, but the thickness is in metres. `c` is a finished colour object
// from colour().
std::string line(int type, const std::vector<Point>& points, double thickness, const std::string& c) {
  std::string pts;
  for (const auto& p : points) pts += (pts.empty() ? "" : ",") + point(p.x, p.y);
  return "{\"type\":" + std::to_string(type) + ",\"pose\":" + kNoTurn + ",\"thickness\":" +
         num(thickness) + ",\"scale_invariant\":false,\"points\":[" + pts + "],\"color\":" + c +
         ",\"colors\":[],\"indices\":[]}";
}
std::string sphere(double x, double y, double diameter_mm, const std::string& c) {
  // The centre is raised by half the diameter so that the sphere rests on the floor: 40 mm across
  // gives a size of 0.04 and a centre at z 0.02.
  double d = diameter_mm / 1000;
  return "{\"pose\":" + pose(x, y, 90, d / 2) + ",\"size\":{\"x\":" + num(d) + ",\"y\":" + num(d) +
         ",\"z\":" + num(d) + "},\"color\":" + c + "}";
}
std::string cube(double x, double y, double side_mm, const std::string& c) {
  // In truth a flat tile, 10 mm high whatever its side, with its centre at 5 mm so that its
  // underside lies on the floor.
  double s = side_mm / 1000;
  return "{\"pose\":" + pose(x, y, 90, 0.005) + ",\"size\":{\"x\":" + num(s) + ",\"y\":" + num(s) +
         ",\"z\":0.01},\"color\":" + c + "}";
}
std::string text(double x, double y, const std::string& s, const std::string& c) {
  // At 50 mm the label floats clear of the 10 mm tile drawn at the same spot.
  return "{\"pose\":" + pose(x, y, 90, 0.05) + ",\"billboard\":true,\"font_size\":14,"
         "\"scale_invariant\":true,\"color\":" + c + ",\"text\":" + json_string(s) + "}";
}
// Deletes nothing: entities that an update leaves out stay as they were, so a later update needs
// to carry only what changed.
std::string scene(const std::vector<std::string>& entities) {
  std::string list;
  for (const auto& e : entities) list += (list.empty() ? "" : ",") + e;
  return "{\"deletions\":[],\"entities\":[" + list + "]}";
}

std::string ball_colour(const Scenario& sc) {
  // Everything but 'b' comes out red, a scenario without a ball included.
  return sc.ball && sc.ball->colour == 'b' ? colour(0.1, 0.3, 0.95) : colour(0.9, 0.1, 0.1);
}

}  // namespace

// Returns the bytes of the file and writes nothing; `dir` is only read, for the photos. Messages
// are added one kind after the other, not in time order across the channels, and each carries its
// own log time.
std::string run_mcap(const RunRecord& run, const Scenario& sc, const std::string& dir,
                     bool all_photos) {
  McapWriter w;
  // The order is schemas, channels, messages: a channel needs the id its schema was given, and a
  // message the id of its channel.
  const uint16_t scene_schema = w.schema("foxglove.SceneUpdate", "jsonschema", scene_update_schema());
  const uint16_t pose_schema = w.schema("foxglove.PoseInFrame", "jsonschema", pose_in_frame_schema());
  const uint16_t log = w.schema("foxglove.Log", "jsonschema", log_schema());
  const uint16_t image = w.schema("foxglove.CompressedImage", "jsonschema", compressed_image_schema());
  const uint16_t heading = w.schema("robot_sim.Heading", "jsonschema", heading_schema());
  const uint16_t contact = w.schema("robot_sim.Contact", "jsonschema", contact_schema());
  const uint16_t event = w.schema("robot_sim.Event", "jsonschema", event_schema());
  const uint16_t compass = w.schema("robot_sim.CompassReading", "jsonschema", compass_schema());
  const uint16_t wheel = w.schema("robot_sim.WheelSpeed", "jsonschema", wheel_schema());
  const std::vector<std::pair<std::string, std::string>> course_units{
      {"frame", "course: x east, y north, metres"}};
  const uint16_t course_ch = w.channel(scene_schema, "/course", "json", course_units);
  const uint16_t pose_ch = w.channel(pose_schema, "/pose", "json",
                                     {{"what", "the body's true pose, every 10 ms"}});
  const uint16_t estimate_ch = w.channel(
      pose_schema, "/estimate", "json",
      {{"what", "the position the program printed (current_x, current_y); it prints no heading, "
                "so the orientation is none"}});
  const uint16_t log_ch = w.channel(log, "/log", "json",
                                    {{"what", "the program's output lines, both streams as they came"}});
  const uint16_t camera_ch = w.channel(image, "/camera", "json",
                                       {{"what", "the treasure photos the program took"}});
  const uint16_t heading_ch = w.channel(
      heading, "/heading", "json",
      {{"what", "the true heading every 10 ms (the compass's readings: /compass)"}});
  const uint16_t compass_ch = w.channel(compass, "/compass", "json",
                                        {{"what", "each reading the compass gave the program"}});
  const uint16_t wheel_ch = w.channel(
      wheel, "/wheels", "json",
      {{"what", "the wheels' speeds as their controllers reported them, where they changed"}});
  const uint16_t contact_ch = w.channel(contact, "/contacts", "json");
  const uint16_t event_ch = w.channel(event, "/events", "json", {{"what", "events.csv's rows"}});

  // The course at the start: walls, plan, treasure spots, the ball and its places.
  std::vector<std::string> entities;
  {
    // Type 2 takes the points in pairs, so both ends of each wall are added, shared corners too:
    // three walls make six points. As a strip, the walls would be joined to each other by lines
    // that do not exist.
    std::vector<Point> ends;
    for (const auto& s : run.walls) {
      ends.push_back({s.x0, s.y0});
      ends.push_back({s.x1, s.y1});
    }
    entities.push_back(entity(0, "walls", parts({{"lines", line(2, ends, 0.03, colour(0.1, 0.1, 0.1))}})));
  }
  if (!sc.planned.empty())
    entities.push_back(entity(0, "plan", parts({{"lines", line(0, sc.planned, 0.015, colour(0.15, 0.35, 0.85))}})));
  if (!sc.planned_photos.empty()) {
    // The tile and the label of a spot are collected in step and go out in one entity, each as a
    // comma-joined list for parts().
    std::string cubes, texts;
    for (const auto& p : sc.planned_photos) {
      cubes += (cubes.empty() ? "" : ",") + cube(p.x, p.y, 100, colour(0.15, 0.35, 0.85, 0.6));
      texts += (texts.empty() ? "" : ",") + text(p.x, p.y, "T" + std::to_string(p.number), colour(0.15, 0.35, 0.85));
    }
    entities.push_back(entity(0, "treasure_spots", parts({{"cubes", cubes}, {"texts", texts}})));
  }
  if (sc.ball) {
    // The id "ball" is used again when the thief strikes, so that the new sphere takes the place
    // of this one rather than standing beside it.
    entities.push_back(entity(0, "ball", parts({{"spheres", sphere(sc.ball->x, sc.ball->y, 2 * sc.ball->radius, ball_colour(sc))}})));
    if (!sc.ball->hideouts.empty()) {
      std::string spheres;
      for (const auto& h : sc.ball->hideouts)
        spheres += (spheres.empty() ? "" : ",") + sphere(h.x, h.y, 2 * sc.ball->radius, colour(0.5, 0.5, 0.5, 0.3));
      entities.push_back(entity(0, "hideouts", parts({{"spheres", spheres}})));
    }
  }
  // Sent at time 0, so the course is there from the start of the replay.
  w.message(course_ch, 0, scene(entities));

  for (const auto& p : run.path) {
    w.message(pose_ch, ns(p.t),
              "{\"timestamp\":" + stamp(p.t) + ",\"frame_id\":\"course\",\"pose\":" + pose(p.x, p.y, p.heading) + "}");
    w.message(heading_ch, ns(p.t), "{\"t_s\":" + num(p.t, 3) + ",\"true_deg\":" + num(p.heading, 2) + "}");
  }
  // The reading is passed on unwrapped, because 360 and more has a meaning of its own.
  for (const auto& c : run.compass)
    w.message(compass_ch, ns(c.t), "{\"t_s\":" + num(c.t, 3) + ",\"reading_deg\":" + num(c.value, 1) + "}");
  // Both wheels share one channel and are told apart by the "wheel" field. The pairs hold
  // pointers, so the lists in `run` are not copied.
  for (const auto& [name, list] : {std::pair{"left", &run.left_speed}, std::pair{"right", &run.right_speed}})
    for (const auto& v : *list)
      w.message(wheel_ch, ns(v.t),
                "{\"t_s\":" + num(v.t, 3) + ",\"wheel\":\"" + name + "\",\"speed_mm_s\":" + num(v.value, 1) + "}");
  // Split once and used twice, so an estimate has the same time as the log line it was read from.
  const std::vector<OutputLine> lines = output_lines(run);
  for (const auto& e : estimates(lines))
    w.message(estimate_ch, ns(e.t),
              "{\"timestamp\":" + stamp(e.t) + ",\"frame_id\":\"course\",\"pose\":{\"position\":" +
                  point(e.x, e.y) + ",\"orientation\":{\"x\":0,\"y\":0,\"z\":0,\"w\":1}}}");
  // Each line goes out as level 2, INFO: an OutputLine is filled with a time and a text only, so
  // nothing here tells an error line from the rest.
  for (const auto& l : lines)
    w.message(log_ch, ns(l.t),
              "{\"timestamp\":" + stamp(l.t) + ",\"level\":2,\"message\":" + json_string(l.text) +
                  ",\"name\":" + json_string(run.program) + ",\"file\":\"\",\"line\":0}");

  // Where the ball last stood. Without a ball the value is never used, since the thief's branch
  // asks for one.
  Point ball_at = sc.ball ? Point{sc.ball->x, sc.ball->y} : Point{};
  for (const auto& e : listed_events(run, all_photos)) {
    // Every listed event gets its row here; contacts, photos and thief runs may add a message on a
    // channel of their own below.
    w.message(event_ch, ns(e.t),
              "{\"t_s\":" + num(e.t, 3) + ",\"kind\":\"" + to_string(e.kind) + "\",\"detail\":" +
                  json_string(event_detail(e)) + ",\"x_mm\":" + num(e.x, 1) + ",\"y_mm\":" + num(e.y, 1) +
                  ",\"heading_deg\":" + num(e.heading, 2) + "}");
    if (e.kind == EventKind::Contact) {
      w.message(contact_ch, ns(e.t),
                "{\"t_s\":" + num(e.t, 3) + ",\"bumper\":" + json_string(bumper_name(e.bumper)) +
                    ",\"ball\":" + (e.ball ? "true" : "false") + ",\"x_mm\":" + num(e.x, 1) + ",\"y_mm\":" +
                    num(e.y, 1) + ",\"heading_deg\":" + num(e.heading, 2) + "}");
    } else if (e.kind == EventKind::Photo && e.ok && !ball_finder_picture(e.file)) {
      // A picture that cannot be read costs only the camera message; its event row is already
      // written. Ball finder pictures stay out of /camera even when `all_photos` lists them.
      if (auto bytes = kept_photo(dir, e.file))
        w.message(camera_ch, ns(e.t),
                  "{\"timestamp\":" + stamp(e.t) + ",\"frame_id\":" + json_string(e.file) +
                      ",\"data\":\"" + base64(*bytes) + "\",\"format\":\"jpeg\"}");
    } else if (e.kind == EventKind::Thief && sc.ball) {
      // The ball where it ran to, and the run as a line.
      w.message(course_ch, ns(e.t),
                scene({entity(e.t, "ball", parts({{"spheres", sphere(e.place.x, e.place.y, 2 * sc.ball->radius, ball_colour(sc))}})),
                       entity(e.t, "thief_run_" + num(e.t, 3),
                              parts({{"lines", line(0, {ball_at, e.place}, 0.01, ball_colour(sc))}}))}));
      // Moved on only after the line is drawn, so each run starts where the last one ended. With
      // the ball at (500, 500), a run to (1200, 500) draws that stretch, and the next line begins
      // at (1200, 500). The time in the line's id keeps earlier runs in view.
      ball_at = e.place;
    }
  }
  return w.finish();
}

void write_mcap(const RunRecord& run, const Scenario& scenario, const std::string& dir,
                bool all_photos) {
  // The error is not looked at here: if the directory is missing, opening the file fails and the
  // check at the end throws.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string file = (std::filesystem::path(dir) / "run.mcap").string();
  // Built before the file is opened, so an exception on the way leaves an earlier run.mcap as it
  // was.
  const std::string bytes = run_mcap(run, scenario, dir, all_photos);
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may be written only now, and a full disk would
  // show up here. A failed open is caught by the same test.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + file);
}

}  // namespace sim

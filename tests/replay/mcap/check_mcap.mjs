// Reads a run's run.mcap with the MCAP project's reader (@mcap/core), both
// as a stream (every record, CRCs checked) and through its summary's index,
// and checks schemas, channels, message counts, log times and contents
// against the run's own records in the same folder.
//
//   node check_mcap.mjs RUN_DIR
import { McapIndexedReader, McapStreamReader } from '@mcap/core';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
if (!dir) { console.error('usage: node check_mcap.mjs RUN_DIR'); process.exit(2); }
let failures = 0;
const check = (ok, what) => { if (!ok) { ++failures; console.error('FAIL: ' + what); } };

// --- the run's own records ---------------------------------------------------
const csvRows = (name) => readFileSync(join(dir, name), 'utf8').split('\n').slice(1).filter((l) => l !== '');
// A row of events.csv: fields split at commas outside quotes.
const fields = (line) => {
  const out = []; let cur = '', quoted = false;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (quoted) { if (c === '"' && line[i + 1] === '"') { cur += '"'; ++i; } else if (c === '"') quoted = false; else cur += c; }
    else if (c === '"') quoted = true; else if (c === ',') { out.push(cur); cur = ''; } else cur += c;
  }
  out.push(cur);
  return out;
};
const path = csvRows('path.csv').map((l) => l.split(',').map(Number));
const events = csvRows('events.csv').map(fields);
const out = readFileSync(join(dir, 'stdout.txt'), 'utf8');
const err = readFileSync(join(dir, 'stderr.txt'), 'utf8');
const newlines = (s) => (s.match(/\n/g) || []).length;
const contacts = events.filter((e) => e[1] === 'contact');
const thief = events.filter((e) => e[1] === 'thief');
const photos = events.filter((e) => e[1] === 'photo' && /^treasure_\d+\.jpg$/.test(e[2]));
const estimates = (out + err).split('\n').filter((l) => /current_x = \S+\tcurrent_y = \S+/.test(l)).length;

// --- the file as a stream ------------------------------------------------------
const bytes = readFileSync(join(dir, 'run.mcap'));
const stream = new McapStreamReader({ validateCrcs: true });
stream.append(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
const schemas = new Map(), channels = new Map(), messages = new Map();
let header = null, footer = null, statistics = null, dataEnd = null, chunks = 0;
const streamed = [];
for (let r; (r = stream.nextRecord()); ) {
  if (r.type === 'Header') header = r;
  else if (r.type === 'Schema') schemas.set(r.id, r);
  else if (r.type === 'Channel') channels.set(r.id, r);
  else if (r.type === 'Message') streamed.push(r);
  else if (r.type === 'Statistics') statistics = r;
  else if (r.type === 'DataEnd') dataEnd = r;
  else if (r.type === 'Footer') footer = r;
}
check(stream.done(), 'the stream reader reached the closing magic');
check(header && header.library === 'robot-sim', 'Header names the library robot-sim');
check(dataEnd && dataEnd.dataSectionCrc !== 0, 'Data End carries a CRC');
check(footer && footer.summaryStart > 0n && footer.summaryCrc !== 0, 'Footer points at a summary with a CRC');

const wantSchemas = ['foxglove.SceneUpdate', 'foxglove.PoseInFrame', 'foxglove.Log', 'foxglove.CompressedImage',
  'robot_sim.Heading', 'robot_sim.Contact', 'robot_sim.Event', 'robot_sim.CompassReading', 'robot_sim.WheelSpeed'];
const schemaNames = [...schemas.values()].map((s) => s.name).sort();
check(JSON.stringify(schemaNames) === JSON.stringify([...wantSchemas].sort()), 'schemas: ' + schemaNames.join(', '));
for (const s of schemas.values()) {
  check(s.encoding === 'jsonschema', s.name + ' is a JSON Schema');
  let parsed = null;
  try { parsed = JSON.parse(new TextDecoder().decode(s.data)); } catch (e) { /* checked below */ }
  check(parsed && parsed.type === 'object' && parsed.title === s.name, s.name + "'s schema parses, titled so");
}
const fields_of = (name) => {
  try { return JSON.parse(new TextDecoder().decode([...schemas.values()].find((s) => s.name === name).data)).properties || {}; } catch (e) { return {}; }
};
check(['deletions', 'entities'].every((k) => k in fields_of('foxglove.SceneUpdate')), 'SceneUpdate fields');
check(['timestamp', 'frame_id', 'pose'].every((k) => k in fields_of('foxglove.PoseInFrame')), 'PoseInFrame fields');
check(['timestamp', 'level', 'message', 'name', 'file', 'line'].every((k) => k in fields_of('foxglove.Log')), 'Log fields');
check(['timestamp', 'frame_id', 'data', 'format'].every((k) => k in fields_of('foxglove.CompressedImage')), 'CompressedImage fields');

const topic = new Map();  // topic: channel
for (const c of channels.values()) {
  topic.set(c.topic, c);
  check(c.messageEncoding === 'json', c.topic + ' is JSON');
}
const wantTopics = { '/course': 'foxglove.SceneUpdate', '/pose': 'foxglove.PoseInFrame', '/estimate': 'foxglove.PoseInFrame',
  '/log': 'foxglove.Log', '/camera': 'foxglove.CompressedImage', '/heading': 'robot_sim.Heading',
  '/contacts': 'robot_sim.Contact', '/events': 'robot_sim.Event', '/compass': 'robot_sim.CompassReading',
  '/wheels': 'robot_sim.WheelSpeed' };
check(channels.size === Object.keys(wantTopics).length, 'channels: ' + [...topic.keys()].join(', '));
for (const [t, s] of Object.entries(wantTopics))
  check(topic.has(t) && schemas.get(topic.get(t).schemaId).name === s, t + ' on ' + s);

const on = (t) => streamed.filter((m) => topic.has(t) && m.channelId === topic.get(t).id);
const json = (m) => JSON.parse(new TextDecoder().decode(m.data));
const counts = {
  '/pose': path.length, '/heading': path.length, '/events': events.length, '/contacts': contacts.length,
  '/camera': photos.filter((p) => existsSync(join(dir, p[2]))).length, '/course': 1 + thief.length,
  '/log': newlines(out) + newlines(err) + ((out + err).length && !(out.endsWith('\n') && (err === '' || err.endsWith('\n'))) ? 1 : 0),
  '/estimate': estimates,
};
for (const [t, n] of Object.entries(counts)) check(on(t).length === n, t + ': ' + on(t).length + ' messages, the records make ' + n);
// What the devices served has no file of its own to count against: the
// program read its compass and drove both wheels, in time order.
for (const t of ['/compass', '/wheels']) {
  const m = on(t);
  check(m.length > 0, t + ' has messages');
  check(m.every((x, i) => i === 0 || x.logTime >= m[i - 1].logTime), t + ' in time order');
}
const wheels = on('/wheels').map(json);
check(wheels.some((w) => w.wheel === 'left' && w.speed_mm_s !== 0) && wheels.some((w) => w.wheel === 'right' && w.speed_mm_s !== 0),
  'both wheels were driven');

// Log times in simulated nanoseconds, the poses where path.csv has them.
const poses = on('/pose');
let worst = 0, late = 0;
poses.forEach((m, i) => {
  const row = path[i];
  if (!row) return;
  late = Math.max(late, Math.abs(Number(m.logTime) / 1e9 - row[0]));
  const p = json(m).pose.position;
  worst = Math.max(worst, Math.hypot(p.x * 1000 - row[1], p.y * 1000 - row[2]));
});
check(late < 0.001, '/pose log times are path.csv times (off by ' + late + ' s at most)');
check(worst < 0.2, '/pose positions are path.csv positions (off by ' + worst + ' mm at most)');
if (poses.length) {
  const q = json(poses[poses.length - 1]).pose.orientation, end = path[path.length - 1];
  const heading = ((90 - (2 * Math.atan2(q.z, q.w)) * 180 / Math.PI) % 360 + 360) % 360;
  check(Math.abs(((heading - end[3] + 540) % 360) - 180) < 0.05, 'the last pose turns to path.csv heading ' + end[3] + ' (' + heading + ')');
}
for (const m of streamed) check(m.logTime === m.publishTime, 'publish time is the log time');
const last = path.length ? path[path.length - 1][0] : 0;
check(streamed.every((m) => Number(m.logTime) / 1e9 <= last + 1), 'no log time past the run');
on('/contacts').forEach((m, i) => check(json(m).bumper === contacts[i][2].split(' ')[0], 'contact ' + i + ' bumper'));
on('/events').forEach((m, i) => check(json(m).kind === events[i][1] && Math.abs(json(m).t_s - Number(events[i][0])) < 0.002, 'event ' + i));
for (const m of on('/camera')) {
  const im = json(m);
  const file = join(dir, im.frame_id);
  check(im.format === 'jpeg' && existsSync(file) && Buffer.from(im.data, 'base64').equals(readFileSync(file)), 'photo ' + im.frame_id + ' is the kept file');
}
const scene = on('/course')[0] ? json(on('/course')[0]) : { entities: [] };
const walls = scene.entities.find((e) => e.id === 'walls');
check(walls && walls.lines[0].type === 2 && walls.lines[0].points.length > 0, '/course draws the walls as a line list');

// --- the same through the summary's index --------------------------------------
const readable = { size: async () => BigInt(bytes.byteLength), read: async (offset, length) => new Uint8Array(bytes.buffer, bytes.byteOffset + Number(offset), Number(length)) };
const indexed = await McapIndexedReader.Initialize({ readable });
check(indexed.chunkIndexes.length > 0, 'the summary indexes chunks');
chunks = indexed.chunkIndexes.length;
check(indexed.chunkIndexes.every((c) => c.compression === ''), 'chunks are uncompressed');
statistics = indexed.statistics;
check(statistics && statistics.messageCount === BigInt(streamed.length), 'Statistics count ' + streamed.length + ' messages');
let n = 0, previous = -1n, ordered = true;
for await (const m of indexed.readMessages()) { ++n; ordered = ordered && m.logTime >= previous; previous = m.logTime; }
check(n === streamed.length, 'the indexed reader reads ' + n + ' messages, the stream ' + streamed.length);
check(ordered, 'the indexed reader reads them in time order');
const topicCount = async (t) => { let k = 0; for await (const m of indexed.readMessages({ topics: [t] })) ++k; return k; };
check(await topicCount('/pose') === path.length, 'the index finds /pose messages by topic');

console.log(`${dir}/run.mcap: ${streamed.length} messages on ${channels.size} channels in ${chunks} chunks; ` +
  Object.entries(counts).map(([t, k]) => t + ' ' + k).join(', '));
if (failures) { console.error(failures + ' checks failed'); process.exit(1); }

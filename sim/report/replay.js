// The replay page's script: draws the run at the chosen moment from the
// data in #run-data. Course coordinates: x, y in mm, heading in degrees
// clockwise from +y (north up on the page).
(function () {
  'use strict';
  const D = JSON.parse(document.getElementById('run-data').textContent);
  const P = D.path;
  const N = P.t.length;
  const duration = D.duration > 0 ? D.duration : 0;
  const $ = (id) => document.getElementById(id);

  let now = 0;
  let playing = false;
  let speed = 1;
  let lastFrame = null;

  // --- the course on the page ---------------------------------------------
  const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  const add = (x, y, room) => {
    room = room || 0;
    box.x0 = Math.min(box.x0, x - room); box.x1 = Math.max(box.x1, x + room);
    box.y0 = Math.min(box.y0, y - room); box.y1 = Math.max(box.y1, y + room);
  };
  D.walls.forEach((w) => { add(w[0], w[1]); add(w[2], w[3]); });
  for (let i = 0; i < N; i += 10) add(P.x[i], P.y[i], 250);
  D.plan.forEach((p) => add(p[0], p[1], 150));
  add(D.start[0], D.start[1], 250);
  if (D.ball) { add(D.ball.x, D.ball.y, 150); D.ball.hideouts.forEach((h) => add(h[0], h[1], 150)); }
  const sq = D.square;
  box.x0 = Math.floor(box.x0 / sq) * sq; box.y0 = Math.floor(box.y0 / sq) * sq;
  box.x1 = Math.ceil(box.x1 / sq) * sq; box.y1 = Math.ceil(box.y1 / sq) * sq;
  const margin = 10;
  const scale = Math.min(600 / (box.x1 - box.x0), 600 / (box.y1 - box.y0), 0.2);
  const course = $('course');
  course.width = Math.ceil((box.x1 - box.x0) * scale + 2 * margin);
  course.height = Math.ceil((box.y1 - box.y0) * scale + 2 * margin);
  const px = (x) => margin + (x - box.x0) * scale;
  const py = (y) => margin + (box.y1 - y) * scale;
  const rad = (d) => d * Math.PI / 180;
  const wrap180 = (d) => { d = (d + 180) % 360; if (d < 0) d += 360; return d - 180; };
  // A body point (ahead, right) of a body at pose p, on the page.
  const bodyPx = (p, ahead, right) => {
    const h = rad(p.heading);
    return [px(p.x + ahead * Math.sin(h) + right * Math.cos(h)),
            py(p.y + ahead * Math.cos(h) - right * Math.sin(h))];
  };

  const C = {
    grid: '#e0e0e0', wall: '#1a1a1a', plan: '#2659d9', path: '#d9261a', contact: '#f28c00',
    photo: '#731a99', start: '#1a9933', estimate: '#0a8fb0', body: '#333',
    ball: D.ball && D.ball.colour === 'b' ? '#1a4df2' : '#e61a1a',
  };

  const arrow = (ctx, x, y, heading, size) => {
    const h = rad(heading);
    const f = [Math.sin(h), -Math.cos(h)], r = [Math.cos(h), Math.sin(h)];
    ctx.beginPath();
    ctx.moveTo(x + f[0] * size, y + f[1] * size);
    ctx.lineTo(x - f[0] * size * 0.6 + r[0] * size * 0.6, y - f[1] * size * 0.6 + r[1] * size * 0.6);
    ctx.lineTo(x - f[0] * size * 0.6 - r[0] * size * 0.6, y - f[1] * size * 0.6 - r[1] * size * 0.6);
    ctx.closePath();
    ctx.fill();
  };

  // What stays put: squares, walls, plan, photo spots, start, the thief's places.
  const base = document.createElement('canvas');
  base.width = course.width; base.height = course.height;
  (function drawBase() {
    const g = base.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, base.width, base.height);
    g.strokeStyle = C.grid; g.lineWidth = 1;
    for (let x = box.x0; x <= box.x1; x += sq) { g.beginPath(); g.moveTo(px(x), py(box.y0)); g.lineTo(px(x), py(box.y1)); g.stroke(); }
    for (let y = box.y0; y <= box.y1; y += sq) { g.beginPath(); g.moveTo(px(box.x0), py(y)); g.lineTo(px(box.x1), py(y)); g.stroke(); }
    g.strokeStyle = C.wall; g.lineWidth = 3; g.lineCap = 'round';
    D.walls.forEach((w) => { g.beginPath(); g.moveTo(px(w[0]), py(w[1])); g.lineTo(px(w[2]), py(w[3])); g.stroke(); });
    if (D.plan.length) {
      g.strokeStyle = C.plan; g.lineWidth = 1.5; g.setLineDash([6, 4]);
      g.beginPath(); D.plan.forEach((p, i) => (i ? g.lineTo : g.moveTo).call(g, px(p[0]), py(p[1]))); g.stroke();
      g.setLineDash([]);
      D.plan.forEach((p) => { g.beginPath(); g.arc(px(p[0]), py(p[1]), 3.5, 0, 2 * Math.PI); g.stroke(); });
    }
    g.strokeStyle = C.plan; g.lineWidth = 1.5; g.fillStyle = C.plan; g.font = '10px sans-serif';
    D.photoSpots.forEach((s) => {
      g.strokeRect(px(s[1]) - 6, py(s[2]) - 6, 12, 12);
      g.fillText('T' + s[0], px(s[1]) + 8, py(s[2]) + 14);
    });
    g.fillStyle = C.start; arrow(g, px(D.start[0]), py(D.start[1]), D.start[2], 9);
    if (D.ball) {
      g.strokeStyle = '#777'; g.lineWidth = 1;
      const r = Math.max(4, D.ball.r * scale);
      [[D.ball.x, D.ball.y]].concat(D.ball.hideouts).forEach((h) => {
        g.beginPath(); g.arc(px(h[0]), py(h[1]), r, 0, 2 * Math.PI); g.stroke();
      });
    }
  })();

  $('legend').style.maxWidth = course.width + 'px';
  $('legend').innerHTML = [
    [C.wall, 'wall'], [C.plan, 'plan, treasure spots (Tn)'], [C.path, 'true path'],
    [C.estimate, "the program's estimate"], [C.contact, 'contact, lit bumper'],
    [C.photo, 'treasure photo'], [C.ball, 'ball'], [C.grid, 'squares: ' + sq + ' mm'],
  ].map((r) => '<span><i style="background:' + r[0] + '"></i>' + r[1] + '</span>').join('');

  // --- the records at a moment ---------------------------------------------
  // The last index whose time is at or before t (-1: none).
  const lastAt = (times, t, get) => {
    let lo = 0, hi = times.length - 1, found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if ((get ? get(times[mid]) : times[mid]) <= t) { found = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return found;
  };
  const poseAt = (t) => {
    if (!N) return { x: D.start[0], y: D.start[1], heading: D.start[2] };
    const i = lastAt(P.t, t);
    if (i < 0) return { x: P.x[0], y: P.y[0], heading: P.h[0] };
    if (i >= N - 1 || P.t[i + 1] <= P.t[i]) return { x: P.x[i], y: P.y[i], heading: P.h[i] };
    const f = Math.min(1, (t - P.t[i]) / (P.t[i + 1] - P.t[i]));
    let h = P.h[i] + wrap180(P.h[i + 1] - P.h[i]) * f;
    h = ((h % 360) + 360) % 360;
    return { x: P.x[i] + (P.x[i + 1] - P.x[i]) * f, y: P.y[i] + (P.y[i + 1] - P.y[i]) * f, heading: h };
  };
  const eventTime = (e) => e.t;
  const ballAt = (t) => {
    if (!D.ball) return null;
    let at = [D.ball.x, D.ball.y];
    D.events.forEach((e) => { if (e.kind === 'thief' && e.t <= t && e.to) at = e.to; });
    return at;
  };
  const photoImages = {};
  Object.keys(D.photos).forEach((name) => { const im = new Image(); im.src = D.photos[name]; im.onload = () => draw(); photoImages[name] = im; });
  const treasure = (e) => e.kind === 'photo' && e.ok && e.file && !e.ballFinder;
  const bumperLit = 0.6;  // s a bumper stays lit after its contact

  function drawCourse(t) {
    const g = course.getContext('2d');
    g.drawImage(base, 0, 0);
    const pose = poseAt(t);
    const i = lastAt(P.t, t);
    g.lineCap = 'round'; g.lineJoin = 'round';
    if (N) {
      g.strokeStyle = C.path; g.lineWidth = 2;
      g.beginPath(); g.moveTo(px(P.x[0]), py(P.y[0]));
      for (let k = 1; k <= i; ++k) g.lineTo(px(P.x[k]), py(P.y[k]));
      g.lineTo(px(pose.x), py(pose.y)); g.stroke();
    }
    // Where the thief ran, up to now.
    let from = D.ball ? [D.ball.x, D.ball.y] : null;
    g.strokeStyle = C.ball; g.lineWidth = 1; g.setLineDash([3, 3]);
    D.events.forEach((e) => {
      if (e.kind !== 'thief' || e.t > t || !e.to || !from) return;
      g.beginPath(); g.moveTo(px(from[0]), py(from[1])); g.lineTo(px(e.to[0]), py(e.to[1])); g.stroke();
      from = e.to;
    });
    g.setLineDash([]);
    const ball = ballAt(t);
    if (ball) {
      g.fillStyle = C.ball; g.beginPath(); g.arc(px(ball[0]), py(ball[1]), Math.max(4, D.ball.r * scale), 0, 2 * Math.PI); g.fill();
    }
    // The program's estimate: its trail and the latest.
    const j = lastAt(D.estimate, t, (e) => e[0]);
    if (j >= 0) {
      g.fillStyle = C.estimate;
      for (let k = 0; k <= j; ++k) g.fillRect(px(D.estimate[k][1]) - 1, py(D.estimate[k][2]) - 1, 2, 2);
      const e = D.estimate[j];
      g.strokeStyle = C.estimate; g.lineWidth = 2;
      const ex = px(e[1]), ey = py(e[2]);
      g.beginPath(); g.moveTo(ex - 6, ey - 6); g.lineTo(ex + 6, ey + 6); g.moveTo(ex - 6, ey + 6); g.lineTo(ex + 6, ey - 6); g.stroke();
    }
    D.events.forEach((e) => {
      if (e.t > t) return;
      if (e.kind === 'contact') {
        g.fillStyle = C.contact; g.beginPath(); g.arc(px(e.x), py(e.y), 4, 0, 2 * Math.PI); g.fill();
      } else if (treasure(e)) {
        g.fillStyle = C.photo; g.fillRect(px(e.x) - 4, py(e.y) - 4, 8, 8);
        const im = photoImages[e.file];
        if (im && im.complete && im.naturalWidth) {
          const w = 52, h = w * im.naturalHeight / im.naturalWidth;
          const x = Math.min(course.width - w - 2, px(e.x) + 8), y = Math.max(2, py(e.y) - h - 8);
          g.drawImage(im, x, y, w, h);
          g.strokeStyle = C.photo; g.lineWidth = 1; g.strokeRect(x, y, w, h);
        }
      }
    });
    // The body, its heading and its bumpers (lit for a moment at a contact).
    const B = D.body;
    const lit = {};
    D.events.forEach((e) => {
      if (e.kind === 'contact' && e.t <= t && t < e.t + bumperLit) lit[e.bumper] = true;
    });
    const corners = [[B.front, -B.half], [B.front, B.half], [-B.rear, B.half], [-B.rear, -B.half]];
    g.fillStyle = 'rgba(80,80,80,0.18)'; g.strokeStyle = C.body; g.lineWidth = 1.5;
    g.beginPath();
    corners.forEach((c, k) => { const q = bodyPx(pose, c[0], c[1]); (k ? g.lineTo : g.moveTo).call(g, q[0], q[1]); });
    g.closePath(); g.fill(); g.stroke();
    const bumpers = {
      front: [[B.front, -B.frontHalf], [B.front, B.frontHalf]],
      left: [[0, -B.half], [B.front, -B.half], [B.front, -B.frontHalf]],
      right: [[0, B.half], [B.front, B.half], [B.front, B.frontHalf]],
      rear: [[-B.rear, -B.half], [-B.rear, B.half]],
    };
    Object.keys(bumpers).forEach((name) => {
      g.strokeStyle = lit[name] ? C.contact : '#999'; g.lineWidth = lit[name] ? 6 : 2;
      g.beginPath();
      bumpers[name].forEach((c, k) => { const q = bodyPx(pose, c[0], c[1]); (k ? g.lineTo : g.moveTo).call(g, q[0], q[1]); });
      g.stroke();
    });
    const c0 = bodyPx(pose, 0, 0), c1 = bodyPx(pose, B.front + 60, 0);
    g.strokeStyle = C.body; g.lineWidth = 2;
    g.beginPath(); g.moveTo(c0[0], c0[1]); g.lineTo(c1[0], c1[1]); g.stroke();
    g.fillStyle = C.body; arrow(g, c1[0], c1[1], pose.heading, 6);
    return pose;
  }

  // --- the charts ------------------------------------------------------------
  const charts = $('charts');
  const CW = charts.width, CH = charts.height;
  const left = 46, right = CW - 8;
  const panels = { heading: [8, 140], wheels: [160, 300], contacts: [318, 340] };
  const tx = (t) => left + (duration > 0 ? t / duration : 0) * (right - left);
  const chartBase = document.createElement('canvas');
  chartBase.width = CW; chartBase.height = CH;
  // The controllers' own speeds when the records have them, else the path's.
  const served = (D.servedLeft || []).length > 0 || (D.servedRight || []).length > 0;
  let wheelMax = 50;
  if (served) {
    D.servedLeft.concat(D.servedRight).forEach((r) => { wheelMax = Math.max(wheelMax, Math.abs(r[1])); });
  } else {
    D.wheels.forEach((w) => { wheelMax = Math.max(wheelMax, Math.abs(w[1]), Math.abs(w[2])); });
  }
  wheelMax = Math.ceil(wheelMax / 50) * 50;
  (function drawCharts() {
    const g = chartBase.getContext('2d');
    g.fillStyle = '#fff'; g.fillRect(0, 0, CW, CH);
    g.font = '10px sans-serif'; g.textBaseline = 'middle';
    const frame = (p, label) => {
      g.strokeStyle = '#ccc'; g.lineWidth = 1; g.strokeRect(left, p[0], right - left, p[1] - p[0]);
      g.fillStyle = '#333'; g.fillText(label, left + 4, p[0] + 8);
    };
    // Heading, 0 to 360 down the panel's height.
    const hp = panels.heading;
    const hy = (h) => hp[1] - (h / 360) * (hp[1] - hp[0]);
    frame(hp, (D.compass || []).length ? 'heading, degrees: true (red), the compass read (blue dots)'
                                       : 'true heading, degrees');
    g.fillStyle = '#666';
    [0, 90, 180, 270, 360].forEach((h) => {
      g.fillText(String(h), 8, hy(h));
      g.strokeStyle = '#eee'; g.beginPath(); g.moveTo(left, hy(h)); g.lineTo(right, hy(h)); g.stroke();
    });
    g.strokeStyle = C.path; g.lineWidth = 1.2; g.beginPath();
    for (let k = 0; k < N; ++k) {
      const jump = k > 0 && Math.abs(P.h[k] - P.h[k - 1]) > 180;
      (k === 0 || jump ? g.moveTo : g.lineTo).call(g, tx(P.t[k]), hy(P.h[k]));
    }
    g.stroke();
    g.fillStyle = '#2a5bd7';
    (D.compass || []).forEach((r) => {
      if (r[1] >= 0 && r[1] < 360) g.fillRect(tx(r[0]) - 0.75, hy(r[1]) - 0.75, 1.5, 1.5);
    });
    // Wheels' speeds, mm/s.
    const wp = panels.wheels;
    const wy = (v) => (wp[0] + wp[1]) / 2 - (v / wheelMax) * (wp[1] - wp[0]) / 2;
    frame(wp, served ? 'wheel speeds as the controllers reported them, mm/s: left (green), right (purple)'
                     : 'wheel speeds from the path, mm/s: left (green), right (purple)');
    g.fillStyle = '#666';
    [-wheelMax, 0, wheelMax].forEach((v) => {
      g.fillText(String(v), 4, wy(v));
      g.strokeStyle = '#eee'; g.beginPath(); g.moveTo(left, wy(v)); g.lineTo(right, wy(v)); g.stroke();
    });
    if (served) {
      [[D.servedLeft, '#1a9933'], [D.servedRight, '#8a2be2']].forEach((s) => {
        g.strokeStyle = s[1]; g.lineWidth = 1.2; g.beginPath();
        s[0].forEach((r, k) => {
          if (k) g.lineTo(tx(r[0]), wy(s[0][k - 1][1]));  // a speed holds until the next reply
          (k ? g.lineTo : g.moveTo).call(g, tx(r[0]), wy(r[1]));
        });
        g.stroke();
      });
    } else {
      [[1, '#1a9933'], [2, '#8a2be2']].forEach((s) => {
        g.strokeStyle = s[1]; g.lineWidth = 1.2; g.beginPath();
        D.wheels.forEach((w, k) => (k ? g.lineTo : g.moveTo).call(g, tx(w[0]), wy(w[s[0]])));
        g.stroke();
      });
    }
    // Contacts and treasure photos as ticks.
    const cp = panels.contacts;
    frame(cp, '');
    g.fillStyle = '#333'; g.fillText('contacts', 2, (cp[0] + cp[1]) / 2);
    D.events.forEach((e) => {
      if (e.kind === 'contact') { g.fillStyle = C.contact; g.fillRect(tx(e.t) - 1.5, cp[0] + 2, 3, cp[1] - cp[0] - 4); }
      if (treasure(e)) { g.fillStyle = C.photo; g.fillRect(tx(e.t) - 1, cp[0] + 6, 2, cp[1] - cp[0] - 12); }
    });
    g.fillStyle = '#666'; g.textBaseline = 'top';
    const stepS = duration > 120 ? 30 : duration > 40 ? 10 : 5;
    for (let s = 0; s <= duration; s += stepS) g.fillText(s + ' s', tx(s) - 6, cp[1] + 4);
  })();
  $('chart-note').textContent =
    ((D.compass || []).length
       ? 'Blue dots: each reading the compass gave, in degrees as the device sent it (the program maps it into its own heading). '
       : 'The compass\u2019s readings are not in these records. ') +
    (served
       ? 'The wheel speeds are those the controllers reported in their status replies. '
       : 'The wheel speeds are what the true path implies (its motion over 0.1 s, split between wheels 306 mm apart). ') +
    'Orange ticks: contacts; purple: treasure photos. Click to move the time.';
  function drawCharts(t) {
    const g = charts.getContext('2d');
    g.drawImage(chartBase, 0, 0);
    g.strokeStyle = '#000'; g.lineWidth = 1.5;
    g.beginPath(); g.moveTo(tx(t), 4); g.lineTo(tx(t), panels.contacts[1]); g.stroke();
  }
  const seekFromChart = (ev) => {
    const r = charts.getBoundingClientRect();
    const x = (ev.clientX - r.left) * (CW / r.width);
    seek(((x - left) / (right - left)) * duration);
  };
  charts.addEventListener('mousedown', (ev) => {
    seekFromChart(ev);
    const move = (m) => seekFromChart(m);
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move); window.addEventListener('mouseup', up);
  });

  // --- the events list, the photo, the output ------------------------------------
  const list = $('events');
  const shown = (s) => s.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/\r/g, '\\r');
  const items = D.events.map((e, k) => {
    const li = document.createElement('li');
    li.dataset.t = e.t;
    li.id = 'event-' + k;
    const time = document.createElement('span');
    time.textContent = e.t.toFixed(2).padStart(7, '\u2007') + ' s  ';
    const kind = document.createElement('span');
    kind.className = 'kind'; kind.textContent = e.kind;
    const what = document.createElement('span');
    what.textContent = shown(e.detail);
    li.append(time, kind, what);
    if (treasure(e) && D.photos[e.file]) {
      const im = document.createElement('img'); im.src = D.photos[e.file]; im.alt = e.file; li.append(im);
    }
    li.addEventListener('click', () => seek(e.t));
    list.append(li);
    return li;
  });
  if (!D.events.length) list.innerHTML = '<li>no events</li>';
  let shownEvent = -2;
  function showEvents(t) {
    const k = lastAt(D.events, t, eventTime);
    if (k === shownEvent) return;
    items.forEach((li, n) => { li.className = n === k ? 'now' : n < k ? 'past' : 'future'; });
    if (k >= 0) {
      const li = items[k];
      const top = li.offsetTop - list.offsetTop;
      if (top < list.scrollTop || top > list.scrollTop + list.clientHeight - li.offsetHeight)
        list.scrollTop = Math.max(0, top - list.clientHeight / 2);
    }
    shownEvent = k;
  }
  function showPhoto(t) {
    let last = null;
    D.events.forEach((e) => { if (treasure(e) && e.t <= t) last = e; });
    const img = $('photo'), cap = $('photo-caption');
    if (!last) { img.style.display = 'none'; cap.textContent = 'no treasure photo yet'; return; }
    const url = D.photos[last.file];
    if (url) { if (img.getAttribute('src') !== url) img.src = url; img.style.display = 'block'; } else img.style.display = 'none';
    cap.textContent = last.file + ' taken at ' + last.t.toFixed(2) + ' s at (' + Math.round(last.x) + ', ' +
      Math.round(last.y) + ') heading ' + last.h.toFixed(1) + (url ? '' : ' (the picture was not kept)');
  }
  const out = $('output');
  const screenful = 28;
  function showOutput(t) {
    const k = lastAt(D.output, t, (l) => l[0]);
    const from = Math.max(0, k - screenful + 1);
    const lines = [];
    if (D.linesDropped && k >= 0 && from === 0) lines.push('(' + D.linesDropped + ' earlier lines not kept)');
    for (let n = from; n <= k; ++n) lines.push(D.output[n][1]);
    out.textContent = lines.join('\n');
  }

  // --- time -------------------------------------------------------------------
  const slider = $('slider');
  slider.max = String(duration);
  let drawnPose = poseAt(0);
  function draw() {
    drawnPose = drawCourse(now);
    drawCharts(now);
    showEvents(now);
    showPhoto(now);
    showOutput(now);
    slider.value = String(now);
    $('time').textContent = now.toFixed(2) + ' s of ' + duration.toFixed(1) + ' s (simulated)';
  }
  function seek(t) {
    t = Number(t);
    if (!isFinite(t)) return;
    now = Math.max(0, Math.min(duration, t));
    draw();
  }
  function setPlaying(on) {
    if (on && now >= duration) now = 0;
    playing = on;
    $('play').textContent = on ? 'Pause' : 'Play';
    lastFrame = null;
    if (on) requestAnimationFrame(frame);
  }
  function frame(stamp) {
    if (!playing) return;
    if (lastFrame !== null) {
      now = Math.min(duration, now + ((stamp - lastFrame) / 1000) * speed);
      draw();
      if (now >= duration) { setPlaying(false); return; }
    }
    lastFrame = stamp;
    requestAnimationFrame(frame);
  }
  slider.addEventListener('input', () => seek(slider.value));
  $('play').addEventListener('click', () => setPlaying(!playing));
  $('speed').addEventListener('change', (ev) => { speed = Number(ev.target.value) || 1; });
  document.addEventListener('keydown', (ev) => {
    if (ev.target && ev.target.tagName === 'SELECT') return;
    const step = ev.shiftKey ? 10 : 1;
    if (ev.key === ' ') setPlaying(!playing);
    else if (ev.key === 'ArrowRight' || ev.key === 'ArrowUp') seek(now + step);
    else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowDown') seek(now - step);
    else if (ev.key === 'Home') seek(0);
    else if (ev.key === 'End') seek(duration);
    else return;
    ev.preventDefault();
  }, true);

  $('title').textContent = D.scenario + ': ' + D.program + ', ' + duration.toFixed(1) + ' s';
  $('stop').textContent = D.stop + ' \u2014 times are simulated seconds since the program started (' +
    (D.clock === 'sim' ? "the simulator's clock" : "the machine's clock") + ')';

  window.replay = {
    duration: duration,
    seek: (t) => { seek(t); return now; },
    pose: () => ({ x: drawnPose.x, y: drawnPose.y, heading: drawnPose.heading }),
    time: () => now,
    playing: () => playing,
    play: () => setPlaying(true),
    pause: () => setPlaying(false),
  };
  draw();
})();

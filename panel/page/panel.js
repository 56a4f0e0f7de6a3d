// The page of zefo-panel. Names come from the network: they are only ever set as text and
// attribute values, never parsed as markup. The figure is drawn from the server's points.
'use strict';

const RANGE = { min: 0, max: 3, step: 0.001 };
const SEND_GAP_MS = 1000 / 60;   // at most 60 messages a second per control
const HOLD_MS = 800;             // a control this viewer moves keeps its own value over echoes
const RETRY_MS = 1000;

const ui = {
  link: document.getElementById('link'),
  target: document.getElementById('target'),
  controls: document.getElementById('controls'),
  canvas: document.getElementById('figure'),
  xyBox: document.getElementById('xy-box'),
  xy: document.getElementById('xy'),
  xyDot: document.getElementById('xy-dot'),
};

let socket = null;
let names = [];
let controls = [];        // per name: {input, output, pacer, movedAt}
let xyPacer = null;
let xyMovedAt = -Infinity;
let heardAt = null;       // performance.now() of zefo's last announcement
let connected = false;
let lastPoints = null;

// Keeps the key out of the address bar, history and screenshots; the cookie carries it on.
if (location.search.includes('key=')) history.replaceState(null, '', location.pathname);

function fmt(v) { return Number(v).toFixed(3); }

function clamp(v) { return Math.min(RANGE.max, Math.max(RANGE.min, v)); }

// Sends at most once per gap; the last value always goes out.
function makePacer(send) {
  let last = -Infinity, timer = null, value = null;
  return (v) => {
    value = v;
    if (timer) return;
    const wait = last + SEND_GAP_MS - performance.now();
    const fire = () => { timer = null; last = performance.now(); send(value); };
    if (wait <= 0) fire(); else timer = setTimeout(fire, wait);
  };
}

function sendJson(obj) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(obj));
}

function sameNames(list) {
  return list.length === names.length && list.every((n, i) => n === names[i]);
}

function buildControls(list) {
  names = list.slice();
  ui.controls.replaceChildren();
  controls = names.map((name) => {
    const row = document.createElement('div');
    row.className = 'control';
    const label = document.createElement('span');
    label.className = 'name';
    label.textContent = name;
    const output = document.createElement('output');
    const input = document.createElement('input');
    input.type = 'range';
    input.min = String(RANGE.min);
    input.max = String(RANGE.max);
    input.step = String(RANGE.step);
    input.setAttribute('aria-label', name);
    const c = { name, input, output, movedAt: -Infinity,
                pacer: makePacer((v) => sendJson({ set: name, value: v })) };
    input.addEventListener('input', () => {
      c.movedAt = performance.now();
      output.textContent = fmt(input.value);
      c.pacer(Number(input.value));
      if (name === 'zefo_param1' || name === 'zefo_param3') placeDot();
    });
    row.append(label, output, input);
    ui.controls.append(row);
    return c;
  });
}

function showValue(c, v) {
  if (performance.now() - c.movedAt < HOLD_MS) return;
  c.input.value = String(v);
  c.output.textContent = fmt(v);
}

function valueOf(name) {
  const c = controls.find((x) => x.name === name);
  return c ? Number(c.input.value) : 0;
}

function placeDot() {
  ui.xyDot.style.left = (valueOf('zefo_param1') / RANGE.max * 100) + '%';
  ui.xyDot.style.top = (100 - valueOf('zefo_param3') / RANGE.max * 100) + '%';
}

function renderLink() {
  ui.link.classList.toggle('live', connected && heardAt !== null);
  if (!connected) { ui.link.textContent = 'no connection to zefo-panel, retrying'; return; }
  if (heardAt === null) { ui.link.textContent = 'waiting for zefo'; return; }
  const s = Math.max(0, Math.round((performance.now() - heardAt) / 1000));
  ui.link.textContent = 'zefo heard ' + (s < 1 ? 'just now' : s + ' s ago');
}

function onState(state) {
  if (!sameNames(state.names)) buildControls(state.names);
  state.values.forEach((v, i) => showValue(controls[i], v));
  ui.xyBox.hidden = !state.xy;
  if (performance.now() - xyMovedAt >= HOLD_MS) placeDot();
  ui.target.textContent = state.target === null ? 'no target yet' : 'sending to ' + state.target;
  heardAt = state.heardMsAgo === null ? null : performance.now() - state.heardMsAgo;
  renderLink();
}

function drawFigure(points) {
  lastPoints = points;
  const c = ui.canvas;
  const scale = window.devicePixelRatio || 1;
  const size = Math.round(c.clientWidth * scale);
  if (c.width !== size || c.height !== size) { c.width = size; c.height = size; }
  const g = c.getContext('2d');
  g.clearRect(0, 0, size, size);
  g.strokeStyle = '#23402c';
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(size / 2, 0); g.lineTo(size / 2, size);
  g.moveTo(0, size / 2); g.lineTo(size, size / 2);
  g.stroke();
  // Full scale of the sound card is -1..1 on both axes, as a scope at fixed gain shows it.
  const half = size / 2;
  g.strokeStyle = '#7dff9a';
  g.lineWidth = 1.5 * scale;
  g.beginPath();
  for (let i = 0; i + 1 < points.length; i += 2) {
    const x = half + points[i] * half, y = half - points[i + 1] * half;
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
}

function onFigure(buffer) {
  const view = new DataView(buffer);
  const points = new Float32Array(buffer.byteLength >> 2);
  for (let i = 0; i < points.length; i++) points[i] = view.getFloat32(i * 4, true);
  drawFigure(points);
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  socket = new WebSocket(scheme + location.host + '/ws');
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { connected = true; renderLink(); };
  socket.onmessage = (ev) => {
    if (typeof ev.data === 'string') onState(JSON.parse(ev.data));
    else onFigure(ev.data);
  };
  socket.onclose = () => {
    connected = false;
    renderLink();
    setTimeout(connect, RETRY_MS);
  };
}

function padValue(ev) {
  const r = ui.xy.getBoundingClientRect();
  const x = clamp((ev.clientX - r.left) / r.width * RANGE.max);
  const y = clamp((1 - (ev.clientY - r.top) / r.height) * RANGE.max);
  const fine = (v) => Math.round(v / RANGE.step) / Math.round(1 / RANGE.step);
  return [fine(x), fine(y)];
}

function onPad(ev) {
  if (ev.type === 'pointermove' && !ui.xy.hasPointerCapture(ev.pointerId)) return;
  if (ev.type === 'pointerdown') ui.xy.setPointerCapture(ev.pointerId);
  ev.preventDefault();
  const [x, y] = padValue(ev);
  xyMovedAt = performance.now();
  for (const [name, v] of [['zefo_param1', x], ['zefo_param3', y]]) {
    const c = controls.find((k) => k.name === name);
    if (c) { c.movedAt = xyMovedAt; c.input.value = String(v); c.output.textContent = fmt(v); }
  }
  placeDot();
  xyPacer([x, y]);
}

xyPacer = makePacer((xy) => sendJson({ xy }));
ui.xy.addEventListener('pointerdown', onPad);
ui.xy.addEventListener('pointermove', onPad);
window.addEventListener('resize', () => { if (lastPoints) drawFigure(lastPoints); });
setInterval(renderLink, 1000);
connect();

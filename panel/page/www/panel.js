// The page of zefo-panel. Names come from the network: they are only ever set as text and
// attribute values, never parsed as markup. The figure is drawn from the server's points (figure.js).
'use strict';

const STEP = 0.001;
const KEY_STEP = 0.01;           // of an input's range per arrow press
const BIG_KEY_STEP = 0.1;        // with Shift, or Page Up and Down
const SEND_GAP_MS = 1000 / 60;   // at most 60 messages a second per control
const HOLD_MS = 800;             // a control this viewer moves keeps its own value over echoes
const RETRY_MS = 1000;
const BACK_NOTE_MS = 10000;      // how long the page says that zefo came back and got every value
const ACROSS = 'zefo_param1', UP = 'zefo_param3';

const ui = {
  link: document.getElementById('link'),
  news: document.getElementById('news'),
  target: document.getElementById('target'),
  controls: document.getElementById('controls'),
  canvas: document.getElementById('figure'),
  xyBox: document.getElementById('xy-box'),
  xy: document.getElementById('xy'),
  xyDot: document.getElementById('xy-dot'),
  cues: document.getElementById('cues'),
  cueList: document.getElementById('cue-list'),
  saveCue: document.getElementById('save-cue'),
  cueMidi: document.getElementById('cue-midi'),
  learnProgram: document.getElementById('learn-program'),
  programFrom: document.getElementById('program-from'),
  anyPort: document.getElementById('any-port'),
  cuesNote: document.getElementById('cues-note'),
  cuesNoteText: document.getElementById('cues-note-text'),
  writeOver: document.getElementById('write-over'),
  fade: document.getElementById('fade'),
};

let socket = null;
let names = [];
let controls = [];        // per name: {name, meaning, range, input, output, pacer, movedAt}
let xyPacer = null;
let xyMovedAt = -Infinity;
let zefo = null;          // the server's word: 'waiting', 'heard' or 'not heard'
let heardAt = null;       // performance.now() of zefo's last announcement
let resentAt = null;      // performance.now() of the last time zefo came back and got every value
let lastTarget = null;
let connected = false;
let lastNews = null;
let desk = { cues: [], fade: 0, fading: false, midi: false, learning: null, bindings: {} };
let renaming = null;      // the cue whose name field is open

// Keeps the key out of the address bar, history and screenshots; the cookie carries it on.
if (location.search.includes('key=')) history.replaceState(null, '', location.pathname);

function fmt(v) { return Number(v).toFixed(3); }

function clamp(v, range) { return Math.min(range.max, Math.max(range.min, v)); }

function fine(v) { return Math.round(v / STEP) / Math.round(1 / STEP); }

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

// The value an arrow, Page or Home/End key asks for; null for any other key.
function keyedValue(ev, value, range) {
  const span = range.max - range.min;
  const step = (ev.shiftKey ? BIG_KEY_STEP : KEY_STEP) * span;
  const moves = {
    ArrowRight: step, ArrowUp: step, ArrowLeft: -step, ArrowDown: -step,
    PageUp: BIG_KEY_STEP * span, PageDown: -BIG_KEY_STEP * span,
  };
  if (ev.key === 'Home') return range.min;
  if (ev.key === 'End') return range.max;
  if (!(ev.key in moves)) return null;
  return clamp(fine(value + moves[ev.key]), range);
}

function buildControls(list, ranges, meanings) {
  names = list.slice();
  ui.controls.replaceChildren();
  controls = names.map((name, i) => {
    // Every input's range comes from the panel, which holds them all in one place.
    const range = { min: ranges[i][0], max: ranges[i][1] };
    const row = document.createElement('div');
    row.className = 'control';
    const label = document.createElement('span');
    label.className = 'label';
    const title = document.createElement('span');
    title.className = 'name';
    title.textContent = name;
    label.append(title);
    const meaning = meanings && meanings[i] ? meanings[i] : '';
    if (meaning) {
      const m = document.createElement('span');
      m.className = 'meaning';
      m.id = 'meaning-' + i;
      m.textContent = meaning;
      label.append(m);
    }
    const output = document.createElement('output');
    // An output is a live region of its own; the slider already says its value.
    output.setAttribute('aria-hidden', 'true');
    const input = document.createElement('input');
    input.type = 'range';
    input.min = String(range.min);
    input.max = String(range.max);
    input.step = String(STEP);
    input.setAttribute('aria-label', name);
    if (meaning) input.setAttribute('aria-describedby', 'meaning-' + i);
    const c = { name, meaning, range, input, output, movedAt: -Infinity,
                pacer: makePacer((v) => sendJson({ set: name, value: v })) };
    input.addEventListener('input', () => {
      c.movedAt = performance.now();
      output.textContent = fmt(input.value);
      c.pacer(Number(input.value));
      if (name === ACROSS || name === UP) placeDot();
    });
    input.addEventListener('keydown', (ev) => {
      const v = keyedValue(ev, Number(input.value), range);
      if (v === null) return;
      ev.preventDefault();
      input.value = String(v);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // MIDI learn: the next controller moved binds this input; shown only with --midi.
    const midi = document.createElement('div');
    midi.className = 'midi';
    const learn = document.createElement('button');
    learn.type = 'button';
    learn.className = 'small';
    learn.textContent = 'learn';
    learn.setAttribute('aria-label', 'learn ' + name);
    learn.addEventListener('click', () => sendJson({ learn: desk.learning === name ? null : name }));
    const bound = document.createElement('span');
    const forget = document.createElement('button');
    forget.type = 'button';
    forget.className = 'small';
    forget.textContent = 'forget';
    forget.setAttribute('aria-label', 'forget ' + name);
    forget.addEventListener('click', () => sendJson({ forget: name }));
    midi.append(learn, bound, forget);
    Object.assign(c, { midi, learn, bound, forget });
    row.append(label, output, input, midi);
    ui.controls.append(row);
    return c;
  });
}

function showMidi() {
  for (const c of controls) {
    c.midi.hidden = !desk.midi;
    const learning = desk.learning === c.name;
    c.learn.setAttribute('aria-pressed', String(learning));
    c.learn.textContent = learning ? 'move a control\u2026' : 'learn';
    const binding = desk.bindings[c.name];
    c.bound.textContent = binding || '';
    c.forget.hidden = !binding;
  }
}

// Program Change: from the port and channel learnt beside the cues, else from any.
function showProgram() {
  ui.cueMidi.hidden = !desk.midi;
  ui.learnProgram.setAttribute('aria-pressed', String(!!desk.learningProgram));
  ui.learnProgram.textContent = desk.learningProgram ? 'send a program change\u2026' : 'learn';
  ui.programFrom.textContent = desk.program || 'any port';
  ui.anyPort.hidden = !desk.program;
}

function cueButton(text, label, onClick, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.setAttribute('aria-label', label);
  if (cls) b.className = cls;
  b.addEventListener('click', onClick);
  return b;
}

function renderCues() {
  ui.cueList.replaceChildren();
  desk.cues.forEach((cue, i) => {
    const n = i + 1;
    const box = document.createElement('span');
    box.className = 'cue';
    if (renaming === n) {
      const field = document.createElement('input');
      field.type = 'text';
      field.maxLength = 64;
      field.value = cue.name;
      field.setAttribute('aria-label', 'name of cue ' + n);
      const done = (keep) => {
        if (renaming !== n) return;
        renaming = null;
        if (keep) sendJson({ cue: 'rename', n, name: field.value });
        renderCues();
      };
      field.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') done(true);
        if (ev.key === 'Escape') done(false);
      });
      field.addEventListener('blur', () => done(true));
      box.append(field);
      ui.cueList.append(box);
      field.focus();
      return;
    }
    box.append(
      cueButton(cue.label, cue.label, () => sendJson({ cue: 'recall', n })),
      cueButton('\u270e', 'rename cue ' + n, () => { renaming = n; renderCues(); }, 'small'),
      cueButton('\u00d7', 'delete cue ' + n, () => sendJson({ cue: 'delete', n }), 'small'));
    ui.cueList.append(box);
  });
  if (document.activeElement !== ui.fade) ui.fade.value = String(desk.fade);
  ui.cues.classList.toggle('fading', desk.fading);
}

function onCues(message) {
  desk = message;
  if (renaming !== null && renaming > desk.cues.length) renaming = null;
  // A name field being typed in stays as it is.
  if (renaming === null) renderCues();
  else if (document.activeElement !== ui.fade) ui.fade.value = String(desk.fade);
  showMidi();
  showProgram();
  // A change refused, or the cues file not as the page shows it.
  const note = [desk.refused, desk.file].filter(Boolean).join(' \u00b7 ');
  ui.cuesNote.hidden = !note;
  ui.cuesNoteText.textContent = note;
  ui.writeOver.hidden = !/not valid|mended/.test(desk.file || '');
}

function sendFade() {
  const v = Number(ui.fade.value);
  if (!Number.isFinite(v)) return;
  const held = Math.min(30, Math.max(0, Math.round(v * 10) / 10));
  ui.fade.value = String(held);
  sendJson({ fade: held });
}

// Digits recall cues, except where they are being typed.
function typing(el) {
  if (!el) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && el.type !== 'range' && el.type !== 'button';
}

function onKey(ev) {
  if (ev.ctrlKey || ev.altKey || ev.metaKey || typing(document.activeElement)) return;
  if (!/^[1-9]$/.test(ev.key)) return;
  const n = Number(ev.key);
  if (n > desk.cues.length) return;
  ev.preventDefault();
  sendJson({ cue: 'recall', n });
}

function showValue(c, v) {
  if (performance.now() - c.movedAt < HOLD_MS) return;
  c.input.value = String(v);
  c.output.textContent = fmt(v);
}

function control(name) { return controls.find((x) => x.name === name); }

function valueOf(name) {
  const c = control(name);
  return c ? Number(c.input.value) : 0;
}

// The pad shows only while both of its inputs are controls.
function rangeOf(name) {
  const c = control(name);
  return c ? c.range : { min: 0, max: 1 };
}

function share(name) {
  const r = rangeOf(name);
  return (valueOf(name) - r.min) / (r.max - r.min);
}

function placeDot() {
  ui.xyDot.style.left = (share(ACROSS) * 100) + '%';
  ui.xyDot.style.top = (100 - share(UP) * 100) + '%';
  const r = rangeOf(ACROSS);
  ui.xy.setAttribute('aria-valuemin', String(r.min));
  ui.xy.setAttribute('aria-valuemax', String(r.max));
  ui.xy.setAttribute('aria-valuenow', String(valueOf(ACROSS)));
  const said = (name) => {
    const c = control(name);
    return name + (c && c.meaning ? ' (' + c.meaning + ') ' : ' ') + fmt(valueOf(name));
  };
  ui.xy.setAttribute('aria-valuetext', said(ACROSS) + ' across, ' + said(UP) + ' up');
}

function seconds(at) { return Math.max(0, Math.round((performance.now() - at) / 1000)); }

// What zefo is doing, in one word, and what the live region says when that changes.
function zefoNews() {
  if (!connected) return ['offline', 'lost the connection to zefo-panel, retrying'];
  if (zefo === 'waiting') return ['waiting', 'waiting for zefo: start zefo50 or zefo1000'];
  if (zefo === 'not heard') return ['not heard', 'zefo not heard: is zefo50 or zefo1000 running?'];
  if (resentAt !== null && performance.now() - resentAt < BACK_NOTE_MS)
    return ['back', 'zefo is back: every value sent to it again'];
  if (zefo === 'heard') return ['heard', 'zefo heard'];
  return ['connecting', ''];
}

function renderLink() {
  const [kind, news] = zefoNews();
  ui.link.classList.toggle('live', kind === 'heard' || kind === 'back');
  ui.link.classList.toggle('amber', kind === 'not heard' || kind === 'offline');
  const quiet = kind !== 'heard' && kind !== 'back';
  ui.controls.classList.toggle('quiet', quiet);
  ui.xyBox.classList.toggle('quiet', quiet);
  if (kind === 'offline') ui.link.textContent = 'no connection to zefo-panel, retrying';
  else if (kind === 'waiting') ui.link.textContent = 'waiting for zefo: start zefo50 or zefo1000';
  else if (kind === 'not heard')
    ui.link.textContent = 'zefo not heard for ' + seconds(heardAt) + ' s: is zefo50 or zefo1000 running?';
  else if (kind === 'back') ui.link.textContent = 'zefo is back: every value sent to it again';
  else if (kind === 'heard') {
    const s = seconds(heardAt);
    ui.link.textContent = 'zefo heard ' + (s < 1 ? 'just now' : s + ' s ago');
  }
  if (lastTarget === null) ui.target.textContent = 'no target yet';
  else if (quiet) ui.target.textContent = 'zefo was at ' + lastTarget;
  else ui.target.textContent = 'sending to ' + lastTarget;
  // Only a change of zefo's state is spoken, never the seconds counting up; the note that zefo
  // is back ending is no change.
  if (kind === 'heard' && lastNews === 'back') lastNews = kind;
  if (kind !== lastNews && news) {
    lastNews = kind;
    ui.news.textContent = news;
  }
}

function onState(state) {
  if (!sameNames(state.names)) {
    buildControls(state.names, state.ranges, state.meanings);
    showMidi();
  }
  state.values.forEach((v, i) => showValue(controls[i], v));
  ui.xyBox.hidden = !state.xy;
  if (performance.now() - xyMovedAt >= HOLD_MS) placeDot();
  lastTarget = state.target;
  zefo = state.zefo;
  heardAt = state.heardMsAgo === null ? null : performance.now() - state.heardMsAgo;
  resentAt = state.resentMsAgo === null ? null : performance.now() - state.resentMsAgo;
  renderLink();
}

function onFigure(buffer) {
  const view = new DataView(buffer);
  const points = new Float32Array(buffer.byteLength >> 2);
  for (let i = 0; i < points.length; i++) points[i] = view.getFloat32(i * 4, true);
  Figure.show(points);
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  socket = new WebSocket(scheme + location.host + '/ws');
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => { connected = true; renderLink(); };
  socket.onmessage = (ev) => {
    if (typeof ev.data !== 'string') { onFigure(ev.data); return; }
    const message = JSON.parse(ev.data);
    if (message.type === 'cues') onCues(message);
    else if (message.type === 'tempo') onTempo(message);
    else if (message.type === 'levels') onLevels(message);
    else onState(message);
  };
  socket.onclose = () => {
    connected = false;
    renderLink();
    setTimeout(connect, RETRY_MS);
  };
}

function padValue(ev) {
  const r = ui.xy.getBoundingClientRect();
  const across = rangeOf(ACROSS), up = rangeOf(UP);
  const x = clamp(fine(across.min + (ev.clientX - r.left) / r.width * (across.max - across.min)), across);
  const y = clamp(fine(up.min + (1 - (ev.clientY - r.top) / r.height) * (up.max - up.min)), up);
  return [x, y];
}

function movePad(x, y) {
  xyMovedAt = performance.now();
  for (const [name, v] of [[ACROSS, x], [UP, y]]) {
    const c = control(name);
    if (c) { c.movedAt = xyMovedAt; c.input.value = String(v); c.output.textContent = fmt(v); }
  }
  placeDot();
  xyPacer([x, y]);
}

function onPad(ev) {
  if (ev.type === 'pointermove' && !ui.xy.hasPointerCapture(ev.pointerId)) return;
  if (ev.type === 'pointerdown') { ui.xy.setPointerCapture(ev.pointerId); ui.xy.focus(); }
  ev.preventDefault();
  movePad(...padValue(ev));
}

// Left and right move the input across, up and down the one up.
function onPadKey(ev) {
  const horizontal = ev.key === 'ArrowLeft' || ev.key === 'ArrowRight';
  const vertical = ev.key === 'ArrowUp' || ev.key === 'ArrowDown';
  if (!horizontal && !vertical) return;
  ev.preventDefault();
  let x = valueOf(ACROSS), y = valueOf(UP);
  if (horizontal) x = keyedValue(ev, x, rangeOf(ACROSS));
  else y = keyedValue(ev, y, rangeOf(UP));
  movePad(x, y);
}

xyPacer = makePacer((xy) => sendJson({ xy }));
ui.xy.addEventListener('pointerdown', onPad);
ui.xy.addEventListener('pointermove', onPad);
ui.xy.addEventListener('keydown', onPadKey);
ui.saveCue.addEventListener('click', () => sendJson({ cue: 'save' }));
ui.learnProgram.addEventListener('click', () => sendJson({ cue: 'learn' }));
ui.anyPort.addEventListener('click', () => sendJson({ cue: 'anyport' }));
ui.writeOver.addEventListener('click', () => sendJson({ cue: 'writeover' }));
ui.fade.addEventListener('change', sendFade);
document.addEventListener('keydown', onKey);
Figure.setup(ui.canvas);
setInterval(renderLink, 1000);
connect();

// ---------------------------------------------------------------- the tempo row and the LFOs

const SHAPES = [['sine', 'sine'], ['triangle', 'triangle'], ['ramp_up', 'ramp up'], ['ramp_down', 'ramp down'],
                ['square', 'square'], ['sample_hold', 'sample & hold']];
const NOTE_LENGTHS = [[1 / 16, '1/64'], [1 / 8, '1/32'], [1 / 4, '1/16'], [1 / 2, '1/8'], [1, '1/4'], [2, '1/2'],
                      [4, '1 bar'], [8, '2 bars'], [16, '4 bars'], [32, '8 bars'], [64, '16 bars']];
const BAR = 4;

let tempoNow = null;      // the last tempo message, and when it came
let tempoAt = 0;

function option(select, value, text) {
  const o = document.createElement('option');
  o.value = String(value);
  o.textContent = text;
  select.append(o);
}

function labelled(text, el) {
  const l = document.createElement('label');
  l.append(text + ' ', el);
  return l;
}

// Sets a field unless the performer is in it.
function shown(el, value) {
  if (document.activeElement !== el) el.value = String(value);
}

// A row folded under its slider, so Tab passes one stop a row on the way to the pad.
function foldedRow(className, title, label) {
  const row = document.createElement('details');
  row.className = className;
  const summary = document.createElement('summary');
  summary.textContent = title;
  summary.setAttribute('aria-label', label);
  return [row, summary];
}

function lfoRow(c) {
  const [row, summary] = foldedRow('lfo', 'LFO', 'LFO of ' + c.name);
  const send = (fields) => sendJson(Object.assign({ lfo: c.name }, fields));
  const shape = document.createElement('select');
  SHAPES.forEach(([v, t]) => option(shape, v, t));
  shape.addEventListener('change', () => send({ shape: shape.value }));
  const synced = document.createElement('input');
  synced.type = 'checkbox';
  synced.addEventListener('change', () => send({ synced: synced.checked }));
  const beats = document.createElement('select');
  NOTE_LENGTHS.forEach(([v, t]) => option(beats, v, t));
  beats.addEventListener('change', () => send({ beats: Number(beats.value) }));
  const hertz = document.createElement('input');
  Object.assign(hertz, { type: 'number', min: '0.01', max: '10', step: '0.01', inputMode: 'decimal' });
  hertz.addEventListener('change', () => send({ hertz: Number(hertz.value) }));
  // Number fields, not sliders: the slider of a row is its input's alone.
  const depth = document.createElement('input');
  Object.assign(depth, { type: 'number', min: '0', max: '1', step: '0.05', inputMode: 'decimal' });
  depth.addEventListener('change', () => send({ depth: Number(depth.value) }));
  const phase = document.createElement('input');
  Object.assign(phase, { type: 'number', min: '0', max: '1', step: '0.05', inputMode: 'decimal' });
  phase.addEventListener('change', () => send({ phase: Number(phase.value) }));
  for (const [el, what] of [[shape, 'shape'], [synced, 'on the beat'], [beats, 'rate in beats'],
                            [hertz, 'rate in hertz'], [depth, 'depth'], [phase, 'phase']])
    el.setAttribute('aria-label', 'LFO ' + what + ' of ' + c.name);
  const rate = document.createElement('span');
  rate.append(beats, hertz);
  // MIDI learn for the depth and the rate, shown with --midi as the sliders' are.
  const knobs = document.createElement('span');
  knobs.className = 'lfo-midi';
  const learners = [['depth', 'depth'], ['beats', 'rate']].map(([field, what]) => {
    const target = c.name + '/lfo/' + field;
    const b = document.createElement('button');
    Object.assign(b, { type: 'button', className: 'small', textContent: 'learn ' + what });
    b.setAttribute('aria-label', 'learn LFO ' + what + ' of ' + c.name);
    b.addEventListener('click', () => sendJson({ learn: desk.learning === target ? null : target }));
    const bound = document.createElement('span');
    knobs.append(b, bound);
    return { target, b, bound };
  });
  const body = document.createElement('div');
  body.className = 'lfo-body';
  body.append(shape, labelled('sync', synced), rate, labelled('depth', depth), labelled('phase', phase), knobs);
  row.append(summary, body);
  c.input.parentNode.append(row);
  return { row, shape, synced, beats, hertz, depth, phase, knobs, learners };
}

function showLfo(c, lfo) {
  if (!c.lfo) c.lfo = lfoRow(c);
  const l = c.lfo;
  lfo = lfo || { shape: 'sine', synced: true, beats: 1, hertz: 1, depth: 0, phase: 0 };
  shown(l.shape, lfo.shape);
  l.synced.checked = lfo.synced;
  shown(l.beats, lfo.beats);
  shown(l.hertz, lfo.hertz);
  l.beats.hidden = !lfo.synced;
  l.hertz.hidden = lfo.synced;
  shown(l.depth, lfo.depth);
  shown(l.phase, lfo.phase);
  l.row.classList.toggle('running', lfo.depth > 0);
  l.knobs.hidden = !desk.midi;
  for (const k of l.learners) {
    k.b.classList.toggle('learning', desk.learning === k.target);
    k.bound.textContent = desk.bindings[k.target] || '';
  }
  l.row.querySelector('summary').textContent = lfo.depth > 0 ? 'LFO ' + lfo.shape.replace('_', ' ') : 'LFO';
}

function tempoUi() {
  const box = document.getElementById('tempo');
  if (box.dataset.built) return box;
  box.dataset.built = '1';
  const bpm = document.createElement('input');
  Object.assign(bpm, { type: 'number', min: '20', max: '999', step: '0.1', inputMode: 'decimal', id: 'bpm' });
  bpm.setAttribute('aria-label', 'tempo in BPM');
  bpm.addEventListener('change', () => sendJson({ tempo: Number(bpm.value) }));
  const tap = document.createElement('button');
  Object.assign(tap, { type: 'button', id: 'tap', textContent: 'tap' });
  tap.addEventListener('pointerdown', () => sendJson({ tap: true }));
  tap.addEventListener('keydown', (ev) => { if (ev.key === ' ' || ev.key === 'Enter') { ev.preventDefault(); sendJson({ tap: true }); } });
  const source = document.createElement('span');
  source.id = 'tempo-source';
  const beats = document.createElement('span');
  beats.id = 'bar-beats';
  beats.setAttribute('aria-hidden', 'true');
  for (let i = 0; i < BAR; ++i) beats.append(document.createElement('span'));
  const quantize = document.createElement('select');
  quantize.id = 'quantize';
  [['now', 'at once'], ['beat', 'on the beat'], ['bar', 'on the bar']].forEach(([v, t]) => option(quantize, v, t));
  quantize.addEventListener('change', () => sendJson({ quantize: quantize.value }));
  const unit = document.createElement('select');
  unit.id = 'fade-unit-choice';
  [['s', 'seconds'], ['beats', 'beats']].forEach(([v, t]) => option(unit, v, t));
  unit.addEventListener('change', () => sendJson({ fadeUnit: unit.value }));
  // MIDI clock's port, learned as a knob is: the first clock after the tap; shown with --midi.
  const clock = document.createElement('span');
  clock.id = 'clock-port';
  const learnClock = document.createElement('button');
  Object.assign(learnClock, { type: 'button', className: 'small', id: 'learn-clock', textContent: 'learn' });
  learnClock.setAttribute('aria-label', 'learn the MIDI clock port');
  learnClock.addEventListener('click', () =>
    sendJson({ clock: tempoNow && tempoNow.clock.learning ? 'stop' : 'learn' }));
  const anyClock = document.createElement('button');
  Object.assign(anyClock, { type: 'button', className: 'small', id: 'any-clock', textContent: 'any port' });
  anyClock.setAttribute('aria-label', 'MIDI clock from any port');
  anyClock.addEventListener('click', () => sendJson({ clock: 'anyport' }));
  const clockBox = document.createElement('span');
  clockBox.append(' clock: ', clock, ' ', learnClock, anyClock);
  box.append(labelled('tempo', bpm), ' BPM ', tap, source, clockBox, beats, labelled('recall', quantize),
             labelled('fade in', unit));
  Object.assign(box, { bpm, source, beats, quantize, unit, clock, clockBox, learnClock, anyClock });
  return box;
}

function drawBeat() {
  if (tempoNow) {
    const box = tempoUi();
    const at = (tempoNow.barBeat + (performance.now() - tempoAt) / 60000 * tempoNow.bpm) % BAR;
    [...box.beats.children].forEach((b, i) => b.classList.toggle('on', i === Math.floor(at)));
  }
  requestAnimationFrame(drawBeat);
}

function onTempo(message) {
  tempoNow = message;
  tempoAt = performance.now();
  const box = tempoUi();
  shown(box.bpm, message.bpm);
  box.bpm.disabled = !message.writable;
  const peers = message.peers === 1 ? ' peer' : ' peers';
  box.source.textContent = message.source + (message.link ? ', ' + message.peers + peers : '');
  box.clockBox.hidden = !message.clock.midi;
  box.clock.textContent = message.clock.port || 'any port';
  box.learnClock.classList.toggle('learning', message.clock.learning);
  box.anyClock.hidden = !message.clock.port;
  shown(box.quantize, message.quantize);
  shown(box.unit, message.fadeUnit);
  const unit = document.getElementById('fade-unit');
  if (unit) unit.textContent = message.fadeUnit;
  for (const c of controls) showLfo(c, message.lfos[c.name]);
  for (const c of controls) showFollower(c, (message.followers || {})[c.name], message.listening);
  listenUi().hidden = !message.listening;
}

requestAnimationFrame(drawBeat);

// ---------------------------------------------------------------- the sound heard: meters and followers

const BANDS = [['all', 'all'], ['low', 'low: kick, bass'], ['mid', 'mid'], ['high', 'high: hats']];
// What a meter shows: from this many dB up to full scale.
const METER_FLOOR_DB = -60;

// The bands' meters, beside the tempo row.
function listenUi() {
  let box = document.getElementById('band-meters');
  if (box) return box;
  box = document.createElement('span');
  box.id = 'band-meters';
  box.hidden = true;
  box.meters = BANDS.map(([band]) => {
    const m = document.createElement('meter');
    Object.assign(m, { min: METER_FLOOR_DB, max: 0, low: -30, high: -6, optimum: -20, value: METER_FLOOR_DB });
    m.dataset.band = band;
    m.setAttribute('aria-label', band + ' band level in dB');
    box.append(labelled(band, m));
    return m;
  });
  tempoUi().append(box);
  return box;
}

function number(min, max, step) {
  const el = document.createElement('input');
  Object.assign(el, { type: 'number', min: String(min), max: String(max), step: String(step), inputMode: 'decimal' });
  return el;
}

// Folded under its slider beside the LFO: the band, the amount, the levels meaning nothing and all,
// the rise and the fall, and the swing it gives now.
function followRow(c) {
  const [row, summary] = foldedRow('lfo follow', 'follow', 'follower of ' + c.name);
  const send = (fields) => sendJson(Object.assign({ follow: c.name }, fields));
  const band = document.createElement('select');
  BANDS.forEach(([v, t]) => option(band, v, t));
  band.addEventListener('change', () => send({ band: band.value }));
  const fields = { band };
  const body = document.createElement('div');
  body.className = 'lfo-body';
  body.append(band);
  for (const [key, label, min, max, step] of [['amount', 'amount', -1, 1, 0.05], ['floor', 'floor dB', -100, 0, 1],
                                               ['ceiling', 'ceiling dB', -100, 0, 1], ['attack', 'attack ms', 0, 2000, 5],
                                               ['release', 'release ms', 0, 10000, 10]]) {
    const el = number(min, max, step);
    el.addEventListener('change', () => send({ [key]: Number(el.value) }));
    el.setAttribute('aria-label', 'follower ' + label + ' of ' + c.name);
    fields[key] = el;
    body.append(labelled(label, el));
  }
  band.setAttribute('aria-label', 'follower band of ' + c.name);
  const swing = document.createElement('meter');
  // How far it swings now, either way, as a share of the range.
  Object.assign(swing, { min: 0, max: 1, value: 0 });
  swing.setAttribute('aria-label', 'follower swing of ' + c.name);
  body.append(labelled('swing', swing));
  const target = c.name + '/follow/amount';
  const learn = document.createElement('button');
  Object.assign(learn, { type: 'button', className: 'small', textContent: 'learn amount' });
  learn.setAttribute('aria-label', 'learn follower amount of ' + c.name);
  learn.addEventListener('click', () => sendJson({ learn: desk.learning === target ? null : target }));
  const bound = document.createElement('span');
  const knobs = document.createElement('span');
  knobs.className = 'lfo-midi';
  knobs.append(learn, bound);
  body.append(knobs);
  row.append(summary, body);
  c.input.parentNode.append(row);
  return Object.assign({ row, swing, knobs, learn, bound, target }, { fields });
}

function showFollower(c, f, listening) {
  if (!c.follow) c.follow = followRow(c);
  const l = c.follow;
  l.row.hidden = !listening;
  f = f || { band: 'all', amount: 0, floor: -50, ceiling: -10, attack: 10, release: 250 };
  for (const [key, el] of Object.entries(l.fields)) shown(el, f[key]);
  l.row.classList.toggle('running', f.amount !== 0);
  l.row.querySelector('summary').textContent = f.amount !== 0 ? 'follow ' + f.band : 'follow';
  l.knobs.hidden = !desk.midi;
  l.learn.classList.toggle('learning', desk.learning === l.target);
  l.bound.textContent = desk.bindings[l.target] || '';
}

function onLevels(message) {
  const box = listenUi();
  message.levels.forEach((db, i) => { box.meters[i].value = Math.max(METER_FLOOR_DB, db); });
  for (const c of controls) if (c.follow) c.follow.swing.value = Math.abs(message.swings[c.name] || 0);
}

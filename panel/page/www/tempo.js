// The tempo row and an LFO under each slider. Loaded before panel.js, whose controls, sendJson
// and fmt it uses once the page runs.
'use strict';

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

// Folded under its slider, so Tab passes one stop a row on the way to the pad.
function lfoRow(c) {
  const row = document.createElement('details');
  row.className = 'lfo';
  const summary = document.createElement('summary');
  summary.textContent = 'LFO';
  summary.setAttribute('aria-label', 'LFO of ' + c.name);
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
  const body = document.createElement('div');
  body.className = 'lfo-body';
  body.append(shape, labelled('sync', synced), rate, labelled('depth', depth), labelled('phase', phase));
  row.append(summary, body);
  c.input.parentNode.append(row);
  return { row, shape, synced, beats, hertz, depth, phase };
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
  box.append(labelled('tempo', bpm), ' BPM ', tap, source, beats, labelled('recall', quantize),
             labelled('fade in', unit));
  Object.assign(box, { bpm, source, beats, quantize, unit });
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
  shown(box.quantize, message.quantize);
  shown(box.unit, message.fadeUnit);
  const unit = document.getElementById('fade-unit');
  if (unit) unit.textContent = message.fadeUnit;
  for (const c of controls) showLfo(c, message.lfos[c.name]);
}

requestAnimationFrame(drawBeat);

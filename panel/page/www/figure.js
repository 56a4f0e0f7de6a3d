// The figure on the page as the tube draws it: the beam's spot swept along the server's points,
// brighter where the beam slows, its glow, the tone curve and green of zefo-render's pictures,
// and a phosphor that lets a changed figure fade in over the old one. The look's numbers come
// from the panel (/look.json), which takes them from the beam's own. Where WebGL2 with float
// colour buffers is missing, the figure is drawn as a plain line on a 2D canvas.
'use strict';

const Figure = (() => {
  const LOOK_PATH = '/look.json';
  // Pixels a side the exposure is judged on at most: a grid of every k-th pixel's light, read
  // back once a figure, stands for the whole picture's.
  const EXPOSURE_GRID = 256;
  // Time constants of the phosphor after the last figure before the loop stops: the light is
  // then within e^-8 of the figure, and the last frame draws it exactly.
  const SETTLE_CONSTANTS = 8;
  // The blur's taps a side at most; a halo wider than this is cut (a spot far wider than any
  // phone's needs).
  const MAX_TAPS = 64;
  // Numbers written into a shader's text.
  const glsl = (v) => (Number.isInteger(v) ? v.toFixed(1) : String(v));
  // A step shorter than this in pixels is a resting spot.
  const RESTING = 1e-3;
  // The time between frames taken for the first frame after the page was still.
  const FIRST_FRAME_S = 1 / 60;

  let canvas = null;
  let look = null;
  let gpu = null;          // the WebGL state, or null for the 2D drawing
  let tried = false;       // WebGL tried once: a canvas that has had a 2D context cannot have another
  let points = null;       // the latest figure
  let fresh = false;       // not yet drawn into the figure's light
  let frameAsked = false;
  let lastFrameAt = null;  // performance.now() of the last frame drawn
  let figureAt = -Infinity;

  // ------------------------------------------------------------------ the plain 2D drawing

  function draw2d(pts) {
    const c = canvas;
    const scale = window.devicePixelRatio || 1;
    const size = Math.round(c.clientWidth * scale);
    if (c.width !== size || c.height !== size) { c.width = size; c.height = size; }
    const g = c.getContext('2d');
    if (!g) return;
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
    for (let i = 0; i + 1 < pts.length; i += 2) {
      const x = half + pts[i] * half, y = half - pts[i + 1] * half;
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    }
    g.stroke();
  }

  // ------------------------------------------------------------------------------ shaders

  const QUAD_VS = `#version 300 es
    in vec2 corner;
    void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;

  // A step of the beam: a quad around it out to the spot's reach, and each pixel's distance along
  // it and across it. Pixel units, y up, (0, 0) the screen's corner.
  const STEP_VS = `#version 300 es
    in vec2 corner;
    in vec2 from;
    in vec2 to;
    uniform float size;
    uniform float reach;
    out vec2 local;
    out float len;
    void main() {
      vec2 a = (from + 1.0) * 0.5 * size, b = (to + 1.0) * 0.5 * size;
      vec2 d = b - a;
      len = length(d);
      vec2 along = len > ${RESTING} ? d / len : vec2(1.0, 0.0);
      vec2 across = vec2(-along.y, along.x);
      float u = corner.x < 0.0 ? -reach : len + reach;
      float v = corner.y * reach;
      local = vec2(u, v);
      vec2 p = a + along * u + across * v;
      gl_Position = vec4(p / size * 2.0 - 1.0, 0.0, 1.0);
    }`;

  // The Gaussian spot swept along the step, one sample period's light (1) spread over its length.
  const STEP_FS = `#version 300 es
    precision highp float;
    in vec2 local;
    in float len;
    uniform float sigma;
    out vec4 light;
    float erf(float x) {
      float a = abs(x);
      float t = 1.0 / (1.0 + 0.3275911 * a);
      float p = ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t;
      float e = 1.0 - p * exp(-a * a);
      return x < 0.0 ? -e : e;
    }
    void main() {
      const float ROOT_2PI = 2.5066282746;
      float across = exp(-0.5 * local.y * local.y / (sigma * sigma)) / (ROOT_2PI * sigma);
      float along;
      if (len > ${RESTING}) {
        float k = 0.70710678 / sigma;
        along = 0.5 * (erf(local.x * k) - erf((local.x - len) * k)) / len;
      } else {
        along = exp(-0.5 * local.x * local.x / (sigma * sigma)) / (ROOT_2PI * sigma);
      }
      light = vec4(across * along, 0.0, 0.0, 1.0);
    }`;

  // A texture copied in: the phosphor takes the figure's light through the blend.
  const COPY_FS = `#version 300 es
    precision highp float;
    uniform sampler2D light;
    out vec4 colour;
    void main() { colour = texelFetch(light, ivec2(gl_FragCoord.xy), 0); }`;

  // A reduced pixel: the mean light of its cell of the screen (the part on the screen). The
  // numbers are the shader's own constants, so a software renderer runs it unrolled.
  const REDUCE_FS = (L, size) => `#version 300 es
    precision highp float;
    uniform sampler2D light;
    out vec4 colour;
    void main() {
      ivec2 first = ivec2(gl_FragCoord.xy) * ${L.factor} - ${L.offset};
      float sum = 0.0;
      for (int j = 0; j < ${L.factor}; ++j)
        for (int i = 0; i < ${L.factor}; ++i) {
          ivec2 p = first + ivec2(i, j);
          if (p.x >= 0 && p.y >= 0 && p.x < ${size} && p.y < ${size}) sum += texelFetch(light, p, 0).r;
        }
      colour = vec4(sum / ${glsl(L.factor * L.factor)}, 0.0, 0.0, 1.0);
    }`;

  // One pass of the halo's Gaussian, along one axis; light carried past the edge is lost.
  const BLUR_FS = (L) => `#version 300 es
    precision highp float;
    uniform sampler2D light;
    uniform ivec2 axis;
    const float TAPS[${L.reach + 1}] = float[](${Array.from(L.taps.slice(0, L.reach + 1), glsl).join(', ')});
    out vec4 colour;
    void main() {
      ivec2 at = ivec2(gl_FragCoord.xy);
      float sum = TAPS[0] * texelFetch(light, at, 0).r;
      for (int k = 1; k <= ${L.reach}; ++k) {
        ivec2 a = at + axis * k, b = at - axis * k;
        if (a.x < ${L.reduced} && a.y < ${L.reduced}) sum += TAPS[k] * texelFetch(light, a, 0).r;
        if (b.x >= 0 && b.y >= 0) sum += TAPS[k] * texelFetch(light, b, 0).r;
      }
      colour = vec4(sum, 0.0, 0.0, 1.0);
    }`;

  // The light as it shows: the pixel's own share and the halo's, between the reduced centres.
  const SHOWN = `
    uniform sampler2D light;
    uniform sampler2D halo;
    uniform float share;
    uniform float factor;
    uniform float offset;
    uniform float reduced;
    float shown(ivec2 p) {
      vec2 u = (vec2(p) + 0.5 + offset) / factor / reduced;
      float h = share > 0.0 ? texture(halo, u).r : 0.0;
      return (1.0 - share) * texelFetch(light, p, 0).r + share * h;
    }`;

  // Every `stride`-th pixel's shown light, its float's bytes in the colour's, for the exposure.
  const GRID_FS = `#version 300 es
    precision highp float;
    ${SHOWN}
    uniform int stride;
    uniform int size;
    out vec4 colour;
    void main() {
      ivec2 p = min(ivec2(gl_FragCoord.xy) * stride + stride / 2, ivec2(size - 1));
      uint bits = floatBitsToUint(max(shown(p), 0.0));
      colour = vec4(uvec4(bits, bits >> 8, bits >> 16, bits >> 24) & 255u) / 255.0;
    }`;

  // The tone curve and the green of the beam's pictures.
  const SHOW_FS = `#version 300 es
    precision highp float;
    ${SHOWN}
    uniform float exposure;
    uniform vec3 green;
    uniform float gamma;
    uniform float coreWhite;
    out vec4 colour;
    void main() {
      float x = shown(ivec2(gl_FragCoord.xy)) * exposure;
      if (!(x >= 5.96e-8)) { colour = vec4(0.0, 0.0, 0.0, 1.0); return; }
      float v = pow(1.0 - exp(-x), gamma);
      float white = coreWhite * v * v * v * v;
      colour = vec4(v * (green + (1.0 - green) * white), 1.0);
    }`;

  function compile(gl, vs, fs) {
    const program = gl.createProgram();
    // Every program's quad corners at location 0, so one vertex array serves them all.
    gl.bindAttribLocation(program, 0, 'corner');
    for (const [kind, text] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]]) {
      const s = gl.createShader(kind);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      gl.attachShader(program, s);
    }
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    const names = {};
    const count = gl.getProgramParameter(program, gl.ACTIVE_UNIFORMS);
    for (let i = 0; i < count; i++) {
      const name = gl.getActiveUniform(program, i).name.replace('[0]', '');
      names[name] = gl.getUniformLocation(program, name);
    }
    return { program, u: names };
  }

  // --------------------------------------------------------------------------- the WebGL side

  function startGl() {
    const gl = canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false, stencil: false,
                                             premultipliedAlpha: false, powerPreference: 'low-power' });
    if (!gl) return null;
    // Light adds up past 1 and down to far below a byte's step: float colour buffers, blended.
    if (!gl.getExtension('EXT_color_buffer_float') && !gl.getExtension('EXT_color_buffer_half_float')) return null;
    // The figure's light is many steps added up, a few hundred in one pixel where the beam rests:
    // in 32-bit floats where they blend, half floats' steps would swallow the later ones.
    const wide = gl.getExtension('EXT_float_blend') && gl.getExtension('EXT_color_buffer_float');
    const g = { gl, size: 0, sums: wide ? gl.RGBA32F : gl.RGBA16F, sumType: wide ? gl.FLOAT : gl.HALF_FLOAT };
    g.quad = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, g.quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    g.steps = gl.createBuffer();
    g.step = compile(gl, STEP_VS, STEP_FS);
    g.copy = compile(gl, QUAD_VS, COPY_FS);
    g.grid = compile(gl, QUAD_VS, GRID_FS);
    g.show = compile(gl, QUAD_VS, SHOW_FS);
    g.quadVao = gl.createVertexArray();
    gl.bindVertexArray(g.quadVao);
    gl.bindBuffer(gl.ARRAY_BUFFER, g.quad);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    g.stepVao = gl.createVertexArray();
    gl.bindVertexArray(g.stepVao);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindBuffer(gl.ARRAY_BUFFER, g.steps);
    const from = gl.getAttribLocation(g.step.program, 'from'), to = gl.getAttribLocation(g.step.program, 'to');
    gl.enableVertexAttribArray(from);
    gl.vertexAttribPointer(from, 2, gl.FLOAT, false, 8, 0);
    gl.vertexAttribDivisor(from, 1);
    gl.enableVertexAttribArray(to);
    gl.vertexAttribPointer(to, 2, gl.FLOAT, false, 8, 8);
    gl.vertexAttribDivisor(to, 1);
    gl.bindVertexArray(null);
    canvas.addEventListener('webglcontextlost', (ev) => { ev.preventDefault(); gpu = null; });
    canvas.addEventListener('webglcontextrestored', () => { gpu = startGlSafely(); fresh = true; ask(); });
    return g;
  }

  // A canvas that has had a WebGL context never gives a 2D one: the plain drawing gets a new one.
  function plainCanvas() {
    if (!canvas.getContext('2d')) {
      const fresh2d = canvas.cloneNode(false);
      canvas.replaceWith(fresh2d);
      canvas = fresh2d;
    }
  }

  function startGlSafely() {
    let g = null;
    try {
      g = startGl();
    } catch (e) {
      g = null;
    }
    if (!g) plainCanvas();
    return g;
  }

  function target(gl, w, h, linear, format = gl.RGBA16F, type = gl.HALF_FLOAT) {
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, format, w, h, 0, gl.RGBA, type, null);
    const filter = linear ? gl.LINEAR : gl.NEAREST;
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    return { texture, fb, w, h };
  }

  function drop(gl, t) {
    if (!t) return;
    gl.deleteTexture(t.texture);
    gl.deleteFramebuffer(t.fb);
  }

  // The beam's numbers for a screen of `n` device pixels a side, `css` CSS pixels: the spot as
  // zefo-render draws a picture of the canvas's CSS size, in device pixels.
  function lookFor(n, css) {
    const ratio = n / Math.max(css, 1);
    const cssSpot = Math.min(look.maxSpot, Math.max(look.minSpot, look.spotPerPixel * css));
    const spot = cssSpot * ratio;
    // Below the spread's least spot the pictures are drawn with the sharp beam, about half a pixel.
    const drawn = spot < look.minSpreadSpot ? look.minSpot : spot;
    const haloWidth = look.haloSpots * drawn;
    const factor = Math.min(look.haloMaxFactor, Math.max(1, Math.floor(haloWidth / look.haloReducedSigmas)));
    const reduced = Math.ceil(n / factor);
    const sigma = haloWidth / factor;
    const reach = Math.min(MAX_TAPS, Math.ceil(look.haloTapReach * sigma));
    const taps = new Float32Array(MAX_TAPS + 1);
    let total = 0;
    for (let k = 0; k <= reach; k++) {
      taps[k] = Math.exp(-0.5 * k * k / (sigma * sigma));
      total += k === 0 ? taps[k] : 2 * taps[k];
    }
    for (let k = 0; k <= reach; k++) taps[k] /= total;
    const spill = reduced * factor - n;
    const stride = Math.max(1, Math.ceil(n / EXPOSURE_GRID));
    return { spot: drawn, factor, reduced, offset: Math.floor(spill / 2), taps, reach, stride,
             grid: Math.ceil(n / stride) };
  }

  function resize(g, n) {
    const gl = g.gl;
    const css = canvas.clientWidth;
    if (g.size === n && g.css === css) return;
    for (const t of [g.figure, g.phosphor, g.halo, g.blurred, g.glow]) drop(gl, t);
    for (const p of [g.reduce, g.blur]) if (p) gl.deleteProgram(p.program);
    if (g.gridTarget) { gl.deleteTexture(g.gridTarget.texture); gl.deleteFramebuffer(g.gridTarget.fb); }
    g.size = n;
    g.css = css;
    g.look = lookFor(n, css);
    g.figure = target(gl, n, n, false, g.sums, g.sumType);
    g.phosphor = target(gl, n, n, false);
    // The figure's halo, the blur's scratch, and the halo on the phosphor, which fades with it:
    // the halo is a sum of the light, so the halo of the faded light is the faded halo.
    g.halo = target(gl, g.look.reduced, g.look.reduced, true);
    g.blurred = target(gl, g.look.reduced, g.look.reduced, false);
    g.glow = target(gl, g.look.reduced, g.look.reduced, true);
    g.reduce = compile(gl, QUAD_VS, REDUCE_FS(g.look, n));
    g.blur = compile(gl, QUAD_VS, BLUR_FS(g.look));
    const m = g.look.grid;
    const texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, m, m, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
    g.gridTarget = { texture, fb, w: m, h: m };
    g.gridBytes = new Uint8Array(m * m * 4);
    g.hasLight = false;
  }

  function into(gl, t) {
    gl.bindFramebuffer(gl.FRAMEBUFFER, t ? t.fb : null);
    gl.viewport(0, 0, t ? t.w : canvas.width, t ? t.h : canvas.height);
  }

  function bindTexture(gl, unit, texture, location) {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.uniform1i(location, unit);
  }

  function fullQuad(g, p) {
    g.gl.useProgram(p.program);
    g.gl.bindVertexArray(g.quadVao);
  }

  function drawQuad(gl) { gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4); }

  // The figure's light: every step of the beam through the points, added up.
  function drawSteps(g, pts) {
    const gl = g.gl;
    into(gl, g.figure);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const steps = pts.length / 2 - 1;
    if (steps < 1) return;
    gl.bindBuffer(gl.ARRAY_BUFFER, g.steps);
    gl.bufferData(gl.ARRAY_BUFFER, pts, gl.DYNAMIC_DRAW);
    gl.useProgram(g.step.program);
    gl.bindVertexArray(g.stepVao);
    gl.uniform1f(g.step.u.size, g.size);
    gl.uniform1f(g.step.u.sigma, g.look.spot);
    gl.uniform1f(g.step.u.reach, look.spotReach * g.look.spot + 1);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, steps);
    gl.disable(gl.BLEND);
  }

  // The halo of the figure's light, reduced and blurred, into g.halo.
  function drawHalo(g) {
    const gl = g.gl;
    if (look.glow <= 0) return;
    into(gl, g.halo);
    fullQuad(g, g.reduce);
    bindTexture(gl, 0, g.figure.texture, g.reduce.u.light);
    drawQuad(gl);
    for (const [from, to, axis] of [[g.halo, g.blurred, [1, 0]], [g.blurred, g.halo, [0, 1]]]) {
      into(gl, to);
      fullQuad(g, g.blur);
      bindTexture(gl, 0, from.texture, g.blur.u.light);
      gl.uniform2i(g.blur.u.axis, axis[0], axis[1]);
      drawQuad(gl);
    }
  }

  function shownUniforms(g, p, light, halo) {
    const gl = g.gl, L = g.look;
    bindTexture(gl, 0, light.texture, p.u.light);
    bindTexture(gl, 1, halo.texture, p.u.halo);
    gl.uniform1f(p.u.share, look.glow);
    gl.uniform1f(p.u.factor, L.factor);
    gl.uniform1f(p.u.offset, L.offset);
    gl.uniform1f(p.u.reduced, L.reduced);
  }

  // The light at the brightest hundredth of the lit pixels of the figure alone, as the pictures'
  // exposure takes it; null for a dark screen.
  function figureLevel(g) {
    const gl = g.gl;
    drawHalo(g);
    into(gl, g.gridTarget);
    fullQuad(g, g.grid);
    shownUniforms(g, g.grid, g.figure, g.halo);
    gl.uniform1i(g.grid.u.stride, g.look.stride);
    gl.uniform1i(g.grid.u.size, g.size);
    drawQuad(gl);
    gl.readPixels(0, 0, g.gridTarget.w, g.gridTarget.h, gl.RGBA, gl.UNSIGNED_BYTE, g.gridBytes);
    const all = new Float32Array(g.gridBytes.buffer);
    let count = 0;
    for (let i = 0; i < all.length; i++) if (all[i] > 0) count++;
    if (count === 0) return null;
    const lit = new Float32Array(count);
    for (let i = 0, j = 0; i < all.length; i++) if (all[i] > 0) lit[j++] = all[i];
    lit.sort();
    return lit[Math.floor(look.exposedShare * (count - 1))];
  }

  // One displayed frame: the phosphor moved towards the figure by the time since the last
  // frame, then shown through the glow and the tone curve.
  function frame(g, now) {
    const gl = g.gl;
    const n = Math.round(canvas.clientWidth * (window.devicePixelRatio || 1));
    if (n <= 0) return false;
    if (canvas.width !== n || canvas.height !== n) { canvas.width = n; canvas.height = n; }
    if (g.size !== n || g.css !== canvas.clientWidth) { resize(g, n); fresh = true; }
    let jump = !g.hasLight;
    if (fresh && points) {
      fresh = false;
      drawSteps(g, points);
      const level = figureLevel(g);
      g.target = level === null ? g.target || 1 : level;
    }
    const elapsed = lastFrameAt === null ? FIRST_FRAME_S : Math.max(0, now - lastFrameAt) / 1000;
    const settled = now - figureAt > SETTLE_CONSTANTS * look.persistenceSeconds * 1000;
    if (settled) jump = true;
    // The share of the old light that stays: the video's phosphor between two of its frames.
    const keep = jump ? 0 : Math.exp(-elapsed / look.persistenceSeconds);
    g.level = jump || g.level === undefined ? g.target : keep * g.level + (1 - keep) * g.target;
    gl.enable(gl.BLEND);
    gl.blendColor(0, 0, 0, 1 - keep);
    gl.blendFunc(gl.CONSTANT_ALPHA, gl.ONE_MINUS_CONSTANT_ALPHA);
    for (const [from, to] of [[g.figure, g.phosphor], [g.halo, g.glow]]) {
      into(gl, to);
      fullQuad(g, g.copy);
      bindTexture(gl, 0, from.texture, g.copy.u.light);
      drawQuad(gl);
    }
    gl.disable(gl.BLEND);
    g.hasLight = true;
    into(gl, null);
    fullQuad(g, g.show);
    shownUniforms(g, g.show, g.phosphor, g.glow);
    gl.uniform1f(g.show.u.exposure, look.lightAtShare / g.level);
    gl.uniform3fv(g.show.u.green, look.green);
    gl.uniform1f(g.show.u.gamma, look.gamma);
    gl.uniform1f(g.show.u.coreWhite, look.coreWhite);
    drawQuad(gl);
    lastFrameAt = now;
    return !settled;
  }

  function onFrame(now) {
    frameAsked = false;
    if (!gpu) { if (points) draw2d(points); return; }
    let more = false;
    try {
      more = frame(gpu, now);
    } catch (e) {
      // A driver that cannot do what the page asks: the plain drawing from here on.
      gpu = null;
      plainCanvas();
      if (points) draw2d(points);
      return;
    }
    if (more) ask();
    else lastFrameAt = null;
  }

  function ask() {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(onFrame);
  }

  function begin() {
    if (tried || !look) return;
    tried = true;
    gpu = startGlSafely();
    if (points) { fresh = true; ask(); }
  }

  // The page's figure: the points, x and y in turn, full scale -1 to 1.
  function show(pts) {
    points = pts;
    fresh = true;
    figureAt = performance.now();
    if (!tried && look) begin();
    if (gpu) ask();
    else if (tried || look === false) draw2d(pts);
  }

  function setup(el) {
    canvas = el;
    fetch(LOOK_PATH, { credentials: 'same-origin', cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
      .then((l) => { look = l; begin(); })
      .catch(() => { look = false; tried = true; if (points) draw2d(points); });
    window.addEventListener('resize', () => {
      if (!points) return;
      if (gpu) { fresh = true; figureAt = -Infinity; ask(); } else if (tried) draw2d(points);
    });
  }

  return { setup, show };
})();

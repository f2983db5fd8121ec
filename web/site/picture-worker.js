// Converts the page's picture away from the page, so that a large photo never
// holds it up. One worker serves one picture: it reads the file, decodes it
// once and keeps its pixels in the module's memory, and makes the block again
// from those pixels for each kind and choice the page asks for. The page ends
// the worker when another picture is chosen, which gives all of it back.
//
// Requests ({ id, type, ... }) are answered in the order they came, each with
// { id, ok, failure } (requests.js) and:
//   open { file }                    { size, fourBit, decodes }: the picture's own
//                                    size (0 x 0 when it does not decode); failure
//                                    'unreadable' when the file could not be read
//   make { kind, options, choose }   the block the picture makes (below)
// make answers { kind, route, made, block, message, fit, options, chosen, exact, lcd, decodes }:
// route is 'tools' when a 16-colour BMP file went in as it is, 'pixfit' when the
// picture went through pixfit's conversion (a 16-colour BMP file too, when the
// tools refuse its size or colours); made tells whether a block was made;
// message is the tool's ({ printed, shown }); fit pixfit's answer (core.js
// fitResult, without the BMP file); options the choices used: with choose,
// the worker chooses scale and reduce as the picture needs them, and chosen
// says which it chose ({ scale, reduce, colours }); exact and lcd are the
// block's picture as RGBA pixels, as stored and as on the handheld's screen.
// decodes counts the decodes this worker has done.
import { loadCore, Areas, Kind, Outcome, FitOutcome, pictureSize } from './core.js';
import { serve } from './requests.js';

const picture = { name: '', bytes: null, fourBit: false, decoded: null };
let decodes = 0;

function isFourBitBmp(bytes) {
  return bytes.length >= 30 && bytes[0] === 0x42 && bytes[1] === 0x4d && (bytes[28] | (bytes[29] << 8)) === 4;
}

// The size a BMP file states, for a 16-colour one that is not decoded.
function statedSize(bytes) {
  if (bytes.length < 26) return { width: 0, height: 0 };
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { width: view.getInt32(18, true), height: view.getInt32(22, true) };
}

// Decodes the picture the first time it is needed; afterwards the kept pixels serve.
function decoded(core) {
  if (picture.decoded === null) {
    ++decodes;
    picture.decoded = core.decode(picture.bytes, picture.name);
  }
  return picture.decoded;
}

// The handheld's screen as the widely published LCD colour model of it has
// it: each 5-bit component taken to light with the LCD's gamma of 4.0, the
// three mixed by the model's matrix (a red that bleeds into green and blue,
// and so on), brought back with an output gamma of 2.2 and scaled by 255/280.
const kLcdMix = [[255, 50, 0], [10, 230, 30], [50, 10, 220]];  // rows: red, green, blue out of r, g, b in
function lcdColour(red, green, blue) {
  const light = [red, green, blue].map((v) => ((v >> 3) / 31) ** 4.0);
  return kLcdMix.map(([r, g, b]) => {
    const mixed = (r * light[0] + g * light[1] + b * light[2]) / 255;
    return Math.min(255, Math.round(mixed ** (1 / 2.2) * 255 * 255 / 280));
  });
}

function lcdPicture(rgba) {
  const out = new Uint8ClampedArray(rgba.length);
  const seen = new Map();
  for (let at = 0; at < rgba.length; at += 4) {
    const key = (rgba[at] << 16) | (rgba[at + 1] << 8) | rgba[at + 2];
    let colour = seen.get(key);
    if (colour === undefined) {
      colour = lcdColour(rgba[at], rgba[at + 1], rgba[at + 2]);
      seen.set(key, colour);
    }
    out.set(colour, at);
    out[at + 3] = rgba[at + 3];
  }
  return out;
}

// Through pixfit, from the kept pixels, fitted once: with choose, scale when
// the size differs and reduce when a card back has too many colours. Reducing
// changes nothing of a card back of 15 colours or fewer, so a card back is
// fitted with reduce on, and reduce counts as chosen when it did reduce.
function throughPixfit(core, kind, options, choose) {
  const used = { ...options };
  const chosen = { scale: false, reduce: false, colours: 0 };
  const source = decoded(core);
  if (source.outcome !== FitOutcome.Written) {
    return { fit: { ...source, bmp: null, summary: '', colours: 0 }, used, chosen };
  }
  if (choose) {
    const { width, height } = pictureSize[kind];
    used.scale = chosen.scale = source.size.width !== width || source.size.height !== height;
    used.reduce = kind === Kind.cardback;
  }
  const fit = core.fitDecoded(kind, used);
  if (choose && kind === Kind.cardback) {
    used.reduce = chosen.reduce = fit.colours > 15;  // the most a card back holds
    chosen.colours = chosen.reduce ? fit.colours : 0;
  }
  return { fit, used, chosen };
}

function make(core, { kind, options, choose }) {
  let route = 'tools';
  let bitmap = picture.bytes;
  let fit = null;
  let used = options;
  let chosen = { scale: false, reduce: false, colours: 0 };
  let made = null;
  if (picture.fourBit) {
    made = core.makeBlock(kind, bitmap);
    // A size or colours the tools refuse: pixfit's route can still make it.
    if (made.outcome === Outcome.SizeMismatch || made.outcome === Outcome.TooManyColors) made = null;
  }
  if (made === null) {
    route = 'pixfit';
    ({ fit, used, chosen } = throughPixfit(core, kind, options, choose));
    if (fit.bmp === null) {
      const { bmp: _, ...answer } = fit;
      return { route, made: false, block: null, message: null, fit: answer, options: used, chosen, decodes };
    }
    bitmap = fit.bmp;
    made = core.makeBlock(kind, bitmap);
  }
  const outcome = made.outcome === Outcome.Ok ? Outcome.Added : made.outcome;
  const message = core.message(kind, outcome, made.stated);
  const answer = fit === null ? null : (({ bmp: _, ...rest }) => rest)(fit);
  if (made.block === null) {
    return { route, made: false, block: null, message, fit: answer, options: used, chosen, decodes };
  }
  const block = made.listed;
  return { route, made: true, block: made.block, message, fit: answer, options: used, chosen, decodes,
           length: block.length, compressed: block.compressed, tag: block.tag,
           exact: block.rgba, lcd: lcdPicture(block.rgba) };
}

async function open(core, file) {
  try {
    picture.bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ok: false, failure: 'unreadable' };
  }
  picture.name = file.name;
  picture.fourBit = isFourBitBmp(picture.bytes);
  const size = picture.fourBit ? statedSize(picture.bytes) : decoded(core).size;
  return { size, fourBit: picture.fourBit, decodes };
}

serve(() => loadCore({ areas: Areas.fit }), async (core, data) => {
  if (data.type === 'open') return open(core, data.file);
  const answer = make(core, data);
  const transfer = answer.made ? [answer.block.buffer, answer.exact.buffer, answer.lcd.buffer] : [];
  return { ...answer, kind: data.kind, transfer };
});

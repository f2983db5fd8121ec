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
// make answers { kind, route, made, block, message, fit, options, chosen, exact, screens, decodes, byBrowser }:
// route is 'tools' when a 16-colour BMP file went in as it is, 'pixfit' when the
// picture went through pixfit's conversion (a 16-colour BMP file too, when the
// tools refuse its size or colours); made tells whether a block was made;
// message is the tool's ({ printed, shown }); fit pixfit's answer (core.js
// fitResult, without the BMP file); options the choices used: with choose,
// the worker chooses scale and reduce as the picture needs them, and chosen
// says which it chose ({ scale, reduce, colours }); exact is the block's
// picture as RGBA pixels as stored, screens the same as on the handheld's
// screen by each model of screen-colours.js, by the model's name.
// decodes counts the decodes this worker has done; byBrowser says that the
// browser decoded the picture, which pixfit does not read (below).
// options.palette (colours.js), for a card back: { colours }, which pixfit
// fits it to (a 16-colour BMP file too), or { outcome, message }, which
// refuses it; gpl is the colours used as --save-palette writes them for a
// BMP file named after the picture (photo.png: photo.bmp).
import { loadCore, Areas, Kind, kMaxPictureSide, Outcome, FitOutcome, pictureSize } from './core.js';
import { serve } from './requests.js';
import { screenModels, screenPicture } from './screen-colours.js';

const picture = { name: '', bytes: null, fourBit: false, decoded: null, byBrowser: false };
let decodes = 0;

// Pictures pixfit does not read (WebP where it is built without libwebp, AVIF,
// and whatever else this browser shows) are decoded by the browser's own
// decoder, and its pixels go to the same fit and reduction as pixfit's decoded
// ones. Its bytes can differ from pixfit's: its colour handling and rounding
// are the browser's own. A picture pixfit reads, or refuses as damaged, too
// large or of a kind it does not decode, is left to pixfit.
const kBrowserDecodes = new Set([FitOutcome.NotAPicture, FitOutcome.OtherFormat, FitOutcome.WebPNotBuiltIn]);

// The picture's pixels as the browser decodes them ({ width, height, rgba }),
// or null when it does not. Colours are taken as stored (no colour profile
// applied, as pixfit applies none) and not premultiplied by alpha. A picture
// larger than pixfit takes is given back before its pixels are read.
async function browserPixels(bytes, limit) {
  if (typeof createImageBitmap !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch {
    return null;
  }
  const { width, height } = bitmap;
  if (width > limit || height > limit) {
    bitmap.close();
    return { width, height, rgba: null };
  }
  try {
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    return { width, height, rgba: context.getImageData(0, 0, width, height).data };
  } catch {
    return null;
  } finally {
    bitmap.close();
  }
}

// Decodes the picture with pixfit or, when pixfit does not read it, with the browser.
async function decodeAny(core) {
  const byPixfit = decoded(core);
  if (!kBrowserDecodes.has(byPixfit.outcome)) return byPixfit;
  const pixels = await browserPixels(picture.bytes, kMaxPictureSide);
  if (pixels === null) return byPixfit;
  const taken = core.takePixels(pixels.rgba === null ? { ...pixels, rgba: new Uint8Array(0) } : pixels,
                                picture.bytes.length);
  picture.decoded = taken;
  picture.byBrowser = taken.outcome === FitOutcome.Written;
  return taken;
}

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

// Through pixfit, from the kept pixels, fitted once: with choose, scale when
// the size differs and reduce when a card back has too many colours. Reducing
// changes nothing of a card back of 15 colours or fewer, so a card back is
// fitted with reduce on, and reduce counts as chosen when it did reduce.
function throughPixfit(core, kind, options, choose, given) {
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
  if (choose && kind === Kind.cardback && !given) {
    used.reduce = chosen.reduce = fit.colours > 15;  // the most a card back holds
    chosen.colours = chosen.reduce ? fit.colours : 0;
  }
  return { fit, used, chosen };
}

// The block's picture through every model of the screen (screen-colours.js),
// so that the page shows another at once when the user chooses it.
function screenPictures(rgba) {
  return Object.fromEntries(Object.keys(screenModels).map((model) => [model, screenPicture(rgba, model)]));
}

// The BMP file pixfit would write of the picture: its name with .bmp.
const bmpName = (name) => `${name.lastIndexOf('.') > 0 ? name.slice(0, name.lastIndexOf('.')) : name}.bmp`;

function make(core, { kind, options, choose }) {
  const palette = kind === Kind.cardback ? options.palette ?? null : null;
  if (palette && !palette.colours) {
    const fit = { outcome: palette.outcome, message: palette.message, summary: '', size: { width: 0, height: 0 },
                  format: 0, colours: 0 };
    return { route: 'pixfit', made: false, block: null, message: null, fit, options, decodes,
             chosen: { scale: false, reduce: false, colours: 0 } };
  }
  core.useColours(palette ? palette.colours : null);
  let route = 'tools';
  let bitmap = picture.bytes;
  let fit = null;
  let used = options;
  let chosen = { scale: false, reduce: false, colours: 0 };
  let made = null;
  let gpl = null;
  if (picture.fourBit && !palette) {
    made = core.makeBlock(kind, bitmap);
    // A size or colours the tools refuse: pixfit's route can still make it.
    if (made.outcome === Outcome.SizeMismatch || made.outcome === Outcome.TooManyColors) made = null;
  }
  if (made === null) {
    route = 'pixfit';
    ({ fit, used, chosen } = throughPixfit(core, kind, options, choose, palette !== null));
    if (fit.bmp === null) {
      const { bmp: _, ...answer } = fit;
      return { route, made: false, block: null, message: null, fit: answer, options: used, chosen, decodes };
    }
    bitmap = fit.bmp;
    made = core.makeBlock(kind, bitmap);
    gpl = kind === Kind.cardback ? core.usedPalette(bmpName(picture.name)) : null;
  }
  const outcome = made.outcome === Outcome.Ok ? Outcome.Added : made.outcome;
  const message = core.message(kind, outcome, made.stated);
  const answer = fit === null ? null : (({ bmp: _, ...rest }) => rest)(fit);
  if (made.block === null) {
    return { route, made: false, block: null, message, fit: answer, options: used, chosen, decodes };
  }
  const block = made.listed;
  return { route, made: true, block: made.block, message, fit: answer, options: used, chosen, decodes,
           byBrowser: route === 'pixfit' && picture.byBrowser, gpl,
           length: block.length, compressed: block.compressed, tag: block.tag,
           exact: block.rgba, screens: screenPictures(block.rgba) };
}

async function open(core, file) {
  try {
    picture.bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    return { ok: false, failure: 'unreadable' };
  }
  picture.name = file.name;
  picture.fourBit = isFourBitBmp(picture.bytes);
  const size = picture.fourBit ? statedSize(picture.bytes) : (await decodeAny(core)).size;
  return { size, fourBit: picture.fourBit, decodes };
}

serve(() => loadCore({ areas: Areas.fit }), async (core, data) => {
  if (data.type === 'open') return open(core, data.file);
  const answer = make(core, data);
  const transfer = answer.made ? [answer.block.buffer, answer.exact.buffer, ...Object.values(answer.screens).map((p) => p.buffer)] : [];
  return { ...answer, kind: data.kind, transfer };
});

// The colours of a block as on the handheld's screen, by the model the user
// chooses beside the preview. Each model takes a stored colour (8-bit RGB, of
// which the screen shows the upper five bits of each component) to the 8-bit
// RGB of a monitor; a picture is taken through it one distinct colour at a time.

// A 5-bit component as a fraction of full scale.
const five = (value) => (value >> 3) / 31;
const clampOne = (x) => Math.min(1, Math.max(0, x));

// The widely published LCD model: each component taken to light with the
// LCD's gamma of 4.0, mixed by its matrix (rows: red, green, blue out of r,
// g, b in, over 255), brought back with an output gamma of 2.2 and scaled by
// 255/280. Its rows add up to more than 255, so white comes out pinkish.
const kPublishedMix = [[255, 50, 0], [10, 230, 30], [50, 10, 220]];
function published(red, green, blue) {
  const light = [red, green, blue].map((v) => five(v) ** 4.0);
  return kPublishedMix.map(([r, g, b]) => {
    const mixed = (r * light[0] + g * light[1] + b * light[2]) / 255;
    return Math.min(255, Math.round(mixed ** (1 / 2.2) * 255 * 255 / 280));
  });
}

// The same gamma and mix with each row of the mix scaled to add up to one (and
// no 255/280), so that a grey stays a grey of the model's curve and white stays white.
const kNeutralMix = kPublishedMix.map((row) => row.map((v) => v / (row[0] + row[1] + row[2])));
function neutral(red, green, blue) {
  const light = [red, green, blue].map((v) => five(v) ** 4.0);
  return kNeutralMix.map(([r, g, b]) => Math.round(clampOne(r * light[0] + g * light[1] + b * light[2]) ** (1 / 2.2) * 255));
}

// The other widely used model: gamma 2.2 in, the light scaled by a luminance
// of 0.91, a colour matrix whose rows add up to one (so greys stay grey; one
// entry is negative, and the mix is clamped to the screen's range), and gamma 2.2 out.
const kLuminance = 0.91;
const kGammaMix = [[0.82, 0.24, -0.06], [0.125, 0.665, 0.21], [0.195, 0.075, 0.73]];
function gamma22(red, green, blue) {
  const light = [red, green, blue].map((v) => clampOne(five(v) ** 2.2 * kLuminance));
  return kGammaMix.map(([r, g, b]) => Math.round(clampOne(r * light[0] + g * light[1] + b * light[2]) ** (1 / 2.2) * 255));
}

// No model: the colours as the block stores them (the exact preview's).
const stored = (red, green, blue) => [red, green, blue];

// The models by the names the page's choice gives them, in the order it offers them.
export const screenModels = { neutral, published, gamma22, stored };
export const defaultScreenModel = 'neutral';

// A picture (RGBA pixels) through a model; alpha is kept.
export function screenPicture(rgba, model) {
  const colour = screenModels[model];
  const out = new Uint8ClampedArray(rgba.length);
  const seen = new Map();
  for (let at = 0; at < rgba.length; at += 4) {
    const key = (rgba[at] << 16) | (rgba[at + 1] << 8) | rgba[at + 2];
    let shown = seen.get(key);
    if (shown === undefined) {
      shown = colour(rgba[at], rgba[at + 1], rgba[at + 2]);
      seen.set(key, shown);
    }
    out.set(shown, at);
    out[at + 3] = rgba[at + 3];
  }
  return out;
}

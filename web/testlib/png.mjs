// PNG files made in the tests (8-bit RGBA or RGB, no filtering), so that the
// pictures pixfit reads can be drawn here too.
import { encodePng } from '../tools/png.mjs';

// colour(x, y) gives [red, green, blue, alpha]; alpha is left out unless withAlpha.
export function png({ width, height, colour, withAlpha = false }) {
  const channels = withAlpha ? 4 : 3;
  const pixels = new Uint8Array(width * height * channels);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) pixels.set(colour(x, y).slice(0, channels), (y * width + x) * channels);
  }
  return encodePng({ width, height, channels, pixels });
}

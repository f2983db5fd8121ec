// The models of the handheld's screen, each a pure function of one stored
// colour, against values worked out by hand from each model's formula (to
// 8-bit, rounded): white, black, the three primaries and a mid grey (5-bit 16,
// stored as 132). The page shows them in the browser (page-convert.test.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { defaultScreenModel, screenModels, screenPicture } from '../site/screen-colours.js';

const inputs = {
  white: [255, 255, 255], black: [0, 0, 0], red: [255, 0, 0], green: [0, 255, 0], blue: [0, 0, 255],
  grey: [132, 132, 132],
};

// published: ((mix row · light) / 255) ^ (1/2.2) * 255 * 255/280, light = (v/31)^4;
//   white: red row 305/255 -> 251.9, green 270/255 -> 238.3, blue 280/255 -> 242.3.
// neutral: the rows over their sums, no 255/280: greys are (v/31)^(4/2.2) * 255.
// gamma22: light = (v/31)^2.2 * 0.91, the matrix's rows add up to one:
//   white 0.91^(1/2.2) * 255 = 244.3; grey (16/31)^2.2 * 0.91 -> 126.
const expected = {
  published: { white: [252, 238, 242], black: [0, 0, 0], red: [232, 53, 111], green: [111, 222, 53],
               blue: [0, 88, 217], grey: [76, 72, 73] },
  neutral: { white: [255, 255, 255], black: [0, 0, 0], red: [235, 57, 117], green: [112, 237, 56],
             blue: [0, 94, 229], grey: [77, 77, 77] },
  gamma22: { white: [244, 244, 244], black: [0, 0, 0], red: [223, 95, 116], green: [128, 203, 75],
             blue: [0, 120, 212], grey: [126, 126, 126] },
  stored: inputs,
};

test('each model of the screen gives the hand-worked colours', async (t) => {
  assert.deepEqual(Object.keys(screenModels).sort(), Object.keys(expected).sort());
  for (const [model, colours] of Object.entries(expected)) {
    await t.test(model, () => {
      for (const [name, input] of Object.entries(inputs)) {
        assert.deepEqual(screenModels[model](...input), colours[name], `${model}, ${name}`);
      }
    });
  }
});

test('the screen shows only the upper five bits of each component', () => {
  for (const model of ['published', 'neutral', 'gamma22']) {
    assert.deepEqual(screenModels[model](135, 135, 135), screenModels[model](128, 128, 128), model);
    assert.notDeepEqual(screenModels[model](136, 136, 136), screenModels[model](135, 135, 135), model);
  }
});

test('the default keeps every grey level of a background grey, and white white', () => {
  assert.equal(defaultScreenModel, 'neutral');
  for (let level = 0; level < 16; ++level) {
    const [r, g, b] = screenModels[defaultScreenModel](17 * level, 17 * level, 17 * level);
    assert.ok(r === g && g === b, `level ${level}: ${[r, g, b]}`);
  }
  assert.deepEqual(screenModels[defaultScreenModel](255, 255, 255), [255, 255, 255]);
});

test('a picture goes through a model pixel by pixel, keeping its alpha', () => {
  const rgba = new Uint8ClampedArray([255, 255, 255, 255, 255, 0, 0, 0, 132, 132, 132, 255, 255, 255, 255, 7]);
  assert.deepEqual(Array.from(screenPicture(rgba, 'published')),
                   [252, 238, 242, 255, 232, 53, 111, 0, 76, 72, 73, 255, 252, 238, 242, 7]);
  assert.deepEqual(Array.from(screenPicture(rgba, 'stored')), Array.from(rgba));
});

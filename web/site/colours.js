// "Use the colours of…": a card back converted to the artist's own colours,
// those of a card back in the ROM image's list or of a palette file, as
// pixfit cardback --palette FILE converts it; and the colours a conversion
// used saved as the GIMP palette pixfit --save-palette writes. A background
// keeps the game's 16 grey levels: it takes no colours.
//
// The colours are read in the scan worker, which holds the ROM image and
// reads a block's picture as tileview writes it (cardback-OOOOOOOO.bmp, the
// name pixfit's messages give it); the picture's worker converts with them
// (picture-worker.js, options.palette). A palette pixfit refuses stays the
// choice, and refuses the card back as pixfit refuses the run, until another
// is chosen or the choice is cleared.
import { FitOutcome, Kind } from './core.js';
import { offer } from './offer.js';

const $ = (id) => document.getElementById(id);
const hex8 = (n) => n.toString(16).padStart(8, '0');

// The choice: null for the picture's own colours, else { name, what (in
// words), colours } or, refused, { name, what, outcome, message }.
let given = null;
// The colours the card back shown uses, as a GIMP palette ({ name, bytes }), or null.
let used = null;
let choices = 0;
// The offset of the listed card back chosen, in decimal, or empty.
let chosenBlock = '';

let ui = null;
let page = null;

// Shows a text in the status line, as an error or not (as app.js's tell).
function tell(text, error) {
  page.tell(ui.status, text, error);
}

function showChoice() {
  ui.clear.disabled = given === null;
  if (given === null) {
    ui.block.value = '';
    tell('The picture\'s own colours are used, reduced to 15 when it has more and "Reduce" is ticked.', false);
  } else if (given.colours) {
    const count = given.colours.length / 3;
    tell(`The card back takes the colours of ${given.what}: ${count} ${count === 1 ? 'colour' : 'colours'}, ` +
         'as pixfit --palette takes them. Press "Use the picture\'s own colours" to go back.', false);
  } else {
    tell(`Error: ${given.message.shown}. Choose other colours, or press "Use the picture's own colours".`, true);
  }
}

// The colours the card back is converted with, for the picture's worker: null
// for its own, { colours } read, or { outcome, message } refused.
export function givenPalette() {
  if (given === null) return null;
  return given.colours ? { colours: given.colours } : { outcome: given.outcome, message: given.message };
}

// Reads the colours in the scan worker (request: the file, or a block of the
// image listed) and makes them the choice, then converts again.
async function choose(request, name, what) {
  const choice = ++choices;
  tell(`Reading the colours of ${what}…`, false);
  const reply = await page.scan.ask({ type: 'colours', ...request });
  if (choice !== choices) return;  // another choice since
  if (!reply.ok) {
    given = null;
    tell(reply.failure === 'unreadable' ? `Error: ${name} could not be read. The picture's own colours are used.`
      : 'Error: the list had changed meanwhile: choose the card back again. The picture\'s own colours are used.',
    true);
    ui.block.value = '';
    chosenBlock = '';
    ui.clear.disabled = true;
  } else {
    given = reply.outcome === FitOutcome.Written ? { name, what, colours: reply.colours }
      : { name, what, outcome: reply.outcome, message: reply.message };
    showChoice();
  }
  await page.changed();
}

function fileChosen() {
  const file = ui.file.files[0];
  ui.file.value = '';
  if (!file) return undefined;
  ui.block.value = '';
  chosenBlock = '';
  return choose({ file }, file.name, `the palette file ${file.name}`);
}

function blockChosen() {
  const offset = ui.block.value === '' ? null : Number(ui.block.value);
  if (offset === null) return clear();
  chosenBlock = ui.block.value;
  const name = `cardback-${hex8(offset)}.bmp`;
  return choose({ offset, length: page.listedLength(), name }, name,
                `the card back at offset ${hex8(offset)} of the ROM image (${name}, as tileview writes it)`);
}

async function clear() {
  ++choices;
  given = null;
  chosenBlock = '';
  showChoice();
  await page.changed();
}

// The card backs of the list, to choose from: the one chosen stays chosen
// while it is listed at the same offset (its colours were taken when chosen).
// The select gets all of them only when it is about to be used (focused or
// pressed): thousands of options at once would hold up the list.
let cards = [];
let filled = true;

const cardOption = ({ offset, added }) => new Option(`the card back at ${hex8(offset)}${added ? ', added here' : ''}`,
                                                     String(offset), false, String(offset) === chosenBlock);

function fillCardBacks() {
  if (filled) return;
  filled = true;
  ui.block.replaceChildren(ui.block.options[0], ...cards.map(cardOption));
}

export function listCardBacks(blocks, originalLength) {
  cards = blocks.filter((block) => block.kind === Kind.cardback && !block.damaged)
    .map((block) => ({ offset: block.offset, added: block.offset >= originalLength }));
  const chosen = cards.find((card) => String(card.offset) === chosenBlock);
  const none = new Option(cards.length ? 'choose one…' : 'none listed: choose a ROM image under 1', '');
  ui.block.replaceChildren(none, ...(chosen ? [cardOption(chosen)] : []));
  filled = cards.length === (chosen ? 1 : 0);
}

// The colours the conversion shown used (gpl, a GIMP palette's bytes, or
// null), saved under the picture's name with .gpl.
export function showUsed(gpl, pictureName) {
  const dot = pictureName.lastIndexOf('.');
  used = gpl ? { name: `${dot > 0 ? pictureName.slice(0, dot) : pictureName}.gpl`, bytes: gpl } : null;
  ui.save.disabled = used === null;
}

function save() {
  if (used === null) return;
  offer(new Blob([used.bytes], { type: 'text/plain' }), used.name);
  const count = new TextDecoder().decode(used.bytes).split('\n').filter((line) => /^ *\d/.test(line)).length;
  tell(`Saved ${used.name}: the ${count} ${count === 1 ? 'colour' : 'colours'} this card back uses, as a GIMP ` +
       'palette (pixfit --save-palette writes the same). Choose it here for the next card back.', false);
}

// Shows the choice for the kind ("It is") as it is now: none for a background.
export function showKind() {
  ui.fieldset.dataset.kind = ui.kind.value;
}

// The page's side: where it tells (tell), the scan worker (scan), the length
// of the image last listed, and what to do when the colours change (changed:
// convert the picture again; returns a promise). tracked wraps a handler so
// that the page counts it as at work.
export function startColours({ tell: tellIn, scan, listedLength, changed, tracked }) {
  page = { tell: tellIn, scan, listedLength, changed };
  ui = { fieldset: $('colours'), block: $('colours-block'), file: $('colours-file'), clear: $('colours-clear'),
         save: $('colours-save'), status: $('colours-status'), kind: $('kind') };
  ui.kind.addEventListener('change', showKind);
  showKind();
  ui.file.addEventListener('change', tracked(fileChosen));
  ui.block.addEventListener('change', tracked(blockChosen));
  for (const event of ['pointerdown', 'focus']) ui.block.addEventListener(event, fillCardBacks);
  ui.clear.addEventListener('click', tracked(clear));
  ui.save.addEventListener('click', save);
  showChoice();
}

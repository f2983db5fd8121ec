// "Use the colours of…": a card back in the colours of a listed card back or
// of a palette file, as pixfit cardback --palette FILE makes it, and the
// colours used saved as --save-palette saves them; a background takes none.
// The scan worker reads the colours (block-files.js), the picture's worker
// converts with them (options.palette). A palette pixfit refuses stays the
// choice, and refuses the card back as pixfit refuses the run.
import { FitOutcome, Kind } from './core.js';
import { offer } from './offer.js';

const $ = (id) => document.getElementById(id);
const hex8 = (n) => n.toString(16).padStart(8, '0');

// null for the picture's own colours, else { name, what, colours } or, refused, { name, what, outcome, message }.
let given = null;
// The colours the card back shown uses, as a GIMP palette ({ name, bytes }), or null.
let used = null;
let choices = 0;
// The offset of the listed card back chosen, in decimal, or empty.
let chosenBlock = '';

let ui = null;
let page = null;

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

// For the picture's worker: null, { colours } or { outcome, message }.
export function givenPalette() {
  if (given === null) return null;
  return given.colours ? { colours: given.colours } : { outcome: given.outcome, message: given.message };
}

// Reads the colours of the file or listed block, makes them the choice and converts again.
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

// The listed card backs to choose from, put in the select only when it is
// about to be used: thousands of options at once would hold up the list.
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

// The colours the card back shown uses (a GIMP palette, or null), saved as <picture>.gpl.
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

// None for a background.
export function showKind() {
  ui.fieldset.dataset.kind = ui.kind.value;
}

// changed() converts the picture again; tracked(handler) counts it as at work.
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

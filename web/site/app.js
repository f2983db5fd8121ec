// The page: a ROM image and its blocks, a picture and the block it makes,
// adding, removing and downloading, and patches: the blocks each adds, and
// applying them. The page
// holds no module of its own: the ROM image is held, listed and customised in
// one worker (scan-worker.js), which also reads patches and words the tools'
// messages, and each picture is converted in a worker of its own
// (picture-worker.js), so that a large image or photo never holds up the
// page. The list is built a part at a time.
//
// What the page knows is in two records, rom and picture, each replaced as a
// whole when it changes and carrying a generation: a worker's reply is used
// only while the record it was asked for is still the current one.
import {
  ApplyOutcome, kHandheldRomBytes, Kind, MakePatchOutcome, Outcome, FitOutcome, Format, pictureSize, ShowPatchOutcome,
} from './core.js';
import { cannotStart } from './startup.js';
import { connect } from './requests.js';
import { defaultScreenModel, screenModels } from './screen-colours.js';
import { readZip, romCandidates, unpack } from './zip.js';
import { canShareFiles, shareOrOffer } from './share.js';
import { tellPatch } from './patch-account.js';
import { onLaunch, takeShared } from './shared.js';
import { offer } from './offer.js';
import { givenPalette, listCardBacks, showKind as showColoursKind, showUsed, startColours } from './colours.js';
import { saveButtons, startBlockPictures } from './block-pictures.js';

const $ = (id) => document.getElementById(id);
const ui = {
  rom: $('rom'),
  romStep: $('rom-step'),
  romStatus: $('rom-status'),
  romEntries: $('rom-entries'),
  romEntry: $('rom-entry'),
  blocks: $('blocks'),
  blocksNone: $('blocks-none'),
  picture: $('picture'),
  pictureStep: $('picture-step'),
  kind: $('kind'),
  preview: $('preview'),
  previewLcd: $('preview-lcd'),
  screenColours: $('screen-colours'),
  previewStatus: $('preview-status'),
  add: $('add'),
  download: $('download'),
  downloadPatch: $('download-patch'),
  sharePatch: $('share-patch'),
  patchNote: $('patch-note'),
  patch: $('patch'),
  patchStep: $('patch-step'),
  patchStatus: $('patch-status'),
  patches: $('patches'),
  apply: $('apply'),
  picturesMessage: $('pictures-message'),
  applyMessage: $('apply-message'),
  message: $('message'),
  fit: $('fit'),
  fitNote: $('fit-note'),
  fitChoices: {
    scale: $('fit-scale'), reduce: $('fit-reduce'), dither: $('fit-dither'), red: $('fit-red'),
    stretch: $('fit-stretch'),
  },
  fitMode: $('fit-mode'),
  matte: $('fit-matte'),
};

// The list shows the first blocks of an image with their pictures, this many
// at most, and no more than their pictures' bytes allow.
const kShownBlocks = 2000;
const kShownPictureBytes = 64 << 20;
// The list is built in parts of this many milliseconds, so that the page stays responsive.
const kPartMilliseconds = 8;

let generations = 0;

// The ROM image chosen: its file; name, what the image is called (the file's
// name, then the patched image's); held, the promise of the worker's reply to
// holding it; failure, why it is not held ('unreadable', 'memory'); image, the
// image as the worker holds it now ({ length, original: { length, whole } });
// listed, the length of the image last listed; warned, the addition past 32
// MiB the user was warned of; hint, what the status says after the list (what
// the file plainly is if no ROM image, or the zip archive it was taken from);
// patched, whether patches were applied to it; unsaved, whether it was
// changed since it was last downloaded (or a patch of it was).
// A ROM image chosen is a new generation; what the worker says of it replaces
// the record within it (setRom).
let rom = Object.freeze({ generation: 0, file: null, name: '', held: null, failure: null, image: null, listed: null,
                          warned: null, hint: null, patched: false, unsaved: false });
const setRom = (changes) => { rom = Object.freeze({ ...rom, ...changes }); };

// The picture chosen, null before one is: its file, its worker, opened (the
// promise of the worker's answer to reading it) and conversion (the promise
// of the block it makes with the kind and choices last set). A picture
// chosen, and each change of kind or choice, is a new generation.
let picture = null;

// The patches chosen, in the order they are applied: items of { file,
// element } (the element shows the blocks it adds), and made, the ROM image's
// image record they made when they were applied (null before). Choosing
// patches, and each change of order, is a new generation.
let patches = Object.freeze({ generation: 0, items: [], made: null });

// The number of the latest listing: the list shown is the latest one.
let listings = 0;

// Add, Download and the patch's download, in the order they were pressed:
// a download waits for the blocks added before it.
let actions = Promise.resolve();
function inTurn(action) {
  const done = actions.then(action);
  actions = done.catch(() => {});
  return done;
}

const scan = connect(new URL('scan-worker.js', import.meta.url));

// The tools' messages the page says itself, by kind and outcome, worded by the scan worker's module at start.
const kOwnOutcomes = [Outcome.BitmapNotFound, Outcome.RomNotFound, Outcome.BitmapUnreadable];
let toolMessages = null;
const toolMessage = (kind, outcome) => toolMessages[kind][outcome];

const kindOf = () => (ui.kind.value === 'background' ? Kind.background : Kind.cardback);

// Shows a text in a status line, as an error or not: an error is styled as
// one and announced at once (role alert), anything else politely.
function tell(element, text, error) {
  element.dataset.tone = error ? 'error' : 'ok';
  element.setAttribute('role', error ? 'alert' : 'status');
  element.setAttribute('aria-live', error ? 'assertive' : 'polite');
  element.textContent = text;
}

// Takes the latest message away once what it spoke of has changed: a new ROM
// image, picture, kind or choice.
function clearMessage() {
  delete ui.message.dataset.tone;
  ui.message.setAttribute('role', 'status');
  ui.message.setAttribute('aria-live', 'polite');
  ui.message.textContent = '';
}

// A tool's message ({ printed, shown }) as the page shows it, as an error:
// without the tool's final newline (a second line, after a background's size
// error, stays), and the page's next step after it, if any.
function say(message, next = '') {
  tell(ui.message, next ? `${message.shown}. ${next}` : message.shown, true);
}

const hex8 = (n) => n.toString(16).padStart(8, '0');

function draw(canvas, picture) {
  canvas.width = picture.width;
  canvas.height = picture.height;
  canvas.className = picture.kind === Kind.cardback ? 'cardback' : 'background';
  canvas.getContext('2d').putImageData(new ImageData(picture.rgba, picture.width, picture.height), 0, 0);
}

// The name the customised image is downloaded under: -custom before the extension.
function customName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)}-custom${name.slice(dot)}` : `${name}-custom`;
}

// The name of the patch from the original to the customised image.
function patchName(name) {
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}-custom.bps`;
}

// A name without its extension, and the extension.
function splitName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

// The name of the image patches make from the image name: each patch's name
// (without its extension) after the image's, before its extension: game-skin.gba.
function patchedName(name, files) {
  const [base, extension] = splitName(name);
  return base + files.map((file) => `-${splitName(file.name)[0]}`).join('') + extension;
}

// ---- The ROM image and its blocks

// The item of the list for a block, with its picture and the line tileview
// prints for it; removal says how many blocks follow it at the image's end
// when it can be removed.
function blockItem(block, originalLength, removal = null) {
  const item = document.createElement('li');
  item.dataset.offset = String(block.offset);
  item.dataset.tag = block.tag;
  item.dataset.length = String(block.length);
  const what = block.kind === Kind.cardback ? 'Card back' : 'Background';
  let picture;
  if (block.damaged) {
    // Cut short or not as the tools write it: there is no picture to show.
    picture = document.createElement('span');
    picture.className = `damaged ${block.kind === Kind.cardback ? 'cardback' : 'background'}`;
    picture.textContent = 'no picture';
  } else {
    picture = document.createElement('canvas');
    draw(picture, block);
    picture.setAttribute('role', 'img');
    picture.setAttribute('aria-label', `${what} at offset ${hex8(block.offset)}`);
  }
  const line = document.createElement('code');
  const reach = block.pastReach ? '  past 32 MiB: the handheld cannot read it' : '';
  line.textContent = `${hex8(block.offset)} ${block.tag} ${block.length} ${block.form}${reach}`;
  item.append(picture, line);
  if (block.offset >= originalLength) {
    const mark = document.createElement('span');
    mark.className = 'added';
    mark.textContent = 'added here';
    item.append(mark);
  }
  if (removal !== null) {
    // Removing a block cuts the image back to where it starts, as unskin does:
    // the blocks behind it go too.
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'remove';
    button.dataset.offset = String(block.offset);
    button.dataset.what = `the ${what.toLowerCase()} at offset ${hex8(block.offset)}` +
      (removal.after === 0 ? '' : ` and the ${removal.after === 1 ? 'block' : `${removal.after} blocks`} after it`);
    button.textContent = removal.after === 0 ? 'Remove'
      : `Remove, with the ${removal.after === 1 ? 'block' : `${removal.after} blocks`} after it`;
    button.setAttribute('aria-label', `${button.textContent}: ${what.toLowerCase()} at offset ${hex8(block.offset)}`);
    item.append(button);
  }
  return item;
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// Builds the list a part at a time, each part a short task of its own, while
// current() holds (a newer listing stops it); then says what the image holds.
async function showBlocks(reply, { name, originalLength }, current) {
  ui.blocks.replaceChildren();
  const { blocks, count, tail } = reply;
  // The blocks of ours at the end can be removed; the first of them is this one in the list.
  const firstRemovable = tail.count === 0 ? blocks.length : blocks.findIndex((block) => block.offset >= tail.start);
  const removal = (i) => (firstRemovable >= 0 && i >= firstRemovable ? { after: tail.count - 1 - (i - firstRemovable) }
                                                                      : null);
  for (let next = 0; next < blocks.length;) {
    const started = performance.now();
    const part = document.createDocumentFragment();
    while (next < blocks.length && performance.now() - started < kPartMilliseconds) {
      part.append(saveButtons(blockItem(blocks[next], originalLength, removal(next)), blocks[next]));
      ++next;
    }
    ui.blocks.append(part);
    if (next < blocks.length) {
      await nextTask();
      if (!current()) return;
    }
  }
  ui.blocks.setAttribute('aria-busy', 'false');
  listCardBacks(blocks, originalLength);
  ui.blocksNone.hidden = count !== 0;
  // Once blocks are added or removed, the list is of the copy the page holds:
  // the chosen file stays as it was.
  const customised = reply.length !== reply.original.length || !reply.original.whole;
  const image = customised ? `Your customised copy of ${name}` : name;
  const size = `${reply.length.toLocaleString('en')} bytes`;
  let status;
  if (count === 0) status = `${image}, ${size}. No blocks found.`;
  else if (count > blocks.length) status = `${image}, ${size}: ${count} blocks; the first ${blocks.length} are shown.`;
  else status = `${image}, ${size}: ${count} ${count === 1 ? 'block' : 'blocks'}.`;
  ui.romStatus.textContent = rom.hint ? `${status} ${rom.hint}` : status;
}

const tooLarge = (name) => `${name}: too large to hold in this browser tab.`;

function listingFailed(reply, { name }) {
  ui.blocks.replaceChildren();
  ui.blocks.setAttribute('aria-busy', 'false');
  ui.blocksNone.hidden = true;
  ui.romStatus.textContent = reply.failure === 'memory' ? tooLarge(name) : `${name}: ROM file could not be found.`;
}

// Asks the worker for the list of the image as it holds it now, and shows it
// while it is the latest listing of the ROM image chosen.
async function list(started) {
  const image = rom;
  const listing = ++listings;
  const current = () => listing === listings && rom.generation === image.generation;
  ui.blocks.setAttribute('aria-busy', 'true');
  const reply = await scan.ask({ type: 'list', limit: kShownBlocks, pictureBytes: kShownPictureBytes });
  if (!current()) return;
  const { name } = image;
  if (!reply.ok) {
    listingFailed(reply, { name });
  } else {
    setRom({ image: { length: reply.length, original: reply.original }, listed: reply.length });
    updateDownload();
    await showBlocks(reply, { name, originalLength: reply.original.length }, current);
    // What the patches chosen are to the image as it is now.
    if (current()) await showPatchesAgain();
  }
  if (current()) performance.measure('romskin-list', { start: started, end: performance.now() });
}

// The files chosen or dropped on the ROM image's box: the patches among them
// (by their content) go to the patches, the first other file is the ROM image.
async function romChosen() {
  const started = performance.now();
  const files = [...ui.rom.files];
  const starts = await Promise.all(files.map(fileStart));
  if (files.some((file, i) => ui.rom.files[i] !== file)) return;  // chosen again meanwhile
  const chosenPatches = files.filter((file, i) => isPatch(file, starts[i]));
  const at = files.findIndex((file, i) => !isPatch(file, starts[i]));
  if (chosenPatches.length === 0) return imageChosen(files[at], starts[at], started);
  ui.rom.value = '';
  // Only patches: the ROM image and its blocks stay as they are.
  await Promise.all([choosePatches(chosenPatches), at >= 0 ? imageChosen(files[at], starts[at], started) : null]);
}

// The ROM image chosen (none, if file is undefined), whose first bytes are start.
async function imageChosen(file, start, started) {
  clearMessage();
  // Work not downloaded is dropped only when the user says so.
  if (rom.unsaved && !confirm(`Your ${rom.name} has changes you have not downloaded. ` +
                              (file ? `Open ${file.name} instead, and drop them?` : 'Close it, and drop them?'))) {
    ui.rom.value = '';
    tell(ui.message, `Kept your ${rom.name} with its changes; ${file ? `${file.name} was not opened` : 'nothing changed'}. ` +
         'Download it first, then choose the other image.', false);
    return;
  }
  ui.blocksNone.hidden = true;
  ui.romEntries.hidden = true;
  // A zip archive (or an empty one): the ROM image in it is unpacked (zip.js) and held as if chosen.
  if (file && /^PK(\x03\x04|\x05\x06)/.test(start)) return zipChosen(file, started);
  await holdRom(file, file ? notARomImage(start) : null, started);
}

// Holds and lists file as the ROM image; note, what the status adds after the list.
async function holdRom(file, note, started) {
  // The worker reads the file and keeps the one copy of it; the page keeps none.
  rom = Object.freeze({ generation: ++generations, file: file ?? null, name: file?.name ?? '',
                        held: file ? scan.ask({ type: 'hold', file }) : null, failure: null, image: null,
                        listed: null, warned: null, hint: file ? note : null, patched: false, unsaved: false });
  updateDownload();
  // What was said of the last image's pictures is not about this one.
  ui.picturesMessage.textContent = '';
  if (!file) {
    ++listings;
    ui.blocks.replaceChildren();
    ui.romStatus.textContent = 'No ROM image chosen yet.';
    await showPatchesAgain();
    return;
  }
  ui.romStatus.textContent = `${file.name}: listing the blocks…`;
  const image = rom;
  const listed = list(started);
  const reply = await image.held;
  if (rom.generation === image.generation) {
    setRom({ failure: reply.ok ? null : reply.failure });
    updateDownload();
  }
  await listed;
}

// ---- A ROM image inside a zip archive

// No ROM image held, and words in its status line saying why or what next;
// the generation of this empty record.
function noRom(text) {
  ++listings;
  rom = Object.freeze({ generation: ++generations, file: null, name: '', held: null, failure: null, image: null,
                        listed: null, warned: null, hint: null, patched: false, unsaved: false });
  updateDownload();
  ui.picturesMessage.textContent = '';
  ui.blocks.replaceChildren();
  ui.romStatus.textContent = text;
  void showPatchesAgain();
  return rom.generation;
}

// The zip's entries that may be the ROM image, while it is the one chosen.
let zipShown = null;

// Reads the zip's table of contents: its one ROM image is taken, several are
// offered to choose from.
async function zipChosen(zip, started) {
  const generation = noRom(`${zip.name}: reading the zip archive…`);
  const read = await readZip(zip);
  if (rom.generation !== generation) return;
  if (!read.ok) return noRom(read.reason);
  const candidates = romCandidates(read.entries);
  if (candidates.length === 0) return noRom(`${zip.name} holds no files: there is no ROM image in it.`);
  if (candidates.length === 1) {
    return entryChosen(zip, candidates[0], `Taken from ${zip.name}, the one ROM image in it: ${candidates[0].name}.`,
                       started);
  }
  zipShown = { zip, candidates };
  const none = new Option('Choose one…', '');
  ui.romEntry.replaceChildren(none, ...candidates.map((entry, i) =>
    new Option(`${entry.name} (${entry.size.toLocaleString('en')} bytes)`, String(i))));
  ui.romEntries.hidden = false;
  noRom(`${zip.name} holds ${candidates.length} files that may be the ROM image: choose which one below.`);
}

// An entry of the zip shown, chosen from the list.
function zipEntryChosen() {
  const entry = zipShown?.candidates[Number(ui.romEntry.value)];
  if (ui.romEntries.hidden || !entry || ui.romEntry.value === '') return noRom('No ROM image chosen yet.');
  clearMessage();
  return entryChosen(zipShown.zip, entry, `Taken from ${zipShown.zip.name}: ${entry.name}.`, performance.now());
}

// Unpacks the entry and holds it as the ROM image, named after the entry.
async function entryChosen(zip, entry, note, started) {
  const generation = noRom(`${zip.name}: unpacking ${entry.name}…`);
  const unpacked = await unpack(zip, entry);
  if (rom.generation !== generation) return;
  if (!unpacked.ok) return noRom(unpacked.reason);
  await holdRom(unpacked.file, note, started);
}

// Removes the block at offset and every block behind it, as unskin does; what
// names them in the message.
async function remove(offset, what) {
  const image = rom;
  if (image.listed === null) return;  // a Remove button is there only once the image is listed
  const started = performance.now();
  const reply = await scan.ask({ type: 'remove', offset, length: image.listed });
  if (rom.generation !== image.generation) return;  // another image was chosen meanwhile
  const { name } = image;
  if (!reply.ok) {
    tell(ui.message, reply.failure === 'stale' ? 'The list had changed meanwhile: nothing removed.' : tooLarge(name),
         true);
  } else {
    setRom({ image: { length: reply.length, original: reply.original }, unsaved: true });
    tell(ui.message, `Removed: ${what}. Your customised copy of ${name} is now ` +
         `${reply.length.toLocaleString('en')} bytes long.`, false);
    updateDownload();
  }
  await list(started);
}

// ---- A patch and the blocks it adds

// The first bytes of a file, as text of one character a byte; empty if it cannot be read.
async function fileStart(file) {
  try {
    return String.fromCharCode(...new Uint8Array(await file.slice(0, 8).arrayBuffer()));
  } catch {
    return '';
  }
}

// A patch is a file that starts as a BPS patch does, whatever its name.
const isPatch = (file, start) => start.startsWith('BPS1');

// What a ROM image chosen plainly is instead, by its first bytes: a picture;
// null for anything else. The page only says so: the image
// is held and listed as the tools would take it.
function notARomImage(start) {
  const kinds = [['\x89PNG', 'a PNG picture'], ['\xff\xd8\xff', 'a JPEG picture'], ['GIF8', 'a GIF picture'],
                 ['BM', 'a BMP picture']];
  const found = kinds.find(([signature]) => start.startsWith(signature));
  if (!found) return null;
  return `It looks like ${found[1]}, not a ROM image: choose it under 2, Picture, and the game's ROM image here.`;
}

// The latest showing of each patch's element: a reply to an earlier one is dropped.
const showings = new WeakMap();

// The name the ROM image goes by as it is now (with -custom once changed on the page).
const imageNameNow = () => (rom.image && isChanged(rom) ? customName(rom.name) : rom.name);

// Shows in its element all that skinpatch show tells of a patch: its title,
// author and note, the original it expects, what the ROM image held is to it
// and the blocks it adds, with their pictures (another tool's patch is
// applied to the ROM image, its original, to see them), or why they are not
// listed. The worker reads the patch and holds the image.
async function showPatchFile(file, element, current) {
  const showing = (showings.get(element) ?? 0) + 1;
  showings.set(element, showing);
  const now = () => current() && showings.get(element) === showing;
  const status = element.querySelector('.status');
  const about = element.querySelector('.about');
  const blocks = element.querySelector('.blocks');
  status.textContent = `${file.name}: reading the patch…`;
  const withImage = rom.held !== null;
  const imageName = imageNameNow();
  const reply = await scan.ask({ type: 'showPatch', file, withImage, limit: kShownBlocks,
                                 pictureBytes: kShownPictureBytes });
  if (!now()) return;
  about.replaceChildren();
  blocks.replaceChildren();
  if (!reply.ok || reply.outcome === ShowPatchOutcome.Memory) {
    status.textContent = reply.failure === 'unreadable' ? `${file.name} could not be read.` : tooLarge(file.name);
    return;
  }
  const told = tellPatch(reply, { patchName: file.name, imageName });
  // Text only: the fields are the patch's own words.
  about.append(...told.about.map(({ part, text }) => {
    const line = document.createElement('p');
    line.className = part;
    line.textContent = text;
    return line;
  }));
  status.textContent = told.status;
  const part = document.createDocumentFragment();
  for (const block of reply.blocks) part.append(blockItem(block, Infinity));
  blocks.append(part);
}

// Shows every patch chosen again, against the ROM image as it is now.
function showPatchesAgain() {
  const { items } = patches;
  return Promise.all(items.map((item) => showPatchFile(item.file, item.element, () => patches.items.includes(item))));
}

// A patch's item in the list: its status, the blocks it adds, and buttons
// that move it up or down the order.
function patchItem(file) {
  const element = document.createElement('li');
  element.className = 'patch';
  element.dataset.name = file.name;
  const about = document.createElement('div');
  about.className = 'about';
  const status = document.createElement('p');
  status.className = 'status';
  const blocks = document.createElement('ol');
  blocks.className = 'blocks';
  blocks.setAttribute('aria-label', `Blocks ${file.name} adds`);
  const order = document.createElement('p');
  order.className = 'order';
  for (const [move, words] of [['up', 'Up'], ['down', 'Down']]) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.move = move;
    button.textContent = words;
    button.setAttribute('aria-label', `Move ${file.name} ${move}`);
    order.append(button);
  }
  element.append(about, status, order, blocks);
  return { file, element };
}

// Shows the patches in their order, with the order in words.
function showPatches() {
  const { items } = patches;
  ui.patches.replaceChildren(...items.map((item) => item.element));
  for (const [i, { element }] of items.entries()) {
    element.querySelector('.order').hidden = items.length < 2;
    element.querySelector('[data-move="up"]').disabled = i === 0;
    element.querySelector('[data-move="down"]').disabled = i === items.length - 1;
  }
  ui.patchStatus.textContent = items.length === 0 ? 'No patch chosen.'
    : items.length === 1 ? 'Apply applies it to the ROM image as it is now.'
      : `Applied in this order, each to the image the one before made: ${items.map((i) => i.file.name).join(', then ')}.`;
}

// New patches chosen: they replace those chosen before; the ROM image and its blocks stay as they are.
function choosePatches(files) {
  const chosen = Object.freeze({ generation: ++generations, items: Object.freeze(files.map(patchItem)), made: null });
  patches = chosen;
  ui.applyMessage.textContent = '';
  showPatches();
  // An item's reply is shown while it is among the patches chosen (in any order).
  return Promise.all(chosen.items.map((item) => showPatchFile(item.file, item.element,
                                                              () => patches.items.includes(item))));
}

// Moves a patch one place up or down the order.
function movePatch(element, move) {
  const items = [...patches.items];
  const at = items.findIndex((item) => item.element === element);
  const to = move === 'up' ? at - 1 : at + 1;
  if (at < 0 || to < 0 || to >= items.length) return;
  [items[at], items[to]] = [items[to], items[at]];
  patches = Object.freeze({ generation: ++generations, items: Object.freeze(items), made: null });
  showPatches();
  tell(ui.applyMessage, `${items[to].file.name} moved ${move}: it is applied ${ordinal(to)}.`, false);
}

const ordinal = (i) => ['first', 'second', 'third'][i] ?? `${i + 1}th`;

async function patchChosen() {
  await choosePatches([...ui.patch.files]);
}

// Why applying the patches stopped at one of them, in words, names the
// image's name at each step.
function applyFailure(reply, files, names) {
  const patchName = files[reply.index].name;
  const imageName = names[reply.index];
  const none = files.length > 1 ? 'Nothing was changed: none of the patches is applied.' : 'Nothing was changed.';
  const { applied } = reply;
  if (!reply.ok) {
    return reply.failure === 'unreadable' ? `${patchName} could not be read. ${none}`
      : `${imageName} is too large to patch in this browser tab. ${none}`;
  }
  switch (reply.outcome) {
    case ApplyOutcome.WrongSize:
      return `${imageName} is not the ROM image ${patchName} is for: it is ${applied.imageSize} bytes, the patch ` +
        `expects ${hex8(applied.sourceCrc)} (${applied.sourceSize} bytes). ${none} Choose the ROM image the patch ` +
        `was made from${reply.index > 0 ? ', or put the patches in the order they were made.' : '.'}`;
    case ApplyOutcome.Carries:
      return `${imageName} already carries the blocks of ${patchName}. ${none}`;
    case ApplyOutcome.WrongImage:
      return `${imageName} is not the ROM image ${patchName} is for: its CRC32 is ${hex8(applied.imageCrc)} ` +
        `(${applied.imageSize} bytes), the patch expects ${hex8(applied.sourceCrc)} (${applied.sourceSize} bytes). ` +
        `${none} Choose the ROM image the patch was made from` +
        (files.length > 1 ? ', or put the patches in the order they were made.' : '.');
    case ApplyOutcome.WrongResult:
      return `${patchName}: the result's CRC32 is ${hex8(applied.targetCrc)}, the patch expects ` +
        `${hex8(applied.expectedTargetCrc)}. ${none}`;
    case ApplyOutcome.Damaged:
      return `${patchName}: ${reply.message}. ${none}`;
    default:
      return `${imageName} patched by ${patchName} is too large to hold in this browser tab. ${none}`;
  }
}

// Applies the patches, in the order shown, to the image as it is now, in the
// worker, which holds it: the patched image becomes the page's image, or
// nothing changes and the page says why.
async function apply() {
  const image = rom;
  const { items } = patches;
  if (items.length === 0) return tell(ui.applyMessage, 'Choose a patch first.', true);
  if (!image.held) return tell(ui.applyMessage, 'Choose your ROM image first: the patches are applied to it.', true);
  // A second press on the image the same patches just made would add their blocks again.
  if (patches.made !== null && patches.made === image.image) {
    return tell(ui.applyMessage, `${image.name} is what ${items.length > 1 ? 'these patches' : 'this patch'} just ` +
                `made: applying ${items.length > 1 ? 'them' : 'it'} again would add the same blocks a second time. ` +
                'Nothing applied. To do that all the same, choose the patches again.', true);
  }
  const hold = await image.held;
  if (rom.generation !== image.generation) return tell(ui.applyMessage, 'Another ROM image was chosen meanwhile: ' +
                                                       'nothing applied. Press Apply again to patch it.', true);
  if (!hold.ok) {
    return tell(ui.applyMessage, hold.failure === 'memory' ? tooLarge(image.name)
      : `${image.name} could not be read: nothing applied.`, true);
  }
  const files = items.map((item) => item.file);
  // The image's name before each patch (with -custom once changed on the page), and after the last.
  const base = rom.image && isChanged(rom) ? customName(image.name) : image.name;
  const names = files.map((_, i) => patchedName(base, files.slice(0, i)));
  const name = patchedName(base, files);
  tell(ui.applyMessage, `Applying ${files.map((file) => file.name).join(', then ')}…`, false);
  const started = performance.now();
  const reply = await scan.ask({ type: 'apply', files });
  if (rom.generation !== image.generation) {
    return tell(ui.applyMessage, 'Another ROM image was chosen meanwhile: it is not patched. Press Apply again ' +
                'to patch it.', true);
  }
  if (!reply.ok || reply.outcome !== ApplyOutcome.Applied) return tell(ui.applyMessage, applyFailure(reply, files, names), true);
  performance.measure('romskin-apply', { start: started, end: performance.now() });
  setRom({ name, image: { length: reply.length, original: reply.original }, patched: true, unsaved: true, warned: null });
  updateDownload();
  // A skin patch stacked on blocks added to its original says so, as skinpatch apply does.
  const stacks = reply.stacked.map((blocks, i) => (blocks === null ? ''
    : ` ${files[i].name}: its blocks go after the ${blocks} bytes of blocks ${names[i]} has after the original.`));
  tell(ui.applyMessage, `Applied: ${name}, ${reply.length.toLocaleString('en')} bytes, is now the page's image, ` +
       `its blocks listed under 1. Add more under 2 and 3, or download it under 3.${stacks.join('')}`, false);
  await list(performance.now());
  // The image as listed is what these patches made, until it or they change.
  if (rom.generation === image.generation && patches.items === items) patches = Object.freeze({ ...patches, made: rom.image });
}

// ---- The picture and the block it makes
//
// The picture is read, decoded and converted in a worker of its own
// (picture-worker.js), once per picture: changing the kind or a choice makes
// the block again from the pixels it keeps. Choosing another picture ends that
// worker, and whatever it was doing, and starts a new one.

// Conversions ended unfinished by the choice of another picture.
let abandoned = 0;

const kindName = (kind) => (kind === Kind.cardback ? 'a card back' : 'a background');
const times = ({ width, height }) => `${width} × ${height}`;
const kFormatNames = { [Format.Png]: 'PNG', [Format.Bmp]: 'BMP', [Format.Jpeg]: 'JPEG', [Format.Gif]: 'GIF',
                       [Format.Tiff]: 'TIFF', [Format.WebP]: 'WebP' };
const formatName = (format) => kFormatNames[format] ?? 'unknown';

// What the page says when pixfit's conversion refuses a picture, for each of
// its outcomes, in the page's words (pixfit's own messages are the program's,
// and speak of its command line). Outcomes not here are shown in pixfit's words.
const kFitTexts = {
  [FitOutcome.PictureUnreadable]: ({ name }) => `Error: ${name} could not be read.`,
  [FitOutcome.OtherFormat]: ({ name, format }) =>
    `Error: ${name} is a ${formatName(format)} file. This page reads PNG, BMP, JPEG, GIF and WebP pictures, and those this browser shows: save it as PNG first.`,
  [FitOutcome.NotAPicture]: ({ name }) =>
    `Error: ${name} is not a picture this page reads. Choose a PNG, BMP, JPEG, GIF or WebP picture.`,
  [FitOutcome.WebPNotBuiltIn]: ({ name }) =>
    `Error: ${name} is a WebP file this browser could not decode: it may be damaged. Save it as PNG first.`,
  [FitOutcome.UnsupportedVariant]: ({ name, format }) =>
    `Error: ${name} is a kind of ${formatName(format)} file this page does not read. Save it as PNG first.`,
  [FitOutcome.Damaged]: ({ name, format }) => `Error: ${name} is a damaged or cut-short ${formatName(format)} file.`,
  [FitOutcome.TooLarge]: ({ name }) =>
    `Error: ${name} is too large. Pictures of up to 8192 pixels a side can be used.`,
  [FitOutcome.OutOfMemory]: ({ name }) => `Error: this browser tab has not enough memory to convert ${name}.`,
  [FitOutcome.WrongSize]: ({ size, kind }) =>
    `Error: the picture is ${times(size)}; ${kindName(kind)} is ${times(pictureSize[kind])}. ` +
    'Tick "Scale it to size" to resize it.',
  [FitOutcome.TooManyColours]: ({ colours }) =>
    `Error: the picture has ${colours} colours; a card back can have at most 15. ` +
    'Tick "Reduce it to 15 colours" to reduce them.',
};

// Said of a picture pixfit does not read, which the browser decoded instead.
const browserText = (name) =>
  `${name} was decoded by this browser, as pixfit does not read it here: the result can differ from pixfit's.`;

function fitText(fit, kind, name) {
  const text = kFitTexts[fit.outcome];
  return text ? text({ ...fit, kind, name }) : `Error: ${fit.message.shown}`;
}

// What the page chose for the picture, in words.
function choiceText(answer, kind) {
  const parts = [];
  if (answer.chosen.scale) {
    parts.push(`The picture is ${times(answer.fit.size)}, so it is scaled to ${times(pictureSize[kind])}`);
  }
  if (answer.chosen.reduce) {
    parts.push(`${parts.length ? 'it' : 'The picture'} has ${answer.chosen.colours} colours, so they are reduced ` +
               'to the 15 a card back can have');
  }
  return parts.length ? `${parts.join('; ')}. Change the choices above to convert it otherwise.` : '';
}

// pixfit's choices for the kind, as its command line would take them.
function fitOptions(kind) {
  const on = (name) => ui.fitChoices[name].checked;
  const card = kind === Kind.cardback;
  return {
    scale: on('scale'),
    reduce: card && on('reduce'),
    dither: on('dither'),
    red: !card && on('red'),
    fit: ui.fitMode.value,
    stretch: !card && on('stretch'),
    matte: parseInt(ui.matte.value.slice(1), 16),
    palette: card ? givenPalette() : null,
  };
}

// The model of the handheld's screen chosen beside its preview, remembered in
// the browser's storage; where there is none (it is turned off or refused), the
// choice lasts as long as the page.
const kScreenKey = 'romskin.screen-colours';
function rememberedScreenModel() {
  try {
    const model = localStorage.getItem(kScreenKey);
    return model !== null && Object.hasOwn(screenModels, model) ? model : defaultScreenModel;
  } catch {
    return defaultScreenModel;
  }
}

function rememberScreenModel(model) {
  try {
    localStorage.setItem(kScreenKey, model);
  } catch {
    // Nowhere to keep it: the choice holds until the page is closed.
  }
}

// The block shown in the previews ({ kind, width, height, screens }), drawn again when the model changes.
let shownBlock = null;
function drawScreen() {
  if (shownBlock === null) return;
  const { screens, ...size } = shownBlock;
  draw(ui.previewLcd, { ...size, rgba: screens[ui.screenColours.value] });
  ui.previewLcd.dataset.model = ui.screenColours.value;
}

function clearPreview(label) {
  shownBlock = null;
  const { width, height } = pictureSize[kindOf()];
  for (const canvas of [ui.preview, ui.previewLcd]) {
    canvas.width = width;
    canvas.height = height;
    canvas.className = 'empty';
  }
  ui.preview.setAttribute('aria-label', label);
  ui.previewLcd.setAttribute('aria-label', label);
}

// pixfit's choices apply to pictures that go through it, each to its kind.
function showFitChoices(route, unreadable = false) {
  const applies = route === 'pixfit';
  ui.fit.dataset.kind = ui.kind.value;
  showColoursKind();
  ui.fit.disabled = !applies;
  ui.fitNote.textContent = !picture || unreadable ? 'For pictures other than 16-colour BMP files.'
    : route === null ? ''
      : applies ? 'This picture goes through pixfit.'
        : 'A 16-colour BMP file goes in as it is, as deckskin and feltmat take it.';
}

// The picture chosen as it is now, with the kind and choices as they are now,
// made into a block by its worker once the picture is read: a new generation
// of it, shown. With choose, the worker chooses scale and reduce as the
// picture needs them.
function convert(choose) {
  if (!picture) return showPreview(null);
  const { worker, opened } = picture;
  const kind = kindOf();
  const options = fitOptions(kind);
  picture = Object.freeze({
    ...picture, generation: ++generations,
    conversion: opened.then((reply) => (reply.ok ? worker.ask({ type: 'make', kind, options, choose }) : reply)),
  });
  return showPreview(picture);
}

// Shows what the picture's conversion made, once it is made, while that picture is the current one.
async function showPreview(shown) {
  if (!shown) {
    showFitChoices(null);
    showUsed(null, '');
    clearPreview('No picture chosen yet');
    tell(ui.previewStatus, 'The previews show what the block will hold.', false);
    return;
  }
  const { file } = shown;
  showUsed(null, file.name);
  ui.preview.setAttribute('aria-busy', 'true');
  const answer = await shown.conversion;
  if (picture !== shown) return;  // a newer conversion is on its way
  const unreadable = answer.failure === 'unreadable';
  ui.preview.setAttribute('aria-busy', 'false');
  if (!answer.ok) {
    showFitChoices(null, unreadable);
    clearPreview('No preview');
    const text = unreadable ? toolMessage(kindOf(), Outcome.BitmapUnreadable).shown
      : fitText({ outcome: FitOutcome.OutOfMemory }, kindOf(), file.name);
    tell(ui.previewStatus, text, true);
    return;
  }
  const { kind } = answer;
  ui.pictureStep.dataset.decodes = String(answer.decodes);
  if (answer.route === 'pixfit') {
    ui.fitChoices.scale.checked = answer.options.scale;
    if (kind === Kind.cardback) ui.fitChoices.reduce.checked = answer.options.reduce;
  }
  showFitChoices(answer.route);
  if (!answer.made) {
    clearPreview('No preview');
    tell(ui.previewStatus, answer.message ? answer.message.shown : fitText(answer.fit, kind, file.name), true);
    return;
  }
  const size = { kind, width: pictureSize[kind].width, height: pictureSize[kind].height };
  draw(ui.preview, { ...size, rgba: answer.exact });
  shownBlock = { ...size, screens: answer.screens };
  drawScreen();
  showUsed(answer.gpl ?? null, file.name);
  const what = kind === Kind.cardback ? 'card back' : 'background';
  ui.preview.setAttribute('aria-label', `Exact colours of the ${what} made from ${file.name}`);
  ui.previewLcd.setAttribute('aria-label', `The ${what} made from ${file.name} as on the handheld's screen`);
  const chosen = answer.route === 'pixfit' ? choiceText(answer, kind) : '';
  tell(ui.previewStatus, `What the block will hold: ${answer.tag}, ${answer.length} bytes` +
       (answer.compressed ? ' compressed' : '') + '.' + (chosen ? ` ${chosen}` : '') +
       (answer.fit ? ` Converted by pixfit, in its words: ${answer.fit.summary}.` : '') +
       (answer.byBrowser ? ` ${browserText(file.name)}` : ''), false);
}

// Whether the user has chosen the kind ("It is"): until then it follows the pictures.
let kindChosen = false;

// The kind a picture of this size is: a block's exact size sets it; until the
// user chooses, a picture taller than wide is a card back and one wider than
// tall a background.
function kindForSize({ width, height }) {
  for (const kind of [Kind.cardback, Kind.background]) {
    if (width === pictureSize[kind].width && height === pictureSize[kind].height) return kind;
  }
  if (!kindChosen && height > width) return Kind.cardback;
  if (!kindChosen && width > height) return Kind.background;
  return kindOf();
}

// A new picture: its own worker reads and decodes it once and makes the
// block; the worker of the picture before is ended, with whatever it was doing.
async function pictureChosen() {
  const file = ui.picture.files[0];
  clearMessage();
  if (picture && picture.worker.end() > 0) ++abandoned;
  ui.pictureStep.dataset.abandoned = String(abandoned);
  if (!file) {
    picture = null;
    return showPreview(null);
  }
  const worker = connect(new URL('picture-worker.js', import.meta.url));
  const opened = worker.ask({ type: 'open', file });
  const chosen = Object.freeze({
    generation: ++generations, file, worker, opened,
    conversion: opened.then((reply) => {
      if (!reply.ok) return reply;
      const kind = kindForSize(reply.size);
      return worker.ask({ type: 'make', kind, options: fitOptions(kind), choose: true });
    }),
  });
  picture = chosen;
  showFitChoices(null);
  clearPreview('Reading the picture');
  tell(ui.previewStatus, `Reading ${file.name}…`, false);
  const reply = await opened;
  if (picture !== chosen) return;  // the kind or a choice changed meanwhile: that conversion is shown
  if (reply.ok) {
    ui.pictureStep.dataset.decodes = String(reply.decodes);
    ui.kind.value = kindForSize(reply.size) === Kind.cardback ? 'cardback' : 'background';
  }
  await showPreview(chosen);
}

// ---- Adding and downloading

// Whether the picture's file can still be read, as the tools read the file
// when they run: a file changed since it was chosen can no longer be.
async function stillReadable(file) {
  try {
    await file.slice(0, 1).arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

// The steps of a tool's run, in its order: the picture is there, the ROM
// image is there, the picture reads, converts, and the block is appended.
// Add waits for the ROM image to be held and the picture to be converted; if
// either changes meanwhile, it adds from the newest.
async function add() {
  for (;;) {
    const chosen = picture;
    const image = rom;
    if (!chosen) return say(toolMessage(kindOf(), Outcome.BitmapNotFound), 'Choose a picture first.');
    if (!image.held) return say(toolMessage(kindOf(), Outcome.RomNotFound), 'Choose your ROM image first.');
    const hold = await image.held;
    const opened = await chosen.opened;
    const readable = opened.failure !== 'unreadable' && await stillReadable(chosen.file);
    // What is timed is the wait for the conversion, if any, and the append.
    const started = performance.now();
    const answer = await chosen.conversion;
    if (picture !== chosen || rom.generation !== image.generation) continue;  // changed meanwhile: the newest
    const kind = answer.ok ? answer.kind : kindOf();
    const { name } = chosen.file;
    if (!hold.ok) {
      return hold.failure === 'memory' ? tell(ui.message, tooLarge(image.file.name), true)
        : say(toolMessage(kind, Outcome.RomNotFound));
    }
    if (!readable) return say(toolMessage(kind, Outcome.BitmapUnreadable));
    if (!answer.ok) return tell(ui.message, fitText({ outcome: FitOutcome.OutOfMemory }, kind, name), true);
    if (!answer.made) return answer.message ? say(answer.message) : tell(ui.message, fitText(answer.fit, kind, name), true);
    return append(answer, chosen, started);
  }
}

// Appends the block made, unless it would end past the handheld's reach and
// the user has not been warned of it yet, and lists the image again.
async function append(answer, chosen, started) {
  const image = rom;
  const length = image.image ? image.image.length : (await image.held).length;
  const end = length + answer.block.length;
  const addition = `${length}|${answer.kind}|${chosen.generation}|${answer.block.length}`;
  if (end > kHandheldRomBytes && image.warned !== addition) {
    setRom({ warned: addition });
    tell(ui.message, `This block would end ${end.toLocaleString('en')} bytes into the ROM image, past ` +
      '32 MiB: the handheld cannot read it. Press Add again to add it all the same.', true);
    return;
  }
  setRom({ warned: null });
  tell(ui.message, answer.message.shown, false);
  performance.measure('romskin-add', { start: started, end: performance.now() });
  // The worker holds the image: the block goes to it (not copied) and the list is made again.
  const block = answer.block.slice();
  const appended = scan.ask({ type: 'append', block }, [block.buffer]);
  const listed = list(started);
  const reply = await appended;
  if (reply.ok && rom.generation === image.generation && rom.image) {
    setRom({ image: { ...rom.image, length: reply.length }, unsaved: true });
    updateDownload();
  }
  await listed;
}

// Why there is no patch of the image as it is now, in words; null when there is one.
function noPatchBecause({ name, image }) {
  const { length, original } = image;
  if (!original.whole) {
    return `No patch: blocks that ${name} held were removed, and a patch can only add blocks to it.`;
  }
  if (length === original.length) return `No patch yet: no blocks have been added to ${name}.`;
  return null;
}

// A button's words, and a file name after them that is kept whole.
function label(button, words, name) {
  if (!name) {
    button.textContent = words;
    return;
  }
  const shown = document.createElement('span');
  shown.className = 'name';
  shown.textContent = name;
  button.replaceChildren(words, shown);
}

// Whether the worker holds the ROM image chosen; then its customised copy can be downloaded once it differs.
const isHeld = ({ file, failure, image }) => file !== null && failure === null && image !== null;
const isChanged = ({ image }) => image.length !== image.original.length || !image.original.whole;

// The name the image as it is now is downloaded under: a patched image by
// the patches' names, one changed since with -custom.
const downloadName = (image) => (isChanged(image) ? customName(image.name) : image.name);

function updateDownload() {
  const held = isHeld(rom);
  const changed = held && (isChanged(rom) || rom.patched);
  const { name } = rom;
  ui.download.disabled = !changed;
  label(ui.download, changed ? 'Download ' : 'Download the customised ROM image', changed ? downloadName(rom) : '');
  const why = held ? noPatchBecause(rom) : null;
  ui.downloadPatch.disabled = !held || why !== null;
  label(ui.downloadPatch, held && why === null ? 'Download a patch (.bps): ' : 'Download a patch (.bps)',
        held && why === null ? patchName(name) : '');
  // Through the share sheet where the browser can share files; else as a download, and its words say so.
  ui.sharePatch.disabled = ui.downloadPatch.disabled;
  const share = canShareFiles() ? 'Share the patch' : 'Share the patch as a download';
  label(ui.sharePatch, held && why === null ? `${share}: ` : share, held && why === null ? patchName(name) : '');
  ui.patchNote.textContent = held ? why ?? 'The patch adds these blocks to the original; skinpatch and any ' +
                                               'BPS patcher apply it.'
                                  : '';
}

// The patch from the original to the image as it is now, made in the worker,
// which holds both, byte for byte as skinpatch make writes it. The worker
// answers in order: a block being added is in it. With share, it goes to the
// system's share sheet, or is downloaded where files cannot be shared.
async function downloadPatch(share = false) {
  const image = rom;
  if (!isHeld(image)) return;
  const { name } = image;
  const reply = await scan.ask({ type: 'patch' });
  if (rom.generation !== image.generation) return;  // another image was chosen meanwhile
  if (!reply.ok) {
    tell(ui.message, tooLarge(name), true);
    return;
  }
  if (reply.outcome !== MakePatchOutcome.Made) {
    tell(ui.message, reply.outcome === null || reply.outcome === MakePatchOutcome.Shorter
      ? `No patch: blocks that ${name} held were removed, and a patch can only add blocks to it.`
      : reply.outcome === MakePatchOutcome.NothingAdded ? `No patch yet: no blocks have been added to ${name}.`
        : reply.outcome === MakePatchOutcome.NoRoom ? tooLarge(name)
          : `No patch: ${customName(name)}: ${reply.message}`, true);
    return;
  }
  const blob = new Blob([reply.patch], { type: 'application/octet-stream' });
  if (!share) {
    offer(blob, patchName(name));
    saved(image);
    return;
  }
  const shared = await shareOrOffer(blob, patchName(name), offer);
  if (!shared.error) saved(image);
  tell(ui.message, shared.text, shared.error);
}

// The customised image comes from the worker, which holds it, as a Blob.
async function download() {
  const image = rom;
  if (!isHeld(image)) return;
  const { name } = image;
  const reply = await scan.ask({ type: 'download' });
  if (rom.generation !== image.generation) return;  // another image was chosen meanwhile
  if (!reply.ok) {
    tell(ui.message, tooLarge(name), true);
    return;
  }
  offer(reply.blob, downloadName(rom));
  saved(image);
}

// The image was downloaded (or its patch): nothing of it is lost if another is chosen now.
function saved(image) {
  if (rom.generation === image.generation && rom.image?.length === image.image?.length) setRom({ unsaved: false });
}

// ---- Dropping files on the two boxes

function acceptDrops(zone, input) {
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    if (event.dataTransfer.files.length === 0) return;
    // Patches dropped on the ROM image's box are taken as patches there, by their content.
    input.files = event.dataTransfer.files;
    input.dispatchEvent(new Event('change'));
  });
}
// Files shared to the page or opened with it: each goes where it would be
// chosen, a patch as a patch, a picture as the picture, anything else as the
// ROM image.
async function received(files) {
  if (files.length === 0) {
    tell(ui.message, 'Nothing was received from the share sheet: share the picture or the patch again.', true);
    return;
  }
  // Several patches received together are chosen together, in the order received.
  const chosen = new Map();
  for (const file of files) {
    const start = await fileStart(file);
    const input = isPatch(file, start) ? ui.patch
      : file.type.startsWith('image/') || notARomImage(start) ? ui.picture : ui.rom;
    if (!chosen.has(input)) chosen.set(input, new DataTransfer());
    if (input === ui.patch || chosen.get(input).items.length === 0) chosen.get(input).items.add(file);
  }
  for (const [input, transfer] of chosen) {
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));
  }
}

// A file dropped anywhere else would replace the page.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

// How many handlers are still at work, on the root element, so that scripts
// driving the page can wait until it has settled.
let pending = 0;
function tracked(handler) {
  return (event) => {
    document.documentElement.dataset.pending = String(++pending);
    Promise.resolve(handler(event)).finally(() => {
      document.documentElement.dataset.pending = String(--pending);
    });
  };
}

async function start() {
  // start.js found already that the page cannot start; otherwise it knows now that the modules run.
  if (document.documentElement.dataset.state === 'failed') return;
  document.documentElement.dataset.state = 'starting';
  // The scan worker's module loaded: the page can work.
  const started = await scan.ask({ type: 'start', outcomes: kOwnOutcomes });
  toolMessages = started.messages;
  if (!started.ok) {
    cannotStart('This page cannot start: its WebAssembly module did not load (the browser may not run ' +
                'WebAssembly, or a setting or an extension blocks it). Reload the page; if it stays so, open ' +
                'it in a current Chrome, Edge, Firefox or Safari.');
    return;
  }
  if (document.documentElement.dataset.state === 'failed') return;
  const onRom = tracked(romChosen);
  const onPicture = tracked(pictureChosen);
  ui.rom.addEventListener('change', onRom);
  ui.romEntry.addEventListener('change', tracked(zipEntryChosen));
  ui.picture.addEventListener('change', onPicture);
  // A new kind: the page chooses again what the picture needs; a choice changed is the user's.
  ui.kind.addEventListener('change', tracked(() => {
    kindChosen = true;
    clearMessage();
    return convert(true);
  }));
  ui.fit.addEventListener('change', tracked(() => {
    clearMessage();
    return convert(false);
  }));
  ui.screenColours.value = rememberedScreenModel();
  ui.screenColours.addEventListener('change', () => {
    rememberScreenModel(ui.screenColours.value);
    drawScreen();
  });
  ui.add.addEventListener('click', tracked(() => inTurn(add)));
  ui.download.addEventListener('click', tracked(() => inTurn(download)));
  ui.downloadPatch.addEventListener('click', tracked(() => inTurn(downloadPatch)));
  ui.sharePatch.addEventListener('click', tracked(() => inTurn(() => downloadPatch(true))));
  updateDownload();  // the share button's words say whether it shares or downloads
  const onPatch = tracked(patchChosen);
  ui.patch.addEventListener('change', onPatch);
  ui.apply.addEventListener('click', tracked(() => inTurn(apply)));
  ui.patches.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-move]');
    if (button) movePatch(button.closest('li.patch'), button.dataset.move);
  });
  ui.blocks.addEventListener('click', (event) => {
    const button = event.target.closest('button.remove');
    if (button) tracked(() => remove(Number(button.dataset.offset), button.dataset.what))(event);
  });
  startColours({ tell, scan, listedLength: () => rom.listed, tracked, changed: () => {
    clearMessage();
    return convert(false);
  } });
  startBlockPictures({ tell, scan, listedLength: () => rom.listed, tracked });
  acceptDrops(ui.romStep, ui.rom);
  acceptDrops(ui.patchStep, ui.patch);
  acceptDrops(ui.pictureStep, ui.picture);
  document.documentElement.dataset.pending = '0';
  // Files chosen before the page was ready (or kept by the browser on reload).
  if (ui.rom.files.length > 0) onRom();
  if (ui.patch.files.length > 0) onPatch();
  if (ui.picture.files.length > 0) onPicture();
  else showPreview(null);
  const shared = await takeShared();
  if (shared) tracked(() => received(shared))();
  onLaunch(tracked(received));
  document.documentElement.dataset.state = 'ready';
  performance.mark('romskin-ready');
}

start();

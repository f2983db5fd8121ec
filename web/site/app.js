// The page: a ROM image and its blocks, a picture and the block it makes,
// adding, removing and downloading, and the blocks a patch adds. The conversions and the listing are the core's
// (core.js); the ROM image is held and listed in a worker, so a large image
// never holds up the page, and the list is built a part at a time.
import {
  loadCore, kHandheldRomBytes, Kind, MakePatchOutcome, Outcome, FitOutcome, Format, pictureSize, ShowPatchOutcome,
} from './core.js';
import { cannotStart, startWorker } from './startup.js';

const $ = (id) => document.getElementById(id);
const ui = {
  rom: $('rom'),
  romStep: $('rom-step'),
  romStatus: $('rom-status'),
  blocks: $('blocks'),
  blocksNone: $('blocks-none'),
  picture: $('picture'),
  pictureStep: $('picture-step'),
  kind: $('kind'),
  preview: $('preview'),
  previewLcd: $('preview-lcd'),
  previewStatus: $('preview-status'),
  add: $('add'),
  download: $('download'),
  downloadPatch: $('download-patch'),
  patchNote: $('patch-note'),
  patch: $('patch'),
  patchStep: $('patch-step'),
  patchStatus: $('patch-status'),
  patchBlocks: $('patch-blocks'),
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

const state = {
  core: null,
  // The ROM image: { name } once the worker holds it, { name, failure } if it
  // could not ('unreadable' or 'memory'), null before one is chosen.
  rom: null,
  romFile: null,    // the file it was read from
  romHeld: null,    // the promise of the worker's answer to holding it
  // The image as the worker holds it now: { length, original: { length,
  // whole } }, from its latest answer; null while it holds none.
  image: null,
  // The latest listing: its length and the blocks of ours at its end ({ start, count }).
  listed: null,
  warned: null,     // the addition past 32 MiB the user was warned of
  // The picture: { file, bytes }, { file, unreadable: true } or null.
  picture: null,
  requests: 0,      // number of the latest request to the worker
  listing: 0,       // number of the latest listing
};

const worker = startWorker(new URL('scan-worker.js', import.meta.url));
const replies = new Map();
worker.onmessage = ({ data }) => {
  const resolve = replies.get(data.id);
  replies.delete(data.id);
  if (resolve) resolve(data);
};
// A worker that fails (out of memory, say) answers every open request so.
worker.onerror = () => {
  for (const [id, resolve] of replies) resolve({ id, ok: false, failure: 'memory' });
  replies.clear();
};
// Sends the worker a request, handing it the buffers in transfer; the promise of its answer.
function ask(request, transfer = []) {
  request.id = ++state.requests;
  return new Promise((resolve) => {
    replies.set(request.id, resolve);
    worker.postMessage(request, transfer);
  });
}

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

// A message ({ printed, shown }) as the page shows it: without the tool's
// final newline (a second line, after a background's size error, stays). Any
// message but a block added is an error.
function say(message, error = true) {
  tell(ui.message, message.shown, error);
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
      part.append(blockItem(blocks[next], originalLength, removal(next)));
      ++next;
    }
    ui.blocks.append(part);
    if (next < blocks.length) {
      await nextTask();
      if (!current()) return;
    }
  }
  ui.blocks.setAttribute('aria-busy', 'false');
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
  ui.romStatus.textContent = status;
}

const tooLarge = (name) => `${name}: too large to hold in this browser tab.`;

function listingFailed(reply, { name }) {
  ui.blocks.replaceChildren();
  ui.blocks.setAttribute('aria-busy', 'false');
  ui.blocksNone.hidden = true;
  ui.romStatus.textContent = reply.failure === 'memory' ? tooLarge(name) : `${name}: ROM file could not be found.`;
}

// Asks the worker for the list of the image chosen as file, as it holds it now, and shows it.
async function list(file, started) {
  const listing = ++state.listing;
  const current = () => listing === state.listing;  // false once a newer listing is on its way
  ui.blocks.setAttribute('aria-busy', 'true');
  const reply = await ask({ type: 'list', limit: kShownBlocks, pictureBytes: kShownPictureBytes });
  if (!current()) return;
  const image = { name: file.name, originalLength: file.size };
  if (!reply.ok) {
    listingFailed(reply, image);
  } else {
    state.listed = { length: reply.length, tail: reply.tail };
    state.image = { length: reply.length, original: reply.original };
    updateDownload();
    await showBlocks(reply, image, current);
  }
  if (current()) performance.measure('romskin-list', { start: started, end: performance.now() });
}

async function romChosen() {
  const started = performance.now();
  clearMessage();
  ui.blocksNone.hidden = true;
  let file = ui.rom.files[0];
  // A patch is shown as the blocks it adds, without a ROM image.
  if (file && await isPatch(file)) {
    if (ui.rom.files[0] !== file) return;
    await showPatchFile(file);
    ui.rom.value = '';
    file = undefined;
  }
  state.rom = null;
  state.image = null;
  state.listed = null;
  state.warned = null;
  updateDownload();
  if (!file) {
    state.romHeld = null;
    ++state.listing;
    ui.blocks.replaceChildren();
    ui.romStatus.textContent = 'No ROM image chosen yet.';
    return;
  }
  ui.romStatus.textContent = `${file.name}: listing the blocks…`;
  state.romFile = file;
  // The worker reads the file and keeps the one copy of it; the page keeps none.
  const held = ask({ type: 'hold', file });
  state.romHeld = held;
  const listed = list(file, started);
  const reply = await held;
  if (state.romHeld === held) {  // no other image was chosen meanwhile
    state.rom = reply.ok ? { name: file.name } : { name: file.name, failure: reply.failure };
    updateDownload();
  }
  await listed;
}

// Removes the block at offset and every block behind it, as unskin does.
async function remove(offset) {
  const held = state.romHeld;
  if (!state.listed || !held) return;
  const started = performance.now();
  const reply = await ask({ type: 'remove', offset, length: state.listed.length });
  if (state.romHeld !== held) return;
  if (!reply.ok) {
    tell(ui.message, reply.failure === 'memory' ? tooLarge(state.romFile.name)
      : 'The list had changed meanwhile: nothing removed.', true);
  } else {
    state.image = { length: reply.length, original: reply.original };
    tell(ui.message, `Removed: your customised copy of ${state.romFile.name} is now ` +
         `${reply.length.toLocaleString('en')} bytes long.`, false);
    updateDownload();
  }
  await list(state.romFile, started);
}

// ---- A patch and the blocks it adds

// A patch is a file named .bps or one that starts as a BPS patch does.
async function isPatch(file) {
  if (/\.bps$/i.test(file.name)) return true;
  try {
    const start = new Uint8Array(await file.slice(0, 4).arrayBuffer());
    return String.fromCharCode(...start) === 'BPS1';
  } catch {
    return false;
  }
}

let patchShown = 0;  // number of the latest patch shown

// Shows the blocks a patch adds, with their pictures, as skinpatch show lists
// them, or what is wrong with it.
async function showPatchFile(file) {
  const shown = ++patchShown;
  ui.patchBlocks.replaceChildren();
  ui.patchStatus.textContent = `${file.name}: reading the patch…`;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    bytes = null;
  }
  if (shown !== patchShown) return;
  if (bytes === null) {
    ui.patchStatus.textContent = `${file.name} could not be read.`;
    return;
  }
  const reply = state.core.showPatch(bytes, { limit: kShownBlocks, pictureBytes: kShownPictureBytes });
  if (reply.outcome === ShowPatchOutcome.Memory) {
    ui.patchStatus.textContent = tooLarge(file.name);
    return;
  }
  if (reply.outcome !== ShowPatchOutcome.Listed) {
    ui.patchStatus.textContent = `${file.name}: ${reply.message}`;
    return;
  }
  const part = document.createDocumentFragment();
  for (const block of reply.blocks) part.append(blockItem(block, Infinity));
  ui.patchBlocks.append(part);
  const { count, blocks } = reply;
  const what = `${count} ${count === 1 ? 'block' : 'blocks'}`;
  ui.patchStatus.textContent = count > blocks.length
    ? `${file.name} adds ${what}; the first ${blocks.length} are shown.` : `${file.name} adds ${what}.`;
}

async function patchChosen() {
  const file = ui.patch.files[0];
  if (!file) {
    ++patchShown;
    ui.patchBlocks.replaceChildren();
    ui.patchStatus.textContent = 'No patch chosen.';
    return;
  }
  await showPatchFile(file);
}

// ---- The picture and the block it makes
//
// The picture is read, decoded and converted in a worker of its own
// (picture-worker.js), once per picture: changing the kind or a choice makes
// the block again from the pixels it keeps. Choosing another picture ends that
// worker, and whatever it was doing, and starts a new one.

const pictures = {
  worker: null,
  replies: new Map(),
  requests: 0,
  abandoned: 0,  // conversions ended unfinished by the choice of another picture
  latest: null,  // the promise of the answer for the picture, kind and choices shown now
};

function startPictureWorker() {
  if (pictures.worker) {
    pictures.worker.terminate();
    if (pictures.replies.size > 0) ++pictures.abandoned;
    for (const resolve of pictures.replies.values()) resolve({ abandoned: true });
    pictures.replies.clear();
  }
  ui.pictureStep.dataset.abandoned = String(pictures.abandoned);
  const worker = startWorker(new URL('picture-worker.js', import.meta.url));
  worker.onmessage = ({ data }) => {
    const resolve = pictures.replies.get(data.id);
    pictures.replies.delete(data.id);
    if (resolve) resolve(data);
  };
  // A worker that fails (out of memory, say) answers every open request so.
  worker.onerror = () => {
    for (const resolve of pictures.replies.values()) resolve({ failed: true });
    pictures.replies.clear();
  };
  pictures.worker = worker;
}

function askPicture(request) {
  request.id = ++pictures.requests;
  const worker = pictures.worker;
  return new Promise((resolve) => {
    pictures.replies.set(request.id, resolve);
    worker.postMessage(request);
  });
}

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
    `Error: ${name} is a ${formatName(format)} file. This page reads PNG, BMP, JPEG and GIF pictures: save it as PNG first.`,
  [FitOutcome.NotAPicture]: ({ name }) =>
    `Error: ${name} is not a picture this page reads. Choose a PNG, BMP, JPEG or GIF picture.`,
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
  };
}

function clearPreview(label) {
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
function showFitChoices(route) {
  const picture = state.picture;
  const applies = route === 'pixfit';
  ui.fit.dataset.kind = ui.kind.value;
  ui.fit.disabled = !applies;
  ui.fitNote.textContent = !picture || picture.unreadable ? 'For pictures other than 16-colour BMP files.'
    : route === null ? ''
      : applies ? 'This picture goes through pixfit.'
        : 'A 16-colour BMP file goes in as it is, as deckskin and feltmat take it.';
}

// The picture, kind and choices as they are now, made into a block by the
// worker; the promise of its answer is kept for Add. With choose, the worker
// chooses scale and reduce as the picture needs them.
async function showPreview(choose = false) {
  const picture = state.picture;
  if (!picture) {
    pictures.latest = null;
    showFitChoices(null);
    clearPreview('No picture chosen yet');
    tell(ui.previewStatus, 'The previews show what the block will hold.', false);
    return;
  }
  if (picture.unreadable) {
    pictures.latest = null;
    showFitChoices(null);
    clearPreview('No preview');
    tell(ui.previewStatus, state.core.message(kindOf(), Outcome.BitmapUnreadable).shown, true);
    return;
  }
  const kind = kindOf();
  const asked = askPicture({ type: 'make', kind, options: fitOptions(kind), choose });
  pictures.latest = asked;
  ui.preview.setAttribute('aria-busy', 'true');
  const answer = await asked;
  if (pictures.latest !== asked) return;  // a newer answer is on its way
  ui.preview.setAttribute('aria-busy', 'false');
  if (answer.abandoned) return;
  if (answer.failed) {
    clearPreview('No preview');
    tell(ui.previewStatus, fitText({ outcome: FitOutcome.OutOfMemory }, kind, picture.file.name), true);
    return;
  }
  ui.pictureStep.dataset.decodes = String(answer.decodes);
  if (answer.route === 'pixfit') {
    ui.fitChoices.scale.checked = answer.options.scale;
    if (kind === Kind.cardback) ui.fitChoices.reduce.checked = answer.options.reduce;
  }
  showFitChoices(answer.route);
  if (!answer.made) {
    clearPreview('No preview');
    const text = answer.message ? answer.message.shown : fitText(answer.fit, kind, picture.file.name);
    tell(ui.previewStatus, text, true);
    return;
  }
  const shown = { kind, width: pictureSize[kind].width, height: pictureSize[kind].height };
  draw(ui.preview, { ...shown, rgba: answer.exact });
  draw(ui.previewLcd, { ...shown, rgba: answer.lcd });
  const what = kind === Kind.cardback ? 'card back' : 'background';
  ui.preview.setAttribute('aria-label', `Exact colours of the ${what} made from ${picture.file.name}`);
  ui.previewLcd.setAttribute('aria-label', `The ${what} made from ${picture.file.name} as on the handheld's screen`);
  const chosen = answer.route === 'pixfit' ? choiceText(answer, kind) : '';
  tell(ui.previewStatus, `What the block will hold: ${answer.tag}, ${answer.length} bytes` +
       (answer.compressed ? ' compressed' : '') + '.' + (chosen ? ` ${chosen}` : '') +
       (answer.fit ? ` Converted by pixfit, in its words: ${answer.fit.summary}.` : ''), false);
}

async function pictureChosen() {
  const file = ui.picture.files[0];
  clearMessage();
  startPictureWorker();
  pictures.latest = null;
  if (!file) {
    state.picture = null;
    return showPreview();
  }
  state.picture = { file };
  showFitChoices(null);
  clearPreview('Reading the picture');
  tell(ui.previewStatus, `Reading ${file.name}…`, false);
  const opened = await askPicture({ type: 'open', file });
  if (opened.abandoned || ui.picture.files[0] !== file) return;
  if (opened.unreadable || opened.failed) {
    state.picture = { file, unreadable: true };
    return showPreview();
  }
  ui.pictureStep.dataset.decodes = String(opened.decodes);
  // A picture of a block's exact size sets the kind.
  for (const kind of [Kind.cardback, Kind.background]) {
    const { width, height } = pictureSize[kind];
    if (opened.size.width === width && opened.size.height === height) {
      ui.kind.value = kind === Kind.cardback ? 'cardback' : 'background';
    }
  }
  await showPreview(true);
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
async function add() {
  const kind = kindOf();
  const core = state.core;
  const picture = state.picture;
  if (!picture) return say(core.message(kind, Outcome.BitmapNotFound));
  const held = state.romHeld;
  const hold = held ? await held : null;
  if (!hold || hold.failure === 'unreadable') return say(core.message(kind, Outcome.RomNotFound));
  if (!hold.ok) {
    tell(ui.message, tooLarge(state.romFile.name), true);
    return;
  }
  const readable = !picture.unreadable && await stillReadable(picture.file);
  if (state.romHeld !== held) return;  // another image was chosen meanwhile
  if (!readable) return say(core.message(kind, Outcome.BitmapUnreadable));
  // The conversion was made when the picture and its choices were; what is
  // timed is the wait for it, if any, and the append.
  const started = performance.now();
  const asked = pictures.latest;
  const answer = asked ? await asked : { abandoned: true };
  if (state.picture !== picture || pictures.latest !== asked || answer.abandoned) return;
  if (answer.failed) return tell(ui.message, fitText({ outcome: FitOutcome.OutOfMemory }, kind, picture.file.name), true);
  if (!answer.made) {
    return answer.message ? say(answer.message) : tell(ui.message, fitText(answer.fit, kind, picture.file.name), true);
  }
  // A block the handheld would not reach is added only when asked again.
  const length = state.image ? state.image.length : hold.length;
  const end = length + answer.block.length;
  const addition = `${length}|${kind}|${picture.file.name}|${answer.block.length}`;
  if (end > kHandheldRomBytes && state.warned !== addition) {
    state.warned = addition;
    tell(ui.message, `This block would end ${end.toLocaleString('en')} bytes into the ROM image, past ` +
      '32 MiB: the handheld cannot read it. Press Add again to add it all the same.', true);
    return;
  }
  state.warned = null;
  say(answer.message, false);
  performance.measure('romskin-add', { start: started, end: performance.now() });
  // The worker holds the image: the block goes to it (not copied) and the list is made again.
  const block = answer.block.slice();
  const appended = ask({ type: 'append', block }, [block.buffer]);
  const listed = list(state.romFile, started);
  const reply = await appended;
  if (reply.ok && state.romHeld === held && state.image) {
    state.image = { ...state.image, length: reply.length };
    updateDownload();
  }
  await listed;
}

// Why there is no patch of the image as it is now, in words; null when there is one.
function noPatchBecause() {
  const { name } = state.rom;
  const { length, original } = state.image;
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

function updateDownload() {
  const held = state.rom !== null && !state.rom.failure && state.image !== null;
  const changed = held && (state.image.length !== state.image.original.length || !state.image.original.whole);
  ui.download.disabled = !changed;
  label(ui.download, changed ? 'Download ' : 'Download the customised ROM image',
        changed ? customName(state.rom.name) : '');
  const why = held ? noPatchBecause() : null;
  ui.downloadPatch.disabled = !held || why !== null;
  label(ui.downloadPatch, held && why === null ? 'Download a patch (.bps): ' : 'Download a patch (.bps)',
        held && why === null ? patchName(state.rom.name) : '');
  ui.patchNote.textContent = held ? why ?? 'The patch adds these blocks to the original; skinpatch and any ' +
                                               'BPS patcher apply it.'
                                  : '';
}

// Offers bytes (a Blob) for download under name.
function offer(blob, name) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// The patch from the original to the image as it is now, made in the worker,
// which holds both, byte for byte as skinpatch make writes it.
async function downloadPatch() {
  if (ui.downloadPatch.disabled) return;
  const name = patchName(state.rom.name);
  const reply = await ask({ type: 'patch' });
  if (!reply.ok) {
    tell(ui.message, tooLarge(state.romFile.name), true);
    return;
  }
  if (reply.outcome !== MakePatchOutcome.Made) {
    tell(ui.message, reply.outcome === null || reply.outcome === MakePatchOutcome.Shorter
      ? `No patch: blocks that ${state.rom.name} held were removed, and a patch can only add blocks to it.`
      : reply.outcome === MakePatchOutcome.NothingAdded ? `No patch yet: no blocks have been added to ${state.rom.name}.`
        : reply.outcome === MakePatchOutcome.NoRoom ? tooLarge(state.romFile.name)
          : `No patch: ${customName(state.rom.name)}: ${reply.message}`, true);
    return;
  }
  offer(new Blob([reply.patch], { type: 'application/octet-stream' }), name);
}

// The customised image comes from the worker, which holds it, as a Blob.
async function download() {
  if (ui.download.disabled) return;
  const name = customName(state.rom.name);
  const reply = await ask({ type: 'download' });
  if (!reply.ok) {
    tell(ui.message, tooLarge(state.romFile.name), true);
    return;
  }
  offer(reply.blob, name);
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
    // A patch dropped on the ROM image's box is shown as a patch.
    const target = input === ui.rom && /\.bps$/i.test(event.dataTransfer.files[0].name) ? ui.patch : input;
    target.files = event.dataTransfer.files;
    target.dispatchEvent(new Event('change'));
  });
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
  try {
    state.core = await loadCore();
  } catch {
    cannotStart('This page cannot start: its WebAssembly module did not load (the browser may not run ' +
                'WebAssembly, or a setting or an extension blocks it). Reload the page; if it stays so, open ' +
                'it in a current Chrome, Edge, Firefox or Safari.');
    return;
  }
  if (document.documentElement.dataset.state === 'failed') return;
  const onRom = tracked(romChosen);
  const onPicture = tracked(pictureChosen);
  ui.rom.addEventListener('change', onRom);
  ui.picture.addEventListener('change', onPicture);
  // A new kind: the page chooses again what the picture needs; a choice changed is the user's.
  ui.kind.addEventListener('change', tracked(() => {
    clearMessage();
    return showPreview(true);
  }));
  ui.fit.addEventListener('change', tracked(() => {
    clearMessage();
    return showPreview(false);
  }));
  ui.add.addEventListener('click', tracked(add));
  ui.download.addEventListener('click', tracked(download));
  ui.downloadPatch.addEventListener('click', tracked(downloadPatch));
  const onPatch = tracked(patchChosen);
  ui.patch.addEventListener('change', onPatch);
  ui.blocks.addEventListener('click', (event) => {
    const button = event.target.closest('button.remove');
    if (button) tracked(() => remove(Number(button.dataset.offset)))(event);
  });
  acceptDrops(ui.romStep, ui.rom);
  acceptDrops(ui.patchStep, ui.patch);
  acceptDrops(ui.pictureStep, ui.picture);
  document.documentElement.dataset.pending = '0';
  // Files chosen before the page was ready (or kept by the browser on reload).
  if (ui.rom.files.length > 0) onRom();
  if (ui.patch.files.length > 0) onPatch();
  if (ui.picture.files.length > 0) onPicture();
  else showPreview();
  document.documentElement.dataset.state = 'ready';
  performance.mark('romskin-ready');
}

start();

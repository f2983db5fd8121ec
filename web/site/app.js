// The page: a ROM image and its blocks, a picture and the block it makes,
// adding, removing and downloading, and the blocks a patch adds. The conversions and the listing are the core's
// (core.js); the ROM image is held and listed in a worker, so a large image
// never holds up the page, and the list is built a part at a time.
import { loadCore, kHandheldRomBytes, Kind, MakePatchOutcome, Outcome, pictureSize, ShowPatchOutcome } from './core.js';

const $ = (id) => document.getElementById(id);
const ui = {
  rom: $('rom'),
  romStep: $('rom-step'),
  romStatus: $('rom-status'),
  blocks: $('blocks'),
  picture: $('picture'),
  pictureStep: $('picture-step'),
  kind: $('kind'),
  preview: $('preview'),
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
    scale: $('fit-scale'), reduce: $('fit-reduce'), dither: $('fit-dither'), grey: $('fit-grey'),
    stretch: $('fit-stretch'),
  },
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

const worker = new Worker(new URL('scan-worker.js', import.meta.url), { type: 'module' });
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

// A message ({ printed, shown }) as the page shows it: without the tool's
// final newline (a second line, after a background's size error, stays).
function say(message) {
  ui.message.textContent = message.shown;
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
  const size = `${reply.length.toLocaleString('en')} bytes`;
  let status;
  if (count === 0) status = `${name}, ${size}. No blocks found`;
  else if (count > blocks.length) status = `${name}, ${size}: ${count} blocks; the first ${blocks.length} are shown.`;
  else status = `${name}, ${size}: ${count} ${count === 1 ? 'block' : 'blocks'}.`;
  ui.romStatus.textContent = status;
}

const tooLarge = (name) => `${name}: too large to hold in this browser tab.`;

function listingFailed(reply, { name }) {
  ui.blocks.replaceChildren();
  ui.blocks.setAttribute('aria-busy', 'false');
  ui.romStatus.textContent = reply.failure === 'memory' ? tooLarge(name) : `${name}: ROM file could not be found`;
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
    ui.message.textContent = reply.failure === 'memory' ? tooLarge(state.romFile.name)
      : 'The list had changed meanwhile: nothing removed.';
  } else {
    state.image = { length: reply.length, original: reply.original };
    ui.message.textContent = `Removed: ${state.romFile.name} is now ${reply.length.toLocaleString('en')} bytes long.`;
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
    ui.patchStatus.textContent = `${file.name} could not be read`;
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

// A 16-colour BMP file goes through the tools' own reader and gets their
// messages; any other picture goes through pixfit's conversion first.
function isFourBitBmp(bytes) {
  return bytes.length >= 30 && bytes[0] === 0x42 && bytes[1] === 0x4d && (bytes[28] | (bytes[29] << 8)) === 4;
}
const throughPixfit = (bytes) => !isFourBitBmp(bytes);

// pixfit's choices for the kind, as its command line would take them.
function fitOptions(kind) {
  const on = (name) => ui.fitChoices[name].checked;
  const card = kind === Kind.cardback;
  return {
    scale: on('scale'),
    reduce: card && on('reduce'),
    dither: on('dither'),
    grey: !card && on('grey'),
    stretch: !card && on('stretch'),
    matte: parseInt(ui.matte.value.slice(1), 16),
  };
}

// The picture's bytes made into a block of the kind, as the tools make it:
// { block, message, fitted }. block is null when the picture is refused, and
// message is then what the tool (or pixfit) says; fitted is pixfit's account
// of what it did, when the picture went through it.
function convert(kind, bytes, name) {
  const core = state.core;
  let bitmap = bytes;
  let fitted = null;
  if (throughPixfit(bytes)) {
    const fit = core.fit(kind, bytes, fitOptions(kind), name);
    if (fit.bmp === null) return { block: null, message: fit.message, fitted: null, size: fit.size };
    bitmap = fit.bmp;
    fitted = fit.summary;
  }
  const made = core.makeBlock(kind, bitmap);
  const outcome = made.outcome === Outcome.Ok ? Outcome.Added : made.outcome;
  return { block: made.block, message: core.message(kind, outcome, made.stated), fitted };
}

// The picture's own size, when the size decides the kind.
function kindFromSize(bytes, name) {
  let width;
  let height;
  if (throughPixfit(bytes)) {
    ({ width, height } = state.core.fit(kindOf(), bytes, fitOptions(kindOf()), name).size);
  } else if (bytes.length >= 26 && bytes[0] === 0x42 && bytes[1] === 0x4d) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    width = view.getInt32(18, true);
    height = view.getInt32(22, true);
  }
  for (const kind of [Kind.cardback, Kind.background]) {
    if (width === pictureSize[kind].width && height === pictureSize[kind].height) return kind;
  }
  return null;
}

function clearPreview(label) {
  const { width, height } = pictureSize[kindOf()];
  ui.preview.width = width;
  ui.preview.height = height;
  ui.preview.className = 'empty';
  ui.preview.setAttribute('aria-label', label);
}

// pixfit's choices apply to pictures that go through it, each to its kind.
function showFitChoices() {
  const picture = state.picture;
  const applies = Boolean(picture && picture.bytes && throughPixfit(picture.bytes));
  ui.fit.dataset.kind = ui.kind.value;
  ui.fit.disabled = !applies;
  ui.fitNote.textContent = !picture || !picture.bytes ? 'For pictures other than 16-colour BMP files.'
    : applies ? 'This picture goes through pixfit.'
      : 'A 16-colour BMP file goes in as it is, as deckskin and feltmat take it.';
}

function showPreview() {
  const picture = state.picture;
  showFitChoices();
  if (!picture) {
    clearPreview('No picture chosen yet');
    ui.previewStatus.textContent = 'The preview shows exactly what the block will hold.';
    return;
  }
  if (picture.unreadable) {
    clearPreview('No preview');
    ui.previewStatus.textContent = state.core.message(kindOf(), Outcome.BitmapUnreadable).shown;
    return;
  }
  const kind = kindOf();
  const made = convert(kind, picture.bytes, picture.file.name);
  if (made.block === null) {
    clearPreview('No preview');
    ui.previewStatus.textContent = made.message.shown;
    return;
  }
  const [block] = state.core.scan(made.block).blocks;
  draw(ui.preview, block);
  const what = kind === Kind.cardback ? 'card back' : 'background';
  ui.preview.setAttribute('aria-label', `Preview of the ${what} made from ${picture.file.name}`);
  ui.previewStatus.textContent = `What the block will hold: ${block.tag}, ${block.length} bytes` +
    (block.compressed ? ' compressed' : '') + '.' + (made.fitted ? ` pixfit: ${made.fitted}.` : '');
}

async function pictureChosen() {
  const file = ui.picture.files[0];
  if (!file) {
    state.picture = null;
  } else {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (ui.picture.files[0] !== file) return;
      state.picture = { file, bytes };
      const kind = kindFromSize(bytes, file.name);
      if (kind !== null) ui.kind.value = kind === Kind.cardback ? 'cardback' : 'background';
    } catch {
      state.picture = { file, unreadable: true };
    }
  }
  showPreview();
}

// ---- Adding and downloading

// The picture's bytes as they are now: read again, as the tools read the file
// when they run. null if it cannot be read.
async function readPicture(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch {
    return null;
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
    ui.message.textContent = tooLarge(state.romFile.name);
    return;
  }
  const bytes = await readPicture(picture.file);
  if (state.romHeld !== held) return;  // another image was chosen meanwhile
  if (bytes === null) return say(core.message(kind, Outcome.BitmapUnreadable));
  const started = performance.now();
  const made = convert(kind, bytes, picture.file.name);
  if (made.block === null) return say(made.message);
  // A block the handheld would not reach is added only when asked again.
  const length = state.image ? state.image.length : hold.length;
  const end = length + made.block.length;
  const addition = `${length}|${kind}|${picture.file.name}|${made.block.length}`;
  if (end > kHandheldRomBytes && state.warned !== addition) {
    state.warned = addition;
    ui.message.textContent = `This block would end ${end.toLocaleString('en')} bytes into the ROM image, past ` +
      '32 MiB: the handheld cannot read it. Press Add again to add it all the same.';
    return;
  }
  state.warned = null;
  say(made.message);
  performance.measure('romskin-add', { start: started, end: performance.now() });
  // The worker holds the image: the block goes to it (not copied) and the list is made again.
  const appended = ask({ type: 'append', block: made.block }, [made.block.buffer]);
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

function updateDownload() {
  const held = state.rom !== null && !state.rom.failure && state.image !== null;
  const changed = held && (state.image.length !== state.image.original.length || !state.image.original.whole);
  ui.download.disabled = !changed;
  ui.download.textContent = changed ? `Download ${customName(state.rom.name)}`
                                    : 'Download the customised ROM image';
  const why = held ? noPatchBecause() : null;
  ui.downloadPatch.disabled = !held || why !== null;
  ui.downloadPatch.textContent = held && why === null ? `Download a patch (.bps): ${patchName(state.rom.name)}`
                                                      : 'Download a patch (.bps)';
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
    ui.message.textContent = tooLarge(state.romFile.name);
    return;
  }
  if (reply.outcome !== MakePatchOutcome.Made) {
    ui.message.textContent = reply.outcome === null || reply.outcome === MakePatchOutcome.Shorter
      ? `No patch: blocks that ${state.rom.name} held were removed, and a patch can only add blocks to it.`
      : reply.outcome === MakePatchOutcome.NothingAdded ? `No patch yet: no blocks have been added to ${state.rom.name}.`
        : reply.outcome === MakePatchOutcome.NoRoom ? tooLarge(state.romFile.name)
          : `No patch: ${customName(state.rom.name)}: ${reply.message}`;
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
    ui.message.textContent = tooLarge(state.romFile.name);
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
  try {
    state.core = await loadCore();
  } catch {
    ui.message.textContent = 'This page needs a browser that runs WebAssembly.';
    document.documentElement.dataset.state = 'failed';
    return;
  }
  const onRom = tracked(romChosen);
  const onPicture = tracked(pictureChosen);
  ui.rom.addEventListener('change', onRom);
  ui.picture.addEventListener('change', onPicture);
  ui.kind.addEventListener('change', tracked(showPreview));
  ui.fit.addEventListener('change', tracked(showPreview));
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

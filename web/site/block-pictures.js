// A listed block's picture saved as tileview writes and names it: the BMP
// file, or tileview --png's PNG file enlarged as --zoom N enlarges it. The
// scan worker, which holds the image, makes the file (block-files.js).
import { Kind, kMaxPictureZoom, PictureOutcome } from './core.js';
import { offer } from './offer.js';

const $ = (id) => document.getElementById(id);
const hex8 = (n) => n.toString(16).padStart(8, '0');

const kSaveButtons = document.createDocumentFragment();
for (const [format, words] of [['bmp', 'Save BMP'], ['png', 'Save PNG']]) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'save';
  button.dataset.save = format;
  button.textContent = words;
  kSaveButtons.append(button);
}

let ui = null;
let page = null;

// tileview's name of the picture: cardback-OOOOOOOO.bmp, .png, or -Nx.png enlarged.
export function pictureName(kind, offset, png, zoom) {
  const ending = !png ? '.bmp' : zoom === 1 ? '.png' : `-${zoom}x.png`;
  return `${kind === Kind.cardback ? 'cardback' : 'background'}-${hex8(offset)}${ending}`;
}

// Save BMP and Save PNG for a listed block with a picture; save() reads the block from its item.
export function saveButtons(item, block) {
  if (block.damaged) return item;
  const what = `${block.kind === Kind.cardback ? 'card back' : 'background'} at offset ${hex8(block.offset)}`;
  const buttons = kSaveButtons.cloneNode(true);
  for (const button of buttons.children) {
    button.setAttribute('aria-label', `${button.textContent}: the picture of the ${what}`);
  }
  item.append(buttons);
  return item;
}

async function save(button) {
  const item = button.closest('li');
  const offset = Number(item.dataset.offset);
  const kind = item.dataset.tag === 'CARDBACK' ? Kind.cardback : Kind.background;
  const other = item.querySelector('code').textContent.split(' ')[3] === 'other';
  const png = button.dataset.save === 'png';
  const zoom = png ? Number(ui.zoom.value) : 1;
  const name = pictureName(kind, offset, png, zoom);
  const what = `the ${kind === Kind.cardback ? 'card back' : 'background'} at offset ${hex8(offset)}`;
  const reply = await page.scan.ask({ type: 'picture', offset, length: page.listedLength(), png, zoom });
  if (!reply.ok || reply.outcome !== PictureOutcome.Written) {
    page.tell(ui.message, reply.ok || reply.failure === 'stale' ? 'The list had changed meanwhile: nothing saved.'
      : 'Error: this browser tab has not enough memory for the picture: nothing saved.', true);
    return;
  }
  offer(new Blob([reply.file], { type: png ? 'image/png' : 'image/bmp' }), name);
  const size = `${reply.file.length.toLocaleString('en')} bytes`;
  if (png) {
    const { width, height } = kind === Kind.cardback ? { width: 24, height: 32 } : { width: 240, height: 160 };
    page.tell(ui.message, `Saved ${name} (${size}): ${what} as a 4-bit indexed PNG, ` +
      `${width * zoom} × ${height * zoom}${zoom === 1 ? '' : `, each pixel ${zoom} × ${zoom}`}` +
      `${kind === Kind.cardback ? ', its slot 0 transparent' : ', in the 16 grey levels'}, to share or edit.`, false);
  } else {
    page.tell(ui.message, `Saved ${name} (${size}): ${what} as the 16-colour BMP file tileview writes; ` +
      (other ? 'it was not written by deckskin or feltmat, so adding it again gives a different block.'
        : 'adding it again gives the same block.'), false);
  }
}

export function startBlockPictures({ tell, scan, listedLength, tracked }) {
  page = { tell, scan, listedLength };
  ui = { blocks: $('blocks'), zoom: $('picture-zoom'), message: $('pictures-message') };
  ui.zoom.replaceChildren(...Array.from({ length: kMaxPictureZoom }, (_, i) =>
    new Option(i === 0 ? '1 × (as stored)' : `${i + 1} ×`, String(i + 1))));
  ui.blocks.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-save]');
    if (button) tracked(() => save(button))(event);
  });
}

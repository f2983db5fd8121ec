// Sharing a file through the system's share sheet (on phones, to a chat or
// a mail), where the browser can share files; elsewhere the file is
// downloaded instead, and the words of the button that does it say which.

// Whether this browser can hand a file of this kind to the share sheet.
export function canShareFiles() {
  if (typeof navigator.share !== 'function' || typeof navigator.canShare !== 'function') return false;
  try {
    return navigator.canShare({ files: [new File([new Uint8Array(1)], 'patch.bps', { type: 'application/octet-stream' })] });
  } catch {
    return false;
  }
}

// Shares the file (a Blob under name) or, where it cannot be shared, offers
// it for download with offer(blob, name). Answers what happened, in words:
// { text, error }.
export async function shareOrOffer(blob, name, offer) {
  const file = new File([blob], name, { type: 'application/octet-stream' });
  if (canShareFiles() && navigator.canShare({ files: [file] })) {
    try {
      await navigator.share({ files: [file], title: name });
      return { text: `${name} was handed to the share sheet.`, error: false };
    } catch (error) {
      if (error?.name === 'AbortError') return { text: `Sharing ${name} was cancelled: nothing was sent.`, error: false };
      offer(blob, name);
      return { text: `The share sheet refused ${name}, so it was downloaded instead: send that file.`, error: true };
    }
  }
  offer(blob, name);
  return { text: `This browser cannot share files, so ${name} was downloaded: send that file to share it.`,
           error: false };
}

// Page script shared by the walks of the staff client (Chromium) and of the program's own window
// (WebKitGTK): the characters on screen that the page's fonts draw as the missing-glyph box.

/**
 * Runs in the page: the characters beyond ASCII in the text of `selector` that draw like a
 * private-use character no font has, each drawn on a canvas in the font of the root.
 */
export function undrawnCharactersInPage(selector) {
  const text = [...document.querySelectorAll(selector)].map((e) => e.innerText).join('');
  const characters = [...new Set([...text])].filter((c) => c.codePointAt(0) > 0x7f && c.trim() !== '');
  const canvas = document.createElement('canvas');
  canvas.width = 40;
  canvas.height = 40;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.font = `24px ${getComputedStyle(document.documentElement).fontFamily}`;
  const drawn = (c) => {
    context.clearRect(0, 0, 40, 40);
    context.fillText(c, 4, 30);
    return context.getImageData(0, 0, 40, 40).data.join(',');
  };
  const box = drawn('\u{10FFFD}');
  return characters.filter((c) => drawn(c) === box);
}

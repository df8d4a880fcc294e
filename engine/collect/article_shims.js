// What the bundled libraries expect of a browser and a bare JavaScriptCore lacks.
const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

if (typeof globalThis.atob !== 'function') {
  globalThis.atob = (text) => {
    const clean = String(text).replace(/[\s=]+/g, '');
    let out = '';
    let bits = 0;
    let value = 0;
    for (const c of clean) {
      const index = alphabet.indexOf(c);
      if (index < 0) throw new Error('invalid base64');
      value = (value << 6) | index;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += String.fromCharCode((value >> bits) & 0xff);
      }
    }
    return out;
  };
}
if (typeof globalThis.console !== 'object') {
  const quiet = () => {};
  globalThis.console = { log: quiet, warn: quiet, error: quiet, info: quiet, debug: quiet };
}

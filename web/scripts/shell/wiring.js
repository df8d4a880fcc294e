// The functions features call in one another, by name. It imports nothing, so any
// module may use it without pulling in the rest of the page; the composition root
// (app.js) fills it once at start, and a build check fails when a feature calls a
// name that nothing wires.
export const app = {};

// The page and window tests stand fakes in for wired functions; a name that is not
// wired is refused, so a test cannot fake a call that nothing makes.
export function replaceWired(functions) {
  for (const [name, fn] of Object.entries(functions)) {
    if (!(name in app)) throw new Error(`${name} is not wired`);
    if (typeof fn !== 'function') throw new TypeError(`${name} is not a function`);
    app[name] = fn;
  }
}

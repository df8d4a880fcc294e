// Page functions of features that plug into the shell. A feature registers its
// functions here when its module loads; the boot, the tabs and the drop router call
// them by name and skip what is not there, so nothing stands in for a missing feature.
const provided = new Map();

export function provideFeatures(functions) {
  for (const [name, fn] of Object.entries(functions)) {
    if (typeof fn !== 'function') throw new TypeError(`feature ${name} is not a function`);
    provided.set(name, fn);
  }
}

export function hasFeature(...names) {
  return names.every((name) => provided.has(name));
}

export function feature(name) {
  return provided.get(name);
}

// Calls the feature when it is there; answers undefined otherwise.
export function callFeature(name, ...args) {
  const fn = provided.get(name);
  return fn ? fn(...args) : undefined;
}
